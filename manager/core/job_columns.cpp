#include "manager/core/job_columns.h"

#include <algorithm>
#include <array>

namespace qp::manager {
namespace {

constexpr std::array<std::string_view, 18> kJobColumns = {"id",
                                                          "cups_job_id",
                                                          "page_count",
                                                          "copy_count",
                                                          "page_size_height",
                                                          "page_size_width",
                                                          "colour",
                                                          "job_time_stamp",
                                                          "duplex",
                                                          "device_uri",
                                                          "media",
                                                          "media_type",
                                                          "device_name",
                                                          "document_name",
                                                          "login_name",
                                                          "host_name",
                                                          "app_name",
                                                          "billing_id"};

}  // namespace

std::span<const std::string_view> jobColumns() {
  return kJobColumns;
}

std::optional<std::string_view> jobTableColumn(std::string_view name) {
  if (name == kPageSubTotal) return kPageSubTotal;
  auto it = std::find(kJobColumns.begin(), kJobColumns.end(), name);
  if (it == kJobColumns.end()) return std::nullopt;
  return *it;
}

FieldKind fieldKind(std::string_view field) {
  if (field == kJobTimeStamp) return FieldKind::TimeStamp;
  if (field == "page_count" || field == "copy_count" || field == "page_size_height" ||
      field == "page_size_width")
    return FieldKind::Numeric;
  if (field == "colour" || field == "duplex") return FieldKind::OnOff;
  return FieldKind::Text;
}

}  // namespace qp::manager
