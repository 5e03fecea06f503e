// Writes a summary page too large for the web renderer to print in one piece as one PDF file:
// part after part (see summary_slices.h), each loaded into a hidden renderer, shown as the whole
// page would show it there and printed to a file of its own; the parts' files are then joined,
// keeping the chosen pages. One part at a time, so the renderer never holds more than one.
#pragma once

#include <QObject>
#include <QPageLayout>
#include <QPageRanges>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "manager/app/logic/summary_slices.h"
#include "manager/app/ui/summary_renderer.h"

class SummaryPartsWriter : public QObject {
  Q_OBJECT

 public:
  using RendererFactory = std::function<std::unique_ptr<SummaryRenderer>()>;

  // `makeRenderer` gives a renderer for each part, so that each part starts in a fresh one.
  SummaryPartsWriter(std::shared_ptr<const qp::manager::SummaryMarkup> page,
                     std::vector<qp::manager::SummarySlice> slices, RendererFactory makeRenderer,
                     QObject* parent = nullptr);

  int partCount() const { return static_cast<int>(slices_.size()); }
  // Writes the PDF to the absolute path `file`; `finished` follows once.
  void start(const QString& file, const QPageLayout& layout, const QPageRanges& ranges);
  // Stops at once, the renderer with it; nothing that was written stays and `finished` does not
  // follow.
  void cancel();

 signals:
  void progress(int printedParts, int parts);
  // Empty when `file` is whole, else the reason it is not (it is then not to be used).
  void finished(const QString& failure);

 private:
  void printNext();
  void printLoaded(bool ok);
  void printShown(bool found);
  void partPrinted(bool ok);
  void join();
  void fail(const QString& reason);
  void dropRenderer();
  QString partFile(const char* extension) const;

  std::shared_ptr<const qp::manager::SummaryMarkup> page_;
  std::vector<qp::manager::SummarySlice> slices_;
  RendererFactory makeRenderer_;
  std::unique_ptr<SummaryRenderer> renderer_;
  QTemporaryDir folder_;
  QString file_;
  QPageLayout layout_;
  QPageRanges ranges_;
  std::size_t next_ = 0;
  int pages_ = 0;  // in the parts printed so far
  std::vector<std::filesystem::path> printed_;
  bool running_ = false;
};
