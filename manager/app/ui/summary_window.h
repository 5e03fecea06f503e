// The summary window: the report page in a web view that the user may edit before printing it
// or saving it as PDF. Pages are loaded from a temporary file, which also serves as the base
// address for relative references of a site's template. The page is written as PDF only once
// it has loaded whole and while its renderer lives, and a PDF counts only when it is whole.
// A page too large for the web renderer to print in one piece is printed in parts from the
// summary as built, at once and whatever the view's state; the view shows such a page read-only,
// so that no edit is left out of what is printed.
#pragma once

#include <QMainWindow>
#include <QPageLayout>
#include <QPageRanges>
#include <QPointer>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "manager/app/ui/summary_parts_writer.h"
#include "manager/app/ui/summary_renderer.h"
#include "manager/core/summary.h"

class SummaryWindow : public QMainWindow {
  Q_OBJECT

 public:
  // The largest page printed in one piece: the web renderer holds every page it prints until the
  // end, some 8 MB for each page of the summary's table (a 4 MB page takes it to about 1.1 GB;
  // beyond about 16 MB it passes the 4 GB that its heap may reserve and dies).
  static constexpr qint64 kLargestWholePage = 4 * 1024 * 1024;
  // The largest part of a larger page: about 40 pages, some 0.5 GB in the renderer.
  static constexpr qint64 kLargestPart = 1024 * 1024;

  enum class PageState { Empty, Loading, Loaded, Failed, Gone };

  // Without a renderer, the web engine's; `makePartRenderer` gives those that print the parts of
  // a large page, by default hidden web engine pages.
  explicit SummaryWindow(QWidget* parent = nullptr,
                         std::unique_ptr<SummaryRenderer> renderer = nullptr,
                         SummaryPartsWriter::RendererFactory makePartRenderer = nullptr);

  // Loads the page; `loaded` reports whether it could be shown.
  void showPage(const QString& title, qp::manager::SummaryMarkup page);
  void showPage(const QString& title, std::string html) {
    showPage(title, qp::manager::SummaryMarkup{std::move(html), 0, 0, {}});
  }
  PageState pageState() const { return state_; }
  // Whether the page is too large to print in one piece: it is printed in parts, or refused at
  // once when it cannot be cut, whatever the view's state.
  bool printsInParts() const { return page_ && pageBytes_ > largestWholePage_; }
  // Why the page cannot be printed at all, known before it is loaded; empty when it can be.
  QString refusal() const;
  // Writes the page as PDF to the absolute path `file`, with the page's text as it stands
  // (edits included), or in parts from the summary as built. `done` is called once: with an empty
  // text when the file is whole, else with the reason it is not (the file is then not to be used).
  void writePdf(const QString& file, const QPageLayout& layout, const QPageRanges& ranges,
                std::function<void(const QString& failure)> done);
  bool writingPdf() const { return static_cast<bool>(pending_); }
  // The parts of the PDF being written (`pdfProgress` counts them); 0 for a page in one piece.
  int pdfParts() const { return parts_ ? parts_->partCount() : 0; }
  // Stops writing a page printed in parts at once (`done` reports it); a page in one piece is
  // written to its end, since the renderer cannot be stopped half-way.
  void cancelPdf();
  void setEditable(bool editable);
  // Centres the window over `owner`, within the screen's free area.
  void placeOver(const QWidget& owner);

  // For tests and the bench: the bounds of a page printed in one piece and of a part.
  void setPrintBounds(qint64 largestWholePage, qint64 largestPart);

  // Margins of 15 points at top and bottom and 10 at the sides, the width fitted to the page.
  static QPageLayout pageLayout();

 signals:
  void loaded(bool ok);
  void pageStateChanged(PageState state);
  void pdfProgress(int printedParts, int parts);

 private:
  void setState(PageState state);
  void finishPdf(const QString& failure);
  void writeParts(std::vector<qp::manager::SummarySlice> parts, const QString& file,
                  const QPageLayout& layout, const QPageRanges& ranges);
  std::vector<qp::manager::SummarySlice> plannedParts() const;

  std::unique_ptr<SummaryRenderer> renderer_;
  SummaryPartsWriter::RendererFactory makePartRenderer_;
  QTemporaryDir folder_;
  std::shared_ptr<const qp::manager::SummaryMarkup> page_;
  qint64 pageBytes_ = 0;
  qint64 largestWholePage_ = kLargestWholePage;
  qint64 largestPart_ = kLargestPart;
  PageState state_ = PageState::Empty;
  QString goneReason_;
  bool editable_ = true;
  QString pendingFile_;
  std::function<void(const QString&)> pending_;
  QPointer<SummaryPartsWriter> parts_;
};
