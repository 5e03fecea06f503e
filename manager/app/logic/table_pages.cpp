/*
 * Computes a printed table's scale and page count, and turns a page number or a dialog's range
 * into half-open spans counted from 0.
 */
#include "manager/app/logic/table_pages.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qp::manager {

int TablePages::endRow(int page, int rowCount) const {
  return std::min(rowCount, firstRow(page) + rowsPerPage);
}

PageSpan pagesToPrint(int pageCount, int fromPage, int toPage) {
  if (fromPage <= 0 && toPage <= 0) return {0, std::max(pageCount, 0)};
  const int first = std::max(fromPage, 1) - 1;
  // The inclusive end counted from 1 equals the exclusive end counted from 0, so pages 3 to 5 of
  // 10 give {2, 5}.
  const int end = std::min(toPage <= 0 ? pageCount : toPage, pageCount);
  if (first >= end) return {};
  return {first, end};
}

TablePages layoutTablePages(int rowCount, std::span<const double> columnWidths, double headerHeight,
                            double rowHeight, double pageWidth, double pageHeight) {
  TablePages pages;
  const double tableWidth = std::accumulate(columnWidths.begin(), columnWidths.end(), 0.0);
  if (tableWidth > 0 && pageWidth > 0) pages.scale = pageWidth / tableWidth;
  if (rowHeight > 0) {
    // Dividing by the scale brings the page height into table units: 700 at 0.5 is 1400, so a
    // header and rows of 20 leave 69 rows.
    const double room = pageHeight / pages.scale - headerHeight;
    pages.rowsPerPage = std::max(1, static_cast<int>(std::floor(room / rowHeight)));
  }
  const int rows = std::max(rowCount, 0);
  // Rounds up: 70 rows at 69 a page give 138 / 69 = 2.
  pages.pageCount = std::max(1, (rows + pages.rowsPerPage - 1) / pages.rowsPerPage);
  return pages;
}

}  // namespace qp::manager
