/*
 * Keeps the summary page in a temporary file for the view and in page_ for printing. Printing
 * takes one of two ways: a page within the bound goes to the view's renderer and needs
 * PageState::Loaded, while a larger one is cut and goes to a SummaryPartsWriter that reads page_
 * and ignores the state. Either way writePdf stores the caller's callback in pending_, which also
 * marks the window as busy, and finishPdf hands the result to it. parts_ is set only while the
 * second way runs.
 */
#include "manager/app/ui/summary_window.h"

#include <QFile>
#include <QPageSize>
#include <QScreen>
#include <algorithm>

namespace {

// Whole megabytes print without a decimal, others with one: 4194304 bytes give "4", 1572864 give
// "1.5" and 4194305 give "4.0".
QString megabytes(qint64 bytes) {
  return QString::number(double(bytes) / (1024 * 1024), 'f', bytes % (1024 * 1024) ? 1 : 0);
}

}  // namespace

SummaryWindow::SummaryWindow(QWidget* parent, std::unique_ptr<SummaryRenderer> renderer,
                             SummaryPartsWriter::RendererFactory makePartRenderer)
    : QMainWindow(parent),
      renderer_(renderer ? std::move(renderer) : std::make_unique<WebEngineSummaryRenderer>()),
      makePartRenderer_(makePartRenderer ? std::move(makePartRenderer)
                                         : SummaryPartsWriter::RendererFactory(
                                               &WebEngineSummaryRenderer::hidden)) {
  setWindowTitle("Summary");
  resize(820, 900);
  setCentralWidget(renderer_->widget());
  connect(renderer_.get(), &SummaryRenderer::loadFinished, this, [this](bool ok) {
    if (state_ != PageState::Loading) return;  // a late report of a renderer that died
    setState(ok ? PageState::Loaded : PageState::Failed);
    // Edit mode belongs to the document, so each newly loaded page needs it set again.
    if (ok) renderer_->setEditable(editable_ && !printsInParts());
    emit loaded(ok);
  });
  // The view's renderer counts only for a page printed in one piece.
  connect(renderer_.get(), &SummaryRenderer::pdfFinished, this, [this](bool ok) {
    if (!pending_ || parts_) return;
    if (!ok)
      finishPdf("the web renderer could not write the PDF file");
    else if (!isWholePdf(pendingFile_))
      finishPdf("the PDF file the web renderer wrote is not whole");
    else
      finishPdf(QString());
  });
  connect(renderer_.get(), &SummaryRenderer::terminated, this, [this](const QString& reason) {
    // Set before setState, so that a slot on pageStateChanged that calls writePdf already gets
    // this reason.
    goneReason_ = reason;
    const bool wasLoading = state_ == PageState::Loading;
    setState(PageState::Gone);
    if (wasLoading) emit loaded(false);
    if (pending_ && !parts_) finishPdf(reason);
  });
}

QPageLayout SummaryWindow::pageLayout() {
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 15, 10, 15),
                     QPageLayout::Point);
}

void SummaryWindow::setPrintBounds(qint64 largestWholePage, qint64 largestPart) {
  largestWholePage_ = largestWholePage;
  largestPart_ = largestPart;
}

void SummaryWindow::setState(PageState state) {
  state_ = state;
  emit pageStateChanged(state);
}

void SummaryWindow::showPage(const QString& title, qp::manager::SummaryMarkup page) {
  setWindowTitle(title);
  page_ = std::make_shared<const qp::manager::SummaryMarkup>(std::move(page));
  const std::string& html = page_->html;
  // Large pages fail as an inline string: they go through a file.
  const QString path = folder_.filePath("summary.html");
  QFile file(path);
  // Set before anything can fail: printsInParts compares this size, and a large page can be
  // printed from page_ even when its file could not be written.
  pageBytes_ = static_cast<qint64>(html.size());
  if (!folder_.isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(html.data(), pageBytes_) != pageBytes_) {
    setState(PageState::Failed);
    emit loaded(false);
    return;
  }
  file.close();
  // The loadFinished handler drops reports in any other state, so this has to precede load.
  setState(PageState::Loading);
  // Loading again also starts a renderer in place of one that died.
  renderer_->load(QUrl::fromLocalFile(path));
}

