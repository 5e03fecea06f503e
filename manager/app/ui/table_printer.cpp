#include "manager/app/ui/table_printer.h"

#include <QHeaderView>
#include <QPainter>
#include <QPrinter>
#include <QTableView>
#include <vector>

namespace qp::manager {
namespace {

constexpr int kPadding = 4;
const QColor kHeaderFill(0xe8, 0xec, 0xf1);
const QColor kRule(0xc8, 0xcc, 0xd2);

struct PrintedColumn {
  int logical;
  double width;
};

// The shown columns in the order the user sees them.
std::vector<PrintedColumn> shownColumns(const QTableView& view) {
  const QHeaderView& header = *view.horizontalHeader();
  std::vector<PrintedColumn> columns;
  for (int visual = 0; visual < header.count(); ++visual) {
    const int logical = header.logicalIndex(visual);
    if (!header.isSectionHidden(logical))
      columns.push_back({logical, double(header.sectionSize(logical))});
  }
  return columns;
}

void drawCell(QPainter& painter, const QRectF& cell, const QString& text, Qt::Alignment align) {
  const QRectF inside = cell.adjusted(kPadding, 0, -kPadding, 0);
  const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, int(inside.width()));
  painter.drawText(inside, int(align | Qt::AlignVCenter), shown);
}

}  // namespace

std::optional<TablePages> printTable(const QTableView& view, QPrinter& printer) {
  const QAbstractItemModel* model = view.model();
  if (!model) return std::nullopt;
  const auto columns = shownColumns(view);
  std::vector<double> widths;
  for (const PrintedColumn& column : columns) widths.push_back(column.width);

  // A font sized in pixels scales with the painter, like the rest of the table.
  QFont font = view.font();
  font.setPixelSize(QFontInfo(view.font()).pixelSize());
  QFont bold = font;
  bold.setBold(true);
  const double rowHeight = view.verticalHeader()->defaultSectionSize();
  const double headerHeight = rowHeight + 2;
  const int rowCount = model->rowCount();
  const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
  const TablePages pages =
      layoutTablePages(rowCount, widths, headerHeight, rowHeight, page.width(), page.height());

  QPainter painter;
  if (!painter.begin(&printer)) return std::nullopt;
  painter.scale(pages.scale, pages.scale);
  const double tableWidth = page.width() / pages.scale;
  for (int p = 0; p < pages.pageCount; ++p) {
    if (p > 0) printer.newPage();
    painter.fillRect(QRectF(0, 0, tableWidth, headerHeight), kHeaderFill);
    painter.setFont(bold);
    painter.setPen(Qt::black);
    double x = 0;
    for (const PrintedColumn& column : columns) {
      drawCell(painter, QRectF(x, 0, column.width, headerHeight),
               model->headerData(column.logical, Qt::Horizontal).toString(), Qt::AlignLeft);
      x += column.width;
    }
    painter.setPen(kRule);
    painter.drawLine(QPointF(0, headerHeight), QPointF(tableWidth, headerHeight));

    painter.setFont(font);
    double y = headerHeight;
    for (int row = pages.firstRow(p); row < pages.endRow(p, rowCount); ++row, y += rowHeight) {
      painter.setPen(Qt::black);
      x = 0;
      for (const PrintedColumn& column : columns) {
        const QModelIndex index = model->index(row, column.logical);
        const QVariant align = index.data(Qt::TextAlignmentRole);
        drawCell(painter, QRectF(x, y, column.width, rowHeight), index.data().toString(),
                 align.isValid() ? Qt::Alignment(align.toInt()) & Qt::AlignHorizontal_Mask
                                 : Qt::AlignLeft);
        x += column.width;
      }
      painter.setPen(kRule);
      painter.drawLine(QPointF(0, y + rowHeight), QPointF(tableWidth, y + rowHeight));
    }
  }
  painter.end();
  return pages;
}

}  // namespace qp::manager
