// How a printed table falls into pages: the table is laid out as the screen shows it (its
// column widths, header and row heights), scaled so that its columns fill the page's width, and
// cut into pages of whole rows, each page starting with the header row.
#pragma once

#include <span>

namespace qp::manager {

struct TablePages {
  double scale = 1;     // table units to page units
  int rowsPerPage = 1;  // at least one, however tall a row
  int pageCount = 1;    // an empty table still prints its header
  // The rows of `page` (from 0): [first, end).
  int firstRow(int page) const { return page * rowsPerPage; }
  int endRow(int page, int rowCount) const;
};

// The pages that a print dialog's range asks for, from 0: [first, end). `fromPage` and `toPage`
// count from 1, as the dialog shows them; 0 for both asks for every page. A range that reaches
// past the table is cut at its last page; one that starts past it prints nothing.
struct PageSpan {
  int first = 0;
  int end = 0;
  int count() const { return end - first; }
  bool operator==(const PageSpan&) const = default;
};
PageSpan pagesToPrint(int pageCount, int fromPage, int toPage);

// `columnWidths`, `headerHeight` and `rowHeight` in table units; the page's printable size in
// page units.
TablePages layoutTablePages(int rowCount, std::span<const double> columnWidths, double headerHeight,
                            double rowHeight, double pageWidth, double pageHeight);

}  // namespace qp::manager
