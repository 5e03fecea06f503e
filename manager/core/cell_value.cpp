/*
 * Converts one column of a statement's current row to a CellValue, choosing the alternative by
 * SQLite's storage class.
 */
#include "manager/core/cell_value.h"

namespace qp::manager {

CellValue readCell(const db::Statement& statement, int column) {
  switch (statement.columnType(column)) {
    case db::Statement::Type::Integer:
      // Keeps the low 32 bits only: 4294967297 becomes 1.
      return static_cast<std::int32_t>(statement.columnInt(column));
    case db::Statement::Type::Real:
      return static_cast<float>(statement.columnReal(column));
    case db::Statement::Type::Text:
      return statement.columnText(column);
    case db::Statement::Type::Blob:
      return std::string(kUnsupported);
    case db::Statement::Type::Null:
      break;
  }
  return std::monostate{};
}

}  // namespace qp::manager
