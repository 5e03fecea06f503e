// A summary page too large for the web renderer to print in one piece is printed in parts. Each
// part is the whole page with some of its data rows only, marked so that the renderer can show of
// it just what the whole page would show there: the page's top with the first part, its end with
// the last, and between them nothing but rows. Parts end between billing IDs where they can, so
// that a billing ID's lines and its totals stay together.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "manager/core/summary.h"

namespace qp::manager {

// The rows [from, to) of the page's text.
struct SummarySlice {
  std::size_t from = 0;
  std::size_t to = 0;
  bool operator==(const SummarySlice&) const = default;
};

// Parts whose texts take at most `bound` bytes each, holding every data row once and in order.
// Nothing when the page cannot be cut (it has no cuts), or when one entry is too large for a part.
std::vector<SummarySlice> planSummarySlices(const SummaryMarkup& page, std::size_t bound);

// The comments around a part's rows.
inline constexpr std::string_view kSliceBegins = "<!--quirePad part begins-->";
inline constexpr std::string_view kSliceEnds = "<!--quirePad part ends-->";

// The text of one part: the page with the rows of `slice` alone, between the two comments.
std::string summarySliceText(const SummaryMarkup& page, const SummarySlice& slice);

}  // namespace qp::manager
