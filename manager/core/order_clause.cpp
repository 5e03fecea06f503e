#include "manager/core/order_clause.h"

#include "manager/core/job_columns.h"

namespace qp::manager {

OrderClause OrderClause::decodeSortDescriptors(std::span<const SortDescriptor> descriptors) {
  OrderClause clause;
  int keys = 0;
  for (const SortDescriptor& descriptor : descriptors) {
    if (keys == 3) break;
    auto column = jobTableColumn(descriptor.key);
    if (!column) continue;
    clause.text_ += keys++ ? ", " : "ORDER BY ";
    clause.text_ += *column;
    clause.text_ += descriptor.ascending ? " ASC" : " DESC";
  }
  return clause;
}

}  // namespace qp::manager
