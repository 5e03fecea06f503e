#include "manager/app/logic/summary_slices.h"

namespace qp::manager {
namespace {

// The bytes of a part that are not its rows: the page around the rows, and the two comments.
std::size_t frameSize(const SummaryMarkup& page) {
  return page.html.size() - (page.rowsEnd - page.rowsBegin) + kSliceBegins.size() +
         kSliceEnds.size();
}

}  // namespace

std::vector<SummarySlice> planSummarySlices(const SummaryMarkup& page, std::size_t bound) {
  const std::size_t frame = frameSize(page);
  if (page.cuts.empty() || frame >= bound) return {};
  const std::size_t budget = bound - frame;
  // Where entry k begins; the rows' end after the last one, which also ends a billing ID.
  const std::size_t entries = page.cuts.size();
  auto at = [&](std::size_t k) { return k < entries ? page.cuts[k].at : page.rowsEnd; };
  auto endsBillingId = [&](std::size_t k) { return k == entries || page.cuts[k].billingId; };

  std::vector<SummarySlice> slices;
  for (std::size_t first = 0; first < entries;) {
    std::size_t fits = first;
    std::size_t fitsBillingId = first;
    for (std::size_t k = first + 1; k <= entries && at(k) - at(first) <= budget; ++k) {
      fits = k;
      if (endsBillingId(k)) fitsBillingId = k;
    }
    if (fits == first) return {};  // one entry alone is larger than a part may be
    const std::size_t end = fitsBillingId > first ? fitsBillingId : fits;
    slices.push_back({at(first), at(end)});
    first = end;
  }
  return slices;
}

std::string summarySliceText(const SummaryMarkup& page, const SummarySlice& slice) {
  const std::string_view html = page.html;
  std::string text;
  text.reserve(frameSize(page) + (slice.to - slice.from));
  text += html.substr(0, page.rowsBegin);
  text += kSliceBegins;
  text += html.substr(slice.from, slice.to - slice.from);
  text += kSliceEnds;
  text += html.substr(page.rowsEnd);
  return text;
}

}  // namespace qp::manager
