/*
 * Turns table sort descriptors into ORDER BY text, forwards or backwards, from at most three known
 * columns plus the id.
 */
#include "manager/core/order_clause.h"

#include <algorithm>

#include "manager/core/job_columns.h"

namespace qp::manager {

OrderClause OrderClause::decodeSortDescriptors(std::span<const SortDescriptor> descriptors) {
  OrderClause clause;
  for (const SortDescriptor& descriptor : descriptors) {
    // Counts accepted keys, so unknown descriptors use up no place.
    if (clause.keys_.size() == 3) break;
    if (auto column = jobTableColumn(descriptor.key))
      clause.keys_.emplace_back(*column, descriptor.ascending);
  }
  return clause;
}

std::string OrderClause::compose(bool reversed) const {
  if (keys_.empty()) return "";
  auto keys = keys_;
  bool hasId = std::any_of(keys.begin(), keys.end(), [](auto& key) { return key.first == "id"; });
  // Added to the copy, so empty() and firstKey() do not see it.
  if (!hasId) keys.emplace_back("id", true);
  std::string text = "ORDER BY ";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) text += ", ";
    text += keys[i].first;
    // Reversing flips each key: ascending with reversed set gives DESC.
    text += keys[i].second != reversed ? " ASC" : " DESC";
  }
  return text;
}

}  // namespace qp::manager
