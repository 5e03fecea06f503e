// The summary window: the report page in a web view that the user may edit before printing it
// or saving it as PDF. Pages are loaded from a temporary file, which also serves as the base
// address for relative references of a site's template. The page is written as PDF only once
// it has loaded whole and while its renderer lives, and a PDF counts only when it is whole.
#pragma once

#include <QMainWindow>
#include <QPageLayout>
#include <QPageRanges>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "manager/app/ui/summary_renderer.h"

class SummaryWindow : public QMainWindow {
  Q_OBJECT

 public:
  // Pages larger than this are refused for printing: the web renderer prints a whole page in
  // one go, and one of about 16 MB (some 1,500 billing IDs) takes it past the 4 GB that its
  // heap may reserve.
  static constexpr qint64 kLargestPrintablePage = 12 * 1024 * 1024;

  enum class PageState { Empty, Loading, Loaded, Failed, Gone };

  // Without a renderer, the web engine's.
  explicit SummaryWindow(QWidget* parent = nullptr,
                         std::unique_ptr<SummaryRenderer> renderer = nullptr);

  // Loads `html`; `loaded` reports whether the page could be shown.
  void showPage(const QString& title, const std::string& html);
  PageState pageState() const { return state_; }
  // Writes the page as PDF to the absolute path `file`, with the page's text as it stands
  // (edits included). `done` is called once: with an empty text when the file is whole, else
  // with the reason it is not (the file is then not to be used).
  void writePdf(const QString& file, const QPageLayout& layout, const QPageRanges& ranges,
                std::function<void(const QString& failure)> done);
  bool writingPdf() const { return static_cast<bool>(pending_); }
  void setEditable(bool editable);
  // Centres the window over `owner`, within the screen's free area.
  void placeOver(const QWidget& owner);

  // Margins of 15 points at top and bottom and 10 at the sides, the width fitted to the page.
  static QPageLayout pageLayout();

 signals:
  void loaded(bool ok);
  void pageStateChanged(PageState state);

 private:
  void setState(PageState state);
  void finishPdf(const QString& failure);

  std::unique_ptr<SummaryRenderer> renderer_;
  QTemporaryDir folder_;
  qint64 pageBytes_ = 0;
  PageState state_ = PageState::Empty;
  QString goneReason_;
  bool editable_ = true;
  QString pendingFile_;
  std::function<void(const QString&)> pending_;
};

// Whether `file` is a whole PDF file: it begins with the header and ends with the end-of-file
// marker that a writer puts last.
bool isWholePdf(const QString& file);