void SummaryWindow::setEditable(bool editable) {
  editable_ = editable;
  if (state_ == PageState::Loaded) renderer_->setEditable(editable && !printsInParts());
}

void SummaryWindow::placeOver(const QWidget& owner) {
  QRect frame(QPoint(), frameGeometry().size());
  frame.moveCenter(owner.frameGeometry().center());
  if (const QScreen* screen = owner.screen()) {
    const QRect area = screen->availableGeometry();
    // right() is the last column inside the area, hence the + 1. With an area of 0 to 1919, a
    // window 820 wide that would start at 1290 is moved to 1100. If the window is wider than the
    // area, the outer max keeps its left edge visible.
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
  }
  move(frame.topLeft());
}

// Needs page_, which printsInParts has checked for both callers. An empty result means that the
// page cannot be cut.
std::vector<qp::manager::SummarySlice> SummaryWindow::plannedParts() const {
  return qp::manager::planSummarySlices(*page_, static_cast<std::size_t>(largestPart_));
}

QString SummaryWindow::refusal() const {
  if (!printsInParts() || !plannedParts().empty()) return QString();
  const QString why = page_->cuts.empty()
                          ? "its template does not hold the billing IDs' rows once"
                          : QString(
                                "its template or one of its rows alone is larger than a "
                                "part may be (%1 MB)")
                                .arg(megabytes(largestPart_));
  return QString(
             "at %1 MB its page is larger than the web renderer can print in one piece "
             "(%2 MB), and it cannot be printed in parts: %3. Print a smart list that "
             "selects fewer jobs.")
      .arg(megabytes(pageBytes_), megabytes(largestWholePage_), why);
}

void SummaryWindow::writePdf(const QString& file, const QPageLayout& layout,
                             const QPageRanges& ranges,
                             std::function<void(const QString& failure)> done) {
  // Refusals call done before writePdf returns and leave pending_ alone, so the print that is
  // running keeps its callback.
  if (pending_) return done("the summary is being printed already; wait until that has ended");
  if (printsInParts()) {
    std::vector<qp::manager::SummarySlice> parts = plannedParts();
    if (parts.empty()) return done(refusal());
    pending_ = std::move(done);
    return writeParts(std::move(parts), file, layout, ranges);
  }
  switch (state_) {
    case PageState::Empty:
    case PageState::Failed:
      return done("the summary's page could not be loaded");
    case PageState::Loading:
      return done("the summary is still loading; try again once it is shown whole");
    case PageState::Gone:
      return done(goneReason_ + ". Show the summary again to print it");
    case PageState::Loaded:
      break;
  }
  pendingFile_ = file;
  pending_ = std::move(done);
  renderer_->printToPdf(file, layout, ranges);
}

void SummaryWindow::writeParts(std::vector<qp::manager::SummarySlice> parts, const QString& file,
                               const QPageLayout& layout, const QPageRanges& ranges) {
  parts_ = new SummaryPartsWriter(page_, std::move(parts), makePartRenderer_, this);
  connect(parts_, &SummaryPartsWriter::progress, this, &SummaryWindow::pdfProgress);
  connect(parts_, &SummaryPartsWriter::finished, this, &SummaryWindow::finishPdf);
  parts_->start(file, layout, ranges);
}

void SummaryWindow::cancelPdf() {
  if (!parts_) return;
  parts_->cancel();
  // The writer emits no finished after cancel, so the callback is answered from here.
  finishPdf("the summary's printing was cancelled");
}

void SummaryWindow::finishPdf(const QString& failure) {
  // This may run inside the writer's own finished signal, where deleting the sender at once would
  // pull it from under its own call.
  if (parts_) parts_->deleteLater();
  parts_ = nullptr;
  // Emptied before the call, so that done may start the next writePdf without meeting the busy
  // check.
  auto done = std::move(pending_);
  pending_ = nullptr;
  if (done) done(failure);
}
