#include "manager/core/type_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qp::manager {
namespace {

// A sorted column as SQLite orders it: nulls (and numbers) first, then texts by their bytes.
struct Column {
  std::vector<std::optional<std::string>> values;  // nullopt: null
  bool ascending = true;
  int probes = 0;

  TypeAheadList list() {
    return {static_cast<std::int64_t>(values.size()), ascending,
            [this](std::int64_t position, std::string_view prefix) -> std::optional<PrefixOrder> {
              ++probes;
              const auto& value = values[static_cast<std::size_t>(position)];
              return value ? bytePrefixOrder(*value, prefix) : PrefixOrder::Below;
            }};
  }
};

Column sorted(std::vector<std::optional<std::string>> values, bool ascending) {
  std::sort(values.begin(), values.end());  // nullopt first, then byte order
  if (!ascending) std::reverse(values.begin(), values.end());
  return {std::move(values), ascending};
}

TEST(TypeAheadTest, FindsTheFirstRowInTheListsOrderThatBeginsWithTheTextInAnyCase) {
  const std::vector<std::optional<std::string>> documents = {
      std::nullopt, "Brief 1.pdf",  "Brief 2.pdf", "Budget.xlsx",   "budget 2025.ods",
      "BUDGET.txt", "Minutes.docx", "minutes.txt", "Poster A3.png", "caf\xC3\xA9.pdf"};
  struct Case {
    bool ascending;
    const char* typed;
    std::optional<std::string> found;  // the text of the row found
  };
  const Case cases[] = {
      {true, "budget", "BUDGET.txt"},  // upper case comes first in byte order
      {true, "Budget.", "BUDGET.txt"},
      {true, "budget ", "budget 2025.ods"},
      {true, "bri", "Brief 1.pdf"},
      {true, "m", "Minutes.docx"},
      {true, "caf\xC3\xA9", "caf\xC3\xA9.pdf"},
      {true, "bx", std::nullopt},
      {true, "zzz", std::nullopt},
      {true, "", std::nullopt},
      {false, "budget", "budget 2025.ods"},  // lower case comes first going down
      {false, "bri", "Brief 2.pdf"},
      {false, "m", "minutes.txt"},
      {false, "Q", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.ascending ? " ascending" : " descending"));
    Column column = sorted(documents, c.ascending);
    const auto row = firstRowStartingWith(column.list(), c.typed);
    if (!c.found) {
      EXPECT_EQ(row, std::nullopt);
      continue;
    }
    ASSERT_TRUE(row);
    EXPECT_EQ(column.values[static_cast<std::size_t>(*row)], c.found);
  }
}

// 200,000 rows take a few binary searches, not a walk through the rows; a text whose every
// way of writing must be tried gives up after a bounded number of searches.
TEST(TypeAheadTest, LookUpsGrowWithTheLogarithmOfTheRowsAndAreBounded) {
  Column column;
  for (int i = 0; i < 200000; ++i)
    column.values.emplace_back("Brief " + std::to_string(100000 + i));
  column.values.emplace_back("Budget.xlsx");  // in byte order after every "Brief"
  const auto row = firstRowStartingWith(column.list(), "budget");
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, 200000);
  EXPECT_LT(column.probes, 12 * 19);  // two ways for each of six letters, 2^18 rows each

  // Every prefix exists in some case, the whole text in none: the search stops.
  Column mixed = sorted({"aB", "Ab", "ab", "AB", "abc", "ABd", "aBe", "Abf"}, true);
  EXPECT_EQ(firstRowStartingWith(mixed.list(), "abababababababababababab"), std::nullopt);
  EXPECT_LE(mixed.probes, (kTypeAheadSearches + 1) * 5);
}

TEST(TypeAheadTest, CaseFoldingOfThePrefixOrder) {
  EXPECT_EQ(noCasePrefixOrder("ACME-100", "acme"), PrefixOrder::Within);
  EXPECT_EQ(noCasePrefixOrder("abc", "ABD"), PrefixOrder::Below);
  EXPECT_EQ(noCasePrefixOrder("ab", "abc"), PrefixOrder::Below);
  EXPECT_EQ(noCasePrefixOrder("b", "ABC"), PrefixOrder::Above);
  EXPECT_EQ(bytePrefixOrder("acme", "ACME"), PrefixOrder::Above);
}

}  // namespace
}  // namespace qp::manager
