// Type-ahead over a sorted list that is read by position: the first row, in the list's order,
// whose text begins with what was typed (ASCII letters in either case), found by binary searches
// over the positions instead of reading the rows one after the other. The rows that begin with a
// text stand together in any order of the texts by their bytes, ascending or descending: each
// way of writing the typed letters in upper or lower case is looked up, in the order the list
// gives them, until one is found. A search that would take more than a bounded number of
// look-ups finds nothing, as one that finds no row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qp::manager {

// Where the value at a position stands against a typed prefix: below every text that begins
// with it, at one that does, or above.
enum class PrefixOrder { Below, Within, Above };

// How the value at a position (0 to rows - 1) stands against `prefix`; nothing when it cannot
// be read (the search then finds nothing).
using PrefixProbe =
    std::function<std::optional<PrefixOrder>(std::int64_t position, std::string_view prefix)>;

struct TypeAheadList {
  std::int64_t rows = 0;
  bool ascending = true;
  PrefixProbe probe;
};

// Binary searches at most; past them the search gives up.
inline constexpr int kTypeAheadSearches = 48;

std::optional<std::int64_t> firstRowStartingWith(const TypeAheadList& list, std::string_view typed);

// How a text stands against a prefix under byte order.
PrefixOrder bytePrefixOrder(std::string_view text, std::string_view prefix);
// The same with ASCII letters folded to lower case (SQLite's NOCASE order).
PrefixOrder noCasePrefixOrder(std::string_view text, std::string_view prefix);

}  // namespace qp::manager
