// A value read from the job log as the console shows it: SQLite's storage classes narrowed to
// what the tables display.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "common/database/connection.h"

namespace qp::manager {

// The null value, a 32-bit integer, a single-precision number or a text.
using CellValue = std::variant<std::monostate, std::int32_t, float, std::string>;

inline constexpr const char* kUnsupported = "UnSupported";  // what a BLOB shows

// INTEGER as 32 bits, REAL as single precision, TEXT as it is, BLOB as "UnSupported", NULL as
// the null value.
CellValue readCell(const db::Statement& statement, int column);

}  // namespace qp::manager
