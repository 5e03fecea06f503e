/*
 * Checks column names against a list put together at compile time from the shared schema, and
 * sorts fields into kinds. The list follows the schema by itself, whereas fieldKind and
 * isStoredTextColumn name their columns literally and must be kept in step with it by hand.
 */
#include "manager/core/job_columns.h"

#include <algorithm>
#include <array>

#include "common/database/schema.h"

namespace qp::manager {
namespace {

// `id` and then the field columns of the shared schema.
constexpr std::array<std::string_view, db::kJobColumns.size() + 1> kJobColumns = [] {
  std::array<std::string_view, db::kJobColumns.size() + 1> columns{"id"};
  std::copy(db::kJobColumns.begin(), db::kJobColumns.end(), columns.begin() + 1);
  return columns;
}();

}  // namespace

std::span<const std::string_view> jobColumns() {
  return kJobColumns;
}

std::optional<std::string_view> jobTableColumn(std::string_view name) {
  if (name == kPageSubTotal) return kPageSubTotal;
  auto it = std::find(kJobColumns.begin(), kJobColumns.end(), name);
  if (it == kJobColumns.end()) return std::nullopt;
  // The view is of the constant, not of the caller's text, so it stays valid after `name` is gone.
  return *it;
}

FieldKind fieldKind(std::string_view field) {
  if (field == kJobTimeStamp) return FieldKind::TimeStamp;
  if (field == "page_count" || field == "copy_count" || field == "page_size_height" ||
      field == "page_size_width")
    return FieldKind::Numeric;
  if (field == "colour" || field == "duplex") return FieldKind::OnOff;
  // Also the answer for a name that is no column at all; nothing here rejects it.
  return FieldKind::Text;
}

bool isStoredTextColumn(std::string_view column) {
  static constexpr std::string_view kText[] = {"device_uri",    "media",      "media_type",
                                               "device_name",   "login_name", "host_name",
                                               "document_name", "app_name",   "billing_id"};
  return std::find(std::begin(kText), std::end(kText), column) != std::end(kText);
}

}  // namespace qp::manager
