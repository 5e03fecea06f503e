#include "manager/core/type_ahead.h"

#include <algorithm>
#include <vector>

namespace qp::manager {
namespace {

// ASCII only, whatever the locale: SQLite folds no other letter either.
char asciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char asciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

struct Search {
  const TypeAheadList& list;
  std::string_view typed;
  int searchesLeft = kTypeAheadSearches;
  bool gaveUp = false;

  // The first position whose value begins with `prefix`, by one binary search.
  std::optional<std::int64_t> firstWith(std::string_view prefix) {
    if (searchesLeft-- <= 0) {
      gaveUp = true;
      return std::nullopt;
    }
    // The values run from below the prefix to above it (ascending) or back (descending): find
    // the first position that is no longer on the near side.
    const PrefixOrder nearSide = list.ascending ? PrefixOrder::Below : PrefixOrder::Above;
    std::int64_t low = 0, high = list.rows;
    while (low < high) {
      const std::int64_t middle = low + (high - low) / 2;
      const auto order = list.probe(middle, prefix);
      if (!order) {
        gaveUp = true;
        return std::nullopt;
      }
      if (*order == nearSide)
        low = middle + 1;
      else
        high = middle;
    }
    if (low == list.rows) return std::nullopt;
    const auto order = list.probe(low, prefix);
    if (!order) gaveUp = true;
    return order == PrefixOrder::Within ? std::optional(low) : std::nullopt;
  }

  // Extends `prefix` (which rows begin with) by the typed characters from `next` on, each ASCII
  // letter in the case that comes first in the list's order before the other.
  std::optional<std::int64_t> extend(std::string& prefix, std::size_t next, std::int64_t found) {
    if (next == typed.size()) return found;
    const char c = typed[next];
    std::vector<char> ways{c};
    const char upper = asciiUpper(c), lower = asciiLower(c);
    // Upper case comes first in byte order.
    if (upper != lower)
      ways = list.ascending ? std::vector<char>{upper, lower} : std::vector<char>{lower, upper};
    for (char way : ways) {
      prefix.push_back(way);
      if (auto first = firstWith(prefix)) {
        if (auto row = extend(prefix, next + 1, *first)) return row;
      }
      prefix.pop_back();
      if (gaveUp) return std::nullopt;
    }
    return std::nullopt;
  }
};

}  // namespace

PrefixOrder bytePrefixOrder(std::string_view text, std::string_view prefix) {
  if (text.starts_with(prefix)) return PrefixOrder::Within;
  return text < prefix ? PrefixOrder::Below : PrefixOrder::Above;
}

PrefixOrder noCasePrefixOrder(std::string_view text, std::string_view prefix) {
  auto fold = [](char c) { return static_cast<unsigned char>(asciiLower(c)); };
  const std::size_t common = std::min(text.size(), prefix.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (fold(text[i]) != fold(prefix[i]))
      return fold(text[i]) < fold(prefix[i]) ? PrefixOrder::Below : PrefixOrder::Above;
  }
  return text.size() >= prefix.size() ? PrefixOrder::Within : PrefixOrder::Below;
}

std::optional<std::int64_t> firstRowStartingWith(const TypeAheadList& list,
                                                 std::string_view typed) {
  if (typed.empty() || list.rows <= 0 || !list.probe) return std::nullopt;
  Search search{list, typed};
  std::string prefix;
  return search.extend(prefix, 0, 0);
}

}  // namespace qp::manager
