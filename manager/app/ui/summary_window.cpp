#include "manager/app/ui/summary_window.h"

#include <QFile>
#include <QPageSize>
#include <QScreen>
#include <algorithm>

SummaryWindow::SummaryWindow(QWidget* parent, std::unique_ptr<SummaryRenderer> renderer)
    : QMainWindow(parent),
      renderer_(renderer ? std::move(renderer) : std::make_unique<WebEngineSummaryRenderer>()) {
  setWindowTitle("Summary");
  resize(820, 900);
  setCentralWidget(renderer_->widget());
  connect(renderer_.get(), &SummaryRenderer::loadFinished, this, [this](bool ok) {
    if (state_ != PageState::Loading) return;  // a late report of a renderer that died
    setState(ok ? PageState::Loaded : PageState::Failed);
    if (ok) renderer_->setEditable(editable_);
    emit loaded(ok);
  });
  connect(renderer_.get(), &SummaryRenderer::pdfFinished, this, [this](bool ok) {
    if (!pending_) return;
    if (!ok)
      finishPdf("the web renderer could not write the PDF file");
    else if (!isWholePdf(pendingFile_))
      finishPdf("the PDF file the web renderer wrote is not whole");
    else
      finishPdf(QString());
  });
  connect(renderer_.get(), &SummaryRenderer::terminated, this, [this](const QString& reason) {
    goneReason_ = reason;
    const bool wasLoading = state_ == PageState::Loading;
    setState(PageState::Gone);
    if (wasLoading) emit loaded(false);
    if (pending_) finishPdf(reason);
  });
}

QPageLayout SummaryWindow::pageLayout() {
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 15, 10, 15),
                     QPageLayout::Point);
}

void SummaryWindow::setState(PageState state) {
  state_ = state;
  emit pageStateChanged(state);
}

void SummaryWindow::showPage(const QString& title, const std::string& html) {
  setWindowTitle(title);
  // Large pages fail as an inline string: they go through a file.
  const QString path = folder_.filePath("summary.html");
  QFile file(path);
  pageBytes_ = static_cast<qint64>(html.size());
  if (!folder_.isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(html.data(), pageBytes_) != pageBytes_) {
    setState(PageState::Failed);
    emit loaded(false);
    return;
  }
  file.close();
  setState(PageState::Loading);
  // Loading again also starts a renderer in place of one that died.
  renderer_->load(QUrl::fromLocalFile(path));
}

void SummaryWindow::setEditable(bool editable) {
  editable_ = editable;
  if (state_ == PageState::Loaded) renderer_->setEditable(editable);
}

void SummaryWindow::placeOver(const QWidget& owner) {
  QRect frame(QPoint(), frameGeometry().size());
  frame.moveCenter(owner.frameGeometry().center());
  if (const QScreen* screen = owner.screen()) {
    const QRect area = screen->availableGeometry();
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
  }
  move(frame.topLeft());
}

void SummaryWindow::writePdf(const QString& file, const QPageLayout& layout,
                             const QPageRanges& ranges,
                             std::function<void(const QString& failure)> done) {
  if (pending_) return done("the summary is being printed already; wait until that has ended");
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
  if (pageBytes_ > kLargestPrintablePage)
    return done(QString("at %1 MB its page is larger than the web renderer can print (%2 MB). "
                        "Print a smart list that selects fewer jobs")
                    .arg(double(pageBytes_) / (1024 * 1024), 0, 'f', 1)
                    .arg(kLargestPrintablePage / (1024 * 1024)));
  pendingFile_ = file;
  pending_ = std::move(done);
  renderer_->printToPdf(file, layout, ranges);
}

void SummaryWindow::finishPdf(const QString& failure) {
  auto done = std::move(pending_);
  pending_ = nullptr;
  done(failure);
}

bool isWholePdf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.read(5) != "%PDF-") return false;
  // The marker may be followed by a line end or a little white space.
  const qint64 tail = std::min<qint64>(file.size(), 32);
  if (!file.seek(file.size() - tail)) return false;
  return file.read(tail).trimmed().endsWith("%%EOF");
}
