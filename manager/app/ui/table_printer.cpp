/*
 * Prints in short turns: the constructor fixes columns, scale and page span, start() opens the
 * painter and starts the timer, and each timeout paints some pages through printSome until end()
 * closes the painter and reports. All drawing is in the view's own units, which the painter's
 * scale turns into printer pixels. The printer's layout, resolution and range must be set before
 * construction, since they are read there once.
 */
#include "manager/app/ui/table_printer.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QPrinter>
#include <QTableView>

namespace qp::manager {
namespace {

constexpr int kPadding = 4;
// How long one turn of the event loop may paint before the window gets its events again.
constexpr int kTurnMilliseconds = 40;
const QColor kHeaderFill(0xe8, 0xec, 0xf1);
const QColor kRule(0xc8, 0xcc, 0xd2);

void drawCell(QPainter& painter, const QRectF& cell, const QString& text, Qt::Alignment align) {
  const QRectF inside = cell.adjusted(kPadding, 0, -kPadding, 0);
  const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, int(inside.width()));
  painter.drawText(inside, int(align | Qt::AlignVCenter), shown);
}

}  // namespace

TablePrinter::TablePrinter(const QTableView& view, QPrinter& printer, QObject* parent)
    : QObject(parent), view_(view), printer_(printer) {
  // The shown columns in the order the user sees them.
  const QHeaderView& header = *view.horizontalHeader();
  std::vector<double> widths;
  for (int visual = 0; visual < header.count(); ++visual) {
    // The user may have dragged columns, so the position on screen is translated to the model's
    // column, which paintPage reads by.
    const int logical = header.logicalIndex(visual);
    if (header.isSectionHidden(logical)) continue;
    columns_.push_back({logical, double(header.sectionSize(logical))});
    widths.push_back(columns_.back().width);
  }
  // A font sized in pixels scales with the painter, like the rest of the table.
  font_ = view.font();
  // QFontInfo gives the size in pixels even for a font that was set in points.
  font_.setPixelSize(QFontInfo(view.font()).pixelSize());
  bold_ = font_;
  bold_.setBold(true);
  rowHeight_ = view.verticalHeader()->defaultSectionSize();
  headerHeight_ = rowHeight_ + 2;
  rowCount_ = view.model() ? view.model()->rowCount() : 0;
  const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
  pages_ =
      layoutTablePages(rowCount_, widths, headerHeight_, rowHeight_, page.width(), page.height());
  // The page's width in unscaled units: 2000 pixels at a scale of 2 make 1000, so fills and rules
  // reach the full width once scaled.
  tableWidth_ = page.width() / pages_.scale;
  const bool range = printer.printRange() == QPrinter::PageRange;
  span_ =
      pagesToPrint(pages_.pageCount, range ? printer.fromPage() : 0, range ? printer.toPage() : 0);
  turn_.setInterval(0);
  connect(&turn_, &QTimer::timeout, this, &TablePrinter::printSome);
}

bool TablePrinter::start() {
  if (!view_.model() || span_.count() == 0 || !painter_.begin(&printer_)) return false;
  // begin() resets the painter, so the scale can only be set after it.
  painter_.scale(pages_.scale, pages_.scale);
  next_ = span_.first;
  turn_.start();
  return true;
}

void TablePrinter::cancel() {
  // The turns run from start() to the end of the run.
  if (turn_.isActive()) end(false);
}

void TablePrinter::printSome() {
  QElapsedTimer turn;
  turn.start();
  // At least one page is painted per turn, however slow. With pages of 15 ms the clock reads 15,
  // 30 and 45, so a turn of 40 ms paints three.
  do {
    // The model changed under the printer (another database opened): stop, not print another
    // table's rows.
    if (!view_.model() || view_.model()->rowCount() != rowCount_) return end(false);
    // begin() has already opened the first page.
    if (next_ > span_.first && !printer_.newPage()) return end(false);
    paintPage(next_++);
  } while (next_ < span_.end && turn.elapsed() < kTurnMilliseconds);
  emit progress(next_ - span_.first, span_.count());
  if (next_ == span_.end) end(true);
}

void TablePrinter::paintPage(int page) {
  const QAbstractItemModel& model = *view_.model();
  painter_.fillRect(QRectF(0, 0, tableWidth_, headerHeight_), kHeaderFill);
  painter_.setFont(bold_);
  painter_.setPen(Qt::black);
  double x = 0;
  for (const Column& column : columns_) {
    drawCell(painter_, QRectF(x, 0, column.width, headerHeight_),
             model.headerData(column.logical, Qt::Horizontal).toString(), Qt::AlignLeft);
    x += column.width;
  }
  painter_.setPen(kRule);
  painter_.drawLine(QPointF(0, headerHeight_), QPointF(tableWidth_, headerHeight_));

  painter_.setFont(font_);
  double y = headerHeight_;
  for (int row = pages_.firstRow(page); row < pages_.endRow(page, rowCount_);
       ++row, y += rowHeight_) {
    painter_.setPen(Qt::black);
    x = 0;
    for (const Column& column : columns_) {
      const QModelIndex index = model.index(row, column.logical);
      const QVariant align = index.data(Qt::TextAlignmentRole);
      // Only the horizontal part is kept, because drawCell adds its own vertical centring.
      drawCell(painter_, QRectF(x, y, column.width, rowHeight_), index.data().toString(),
               align.isValid() ? Qt::Alignment(align.toInt()) & Qt::AlignHorizontal_Mask
                               : Qt::AlignLeft);
      x += column.width;
    }
    painter_.setPen(kRule);
    painter_.drawLine(QPointF(0, y + rowHeight_), QPointF(tableWidth_, y + rowHeight_));
  }
}

void TablePrinter::end(bool completed) {
  // Stopped first, so no turn paints on a closed painter and a later cancel() does nothing.
  turn_.stop();
  // A run counts as completed only if closing the painter succeeds too.
  const bool ended = painter_.end();
  emit finished(completed && ended);
}

}  // namespace qp::manager
