// The ORDER BY clause of the job log, made from the table's sort columns. Keys reach the text
// only as constants of the fixed column list. The job's id closes every order as a tie-breaker,
// so that rows with equal keys keep one place from one window to the next and the order can be
// read backwards exactly.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qp::manager {

struct SortDescriptor {
  std::string key;
  bool ascending = true;
};

class OrderClause {
 public:
  OrderClause() = default;  // no order
  // The first three descriptors whose keys are job columns or "page_sub_total"; others are
  // passed over.
  static OrderClause decodeSortDescriptors(std::span<const SortDescriptor> descriptors);

  // "" or "ORDER BY a ASC, b DESC, id ASC".
  std::string text() const { return compose(false); }
  // The same order backwards: "ORDER BY a DESC, b ASC, id DESC".
  std::string reversedText() const { return compose(true); }
  bool empty() const { return keys_.empty(); }
  // The first sort key: its column and whether it ascends.
  std::optional<std::pair<std::string_view, bool>> firstKey() const {
    if (keys_.empty()) return std::nullopt;
    return keys_.front();
  }
  bool operator==(const OrderClause&) const = default;

 private:
  std::string compose(bool reversed) const;
  std::vector<std::pair<std::string_view, bool>> keys_;  // column, ascending
};

}  // namespace qp::manager
