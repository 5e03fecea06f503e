// Prints a table as its view lays it out: every row of its model, page after page, with the
// header row at the top of each page; the shown columns in their order and widths, scaled to
// the page's width.
#pragma once

#include <optional>

#include "manager/app/logic/table_pages.h"

class QPrinter;
class QTableView;

namespace qp::manager {

// The pages printed; nothing when the printer cannot be painted on.
std::optional<TablePages> printTable(const QTableView& view, QPrinter& printer);

}  // namespace qp::manager
