/*
 * Prints a page slice by slice and joins the parts into one PDF file. printNext writes a slice as
 * HTML and loads it into a new renderer, whose signals lead through printLoaded, printShown and
 * partPrinted back to printNext, until join takes over. Success emits finished with an empty
 * string and failure with a reason, while cancel emits nothing. Once running_ is false, signals
 * and timers that still arrive have no effect.
 */
#include "manager/app/ui/summary_parts_writer.h"

#include <QFile>
#include <QTimer>

#include "manager/app/logic/pdf_join.h"

SummaryPartsWriter::SummaryPartsWriter(std::shared_ptr<const qp::manager::SummaryMarkup> page,
                                       std::vector<qp::manager::SummarySlice> slices,
                                       RendererFactory makeRenderer, QObject* parent)
    : QObject(parent),
      page_(std::move(page)),
      slices_(std::move(slices)),
      makeRenderer_(std::move(makeRenderer)) {}

void SummaryPartsWriter::start(const QString& file, const QPageLayout& layout,
                               const QPageRanges& ranges) {
  file_ = file;
  layout_ = layout;
  ranges_ = ranges;
  // Must come before the check below, because fail does nothing while running_ is false.
  running_ = true;
  if (!folder_.isValid()) return fail("no temporary folder could be made for its parts");
  printNext();
}

void SummaryPartsWriter::cancel() {
  running_ = false;
  dropRenderer();
  // The target file goes too, so a cancelled or failed run leaves no partly joined PDF behind.
  QFile::remove(file_);
}

void SummaryPartsWriter::dropRenderer() {
  if (!renderer_) return;
  // It may be what reports right now: it goes once the report has returned.
  renderer_->disconnect(this);
  // release empties renderer_ at once and leaves the deletion to Qt alone.
  renderer_.release()->deleteLater();
}

QString SummaryPartsWriter::partFile(const char* extension) const {
  // next_ counts from 0, so at 2 the files are part3.html and part3.pdf.
  return folder_.filePath(QString("part%1.%2").arg(next_ + 1).arg(extension));
}

void SummaryPartsWriter::printNext() {
  // Once the parts printed reach the last page asked for, the rest would be left out anyway.
  const bool pastRanges = !ranges_.isEmpty() && pages_ >= ranges_.lastPage();
  // If pages up to 5 are wanted and two parts gave 3 and 2 pages, the third part is not printed.
  // Empty ranges mean every page.
  if (next_ == slices_.size() || pastRanges) return join();
  QFile html(partFile("html"));
  const std::string text = qp::manager::summarySliceText(*page_, slices_[next_]);
  const auto size = static_cast<qint64>(text.size());
  // The flush brings out a write error, such as a full disk, before the renderer reads the file.
  if (!html.open(QIODevice::WriteOnly) || html.write(text.data(), size) != size || !html.flush())
    return fail("its parts could not be written to a temporary file");
  html.close();
  // A fresh renderer for each part: the last one's memory goes with its process.
  dropRenderer();
  renderer_ = makeRenderer_();
  connect(renderer_.get(), &SummaryRenderer::loadFinished, this, &SummaryPartsWriter::printLoaded);
  connect(renderer_.get(), &SummaryRenderer::partShown, this, &SummaryPartsWriter::printShown);
  connect(renderer_.get(), &SummaryRenderer::pdfFinished, this, &SummaryPartsWriter::partPrinted);
  connect(renderer_.get(), &SummaryRenderer::terminated, this, &SummaryPartsWriter::fail);
  renderer_->load(QUrl::fromLocalFile(html.fileName()));
}

void SummaryPartsWriter::printLoaded(bool ok) {
  if (!running_) return;
  if (!ok) return fail(QString("part %1 of its page could not be loaded").arg(next_ + 1));
  // Tells the renderer whether this is the first and the last part; a single slice is both.
  renderer_->showPartOnly(next_ == 0, next_ + 1 == slices_.size());
}

void SummaryPartsWriter::printShown(bool found) {
  if (!running_) return;
  if (!found) return fail("its template does not let the page be printed in parts");
  // Printed whole: the pages asked for are counted over the joined document, so join applies the
  // ranges.
  renderer_->printToPdf(partFile("pdf"), layout_, QPageRanges());
}

void SummaryPartsWriter::partPrinted(bool ok) {
  if (!running_) return;
  const QString pdf = partFile("pdf");
  const auto pages =
      ok && isWholePdf(pdf) ? qp::manager::pdfPageCount(pdf.toStdString()) : std::nullopt;
  if (!pages) return fail(QString("the web renderer could not print part %1 of it").arg(next_ + 1));
  // Has to come before next_ is raised, since partFile would then name the next part. The PDF
  // stays for join.
  QFile::remove(partFile("html"));
  printed_.push_back(pdf.toStdString());
  pages_ += *pages;
  ++next_;
  emit progress(static_cast<int>(next_), partCount());
  // Goes through the event loop so that the renderer's signal has returned before printNext
  // replaces it. running_ is asked again because cancel may come in between.
  QTimer::singleShot(0, this, [this] {
    if (running_) printNext();
  });
}

void SummaryPartsWriter::join() {
  dropRenderer();
  std::vector<qp::manager::PdfPageRange> ranges;
  for (const QPageRanges::Range& range : ranges_.toRangeList())
    ranges.emplace_back(range.from, range.to);
  const std::string failure = qp::manager::joinPdfFiles(printed_, file_.toStdString(), ranges);
  if (!failure.empty()) return fail(QString::fromStdString(failure));
  if (!isWholePdf(file_)) return fail("the PDF file its parts were joined into is not whole");
  running_ = false;
  emit finished(QString());
}

void SummaryPartsWriter::fail(const QString& reason) {
  // One failure may be reported twice, by a terminated renderer and an unfinished print; only the
  // first report counts.
  if (!running_) return;
  cancel();
  emit finished(reason);
}
