// The ORDER BY clause of the job log, made from the table's sort columns. Keys reach the text
// only as constants of the fixed column list.
#pragma once

#include <span>
#include <string>
#include <string_view>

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

  const std::string& text() const { return text_; }  // "" or "ORDER BY a ASC, b DESC"
  bool operator==(const OrderClause&) const = default;

 private:
  std::string text_;
};

}  // namespace qp::manager
