// The fixed column lists of the job log. Column names reach SQL text only from these tables,
// never from a record, a preference or a peer.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace qp::manager {

enum class FieldKind { Text, Numeric, OnOff, TimeStamp };

// The `job` columns in table order (`id` first).
std::span<const std::string_view> jobColumns();
// The computed column of the job table: pages times copies.
inline constexpr std::string_view kPageSubTotal = "page_sub_total";
inline constexpr std::string_view kJobTimeStamp = "job_time_stamp";

// The table's own constant for a job column or "page_sub_total"; nothing for any other text.
std::optional<std::string_view> jobTableColumn(std::string_view name);

FieldKind fieldKind(std::string_view field);

// A column of text that the job table shows as it is stored (the time stamp is shown otherwise).
bool isStoredTextColumn(std::string_view column);

}  // namespace qp::manager
