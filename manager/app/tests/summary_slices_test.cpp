/*
 * Plans the parts of made-up summary pages whose entries are runs of one letter, so that the
 * expected parts can be read as plain text. The bound given to planSummarySlices covers a whole
 * part: the page's top and end, the two marks and the rows. The tests therefore add a budget for
 * rows to the size of that fixed frame.
 */
#include "manager/app/logic/summary_slices.h"

#include <gtest/gtest.h>

namespace qp::manager {
namespace {

// A page "<top>" + rows + "<end>" whose entries take the sizes given; a negative size begins a
// billing ID's rows.
SummaryMarkup pageOf(const std::vector<int>& entries) {
  SummaryMarkup page;
  page.html = "<top>";
  page.rowsBegin = page.html.size();
  char letter = 'a';
  for (int size : entries) {
    // The cut is noted before its text is added, so it points at the entry's start. Sizes {-2, 1,
    // -3} give the rows "aabccc" with cuts at 5, 7 and 8, where 5 and 8 begin a billing ID.
    page.cuts.push_back({page.html.size(), size < 0});
    page.html += std::string(static_cast<std::size_t>(std::abs(size)), letter++);
  }
  page.rowsEnd = page.html.size();
  page.html += "<end>";
  return page;
}

// The rows of each part.
std::vector<std::string> partsOf(const SummaryMarkup& page, std::size_t bound) {
  std::vector<std::string> parts;
  // A slice runs from its first offset up to, but not including, its last. A page that cannot be
  // cut gives no slices, hence no parts.
  for (const SummarySlice& slice : planSummarySlices(page, bound))
    parts.push_back(page.html.substr(slice.from, slice.to - slice.from));
  return parts;
}

TEST(SummarySlicesTest, PartsEndBetweenBillingIdsWhereTheyCanAndHoldEveryRowOnce) {
  // The 10 is "<top>" and "<end>", five characters each.
  const std::size_t frame = 10 + kSliceBegins.size() + kSliceEnds.size();
  struct Case {
    const char* what;
    std::vector<int> entries;
    std::size_t rowBudget;
    std::vector<std::string> parts;  // nothing: the page cannot be cut
  };
  // In the third case "abb" would fit into 4, but the cut goes back to the start of the next
  // billing ID, leaving "a". That ID takes 6, so it is split after "bbcc", and its rest "dd"
  // shares the last part with "e".
  const Case cases[] = {
      {"all in one part", {-2, 1, -3, 1}, 7, {"aabcccd"}},
      {"cut between billing IDs, not after the first fitting line",
       {-2, 1, -3, 1, -1},
       4,
       {"aab", "cccd", "e"}},
      {"a billing ID larger than a part is cut between its lines",
       {-1, -2, 2, 2, -1},
       4,
       {"a", "bbcc", "dde"}},
      {"one entry larger than a part", {-2, 6, -1}, 5, {}},
      {"no rows to cut", {}, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(partsOf(pageOf(c.entries), frame + c.rowBudget), c.parts);
  }
  // The page's own text leaves no room for rows.
  EXPECT_TRUE(partsOf(pageOf({-1}), frame).empty());
}

TEST(SummarySlicesTest, APartIsThePageWithItsRowsAloneBetweenTheMarks) {
  const SummaryMarkup page = pageOf({-2, 1, -3});
  // With room for 3 characters of rows, "aab" fills the first part and "ccc" the second.
  const auto slices = planSummarySlices(page, 10 + kSliceBegins.size() + kSliceEnds.size() + 3);
  ASSERT_EQ(slices.size(), 2u);
  EXPECT_EQ(summarySliceText(page, slices[1]),
            "<top>" + std::string(kSliceBegins) + "ccc" + std::string(kSliceEnds) + "<end>");
}

}  // namespace
}  // namespace qp::manager
