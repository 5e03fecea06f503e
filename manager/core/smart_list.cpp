/*
 * Holds the fixed vocabulary of smart-list criteria and the edits made on the ordered lists.
 * Lookups match text exactly and return the table's own constant, so the translator can build SQL
 * without the stored words. Which operators fit a field depends on the field's kind. The rest
 * makes the default and new lists, adds and removes entries, and prints a criterion for the log.
 */
#include "manager/core/smart_list.h"

#include <algorithm>
#include <array>

#include "manager/core/job_columns.h"

namespace qp::manager {
namespace {

constexpr std::array<std::string_view, 17> kFields = {
    "app_name",       "billing_id",    "colour",           "copy_count",      "cups_job_id",
    "device_uri",     "document_name", "duplex",           "host_name",       "media",
    "media_type",     "page_count",    "page_size_height", "page_size_width", "device_name",
    "job_time_stamp", "login_name"};
constexpr std::array<std::string_view, 5> kTextOperators = {"contains", "!contains", "begins",
                                                            "ends", "="};
// The two separator entries are menu dividers, not operators; findOperator filters them by this
// same spelling, so both must change together.
constexpr std::array<std::string_view, 16> kTimeStampOperators = {
    "today",    "yesterday", "thisWeek",   "lastWeek", "thisMonth",   "lastMonth",
    "thisYear", "lastYear",  "-seperator", "past",     "-seperator2", ">=",
    "<=",       ">",         "<",          "="};
constexpr std::array<std::string_view, 5> kNumericOperators = {"=", ">", ">=", "<", "<="};
constexpr std::array<std::string_view, 5> kUnits = {"hours", "days", "weeks", "months", "years"};
constexpr std::array<std::string_view, 2> kOnOffOperators = {"= 1", "= 0"};

// The view returned points into the static table, not into text, so it stays valid after the
// caller's string is gone.
std::optional<std::string_view> findIn(std::span<const std::string_view> table,
                                       std::string_view text) {
  auto it = std::find(table.begin(), table.end(), text);
  if (it == table.end()) return std::nullopt;
  return *it;
}

}  // namespace

std::span<const std::string_view> smartListFields() {
  return kFields;
}
std::span<const std::string_view> textOperators() {
  return kTextOperators;
}
std::span<const std::string_view> timeStampOperators() {
  return kTimeStampOperators;
}
std::span<const std::string_view> numericOperators() {
  return kNumericOperators;
}
std::span<const std::string_view> timeUnits() {
  return kUnits;
}
std::span<const std::string_view> onOffOperators() {
  return kOnOffOperators;
}

std::optional<std::string_view> findField(std::string_view text) {
  return findIn(kFields, text);
}

std::optional<std::string_view> findOperator(std::string_view field, std::string_view text) {
  // Without this check a separator would be found in the time-stamp table and reach the date
  // comparison, where the operator is copied into the SQL.
  if (text.starts_with("-seperator")) return std::nullopt;
  switch (fieldKind(field)) {
    case FieldKind::Text:
      return findIn(kTextOperators, text);
    case FieldKind::Numeric:
      return findIn(kNumericOperators, text);
    case FieldKind::OnOff:
      return findIn(kOnOffOperators, text);
    case FieldKind::TimeStamp:
      return findIn(kTimeStampOperators, text);
  }
  return std::nullopt;
}

std::optional<std::string_view> findUnit(std::string_view text) {
  return findIn(kUnits, text);
}

std::vector<SmartList> defaultSmartLists() {
  auto list = [](std::string name, std::string op) {
    // These criteria carry no value or date: the operator alone gives the period, worked out
    // afresh at each translation.
    return SmartList{
        std::move(name), "all", {Criterion{std::string(kJobTimeStamp), std::move(op)}}, false};
  };
  return {list("Today", "today"), list("This Month", "thisMonth"), list("Last Month", "lastMonth")};
}

SmartList newSmartList() {
  // As a text criterion this becomes LIKE '%%', which matches every job whose billing_id is not
  // NULL.
  return SmartList{"Untitled", "all", {Criterion{"billing_id", "contains", ""}}, true};
}

std::size_t addSmartList(std::vector<SmartList>& lists) {
  lists.push_back(newSmartList());
  return lists.size() - 1;
}

std::optional<std::size_t> removeSmartList(std::vector<SmartList>& lists, std::size_t index) {
  // An index past the end changes nothing, yet gives the same answer as removing the last
  // remaining list.
  if (index >= lists.size()) return std::nullopt;
  lists.erase(lists.begin() + static_cast<std::ptrdiff_t>(index));
  if (lists.empty()) return std::nullopt;
  // Of three lists, removing index 0 selects 0, and removing index 2 selects min(2, 1) = 1.
  return std::min(index, lists.size() - 1);
}

// Absent fields are left out while empty ones show: a new list's criterion prints as { field =
// "billing_id"; operator = "contains"; value = ""; }.
std::string describeForLog(const Criterion& c) {
  std::string text = "{";
  auto add = [&](std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    text += " ";
    text += key;
    text += " = \"";
    text += *value;
    text += "\";";
  };
  add("field", c.field);
  add("operator", c.op);
  add("value", c.value);
  add("valueModifier", c.valueModifier);
  if (c.date) {
    if (const auto* instant = std::get_if<Instant>(&*c.date))
      add("date", formatUtcStamp(*instant));
    else
      add("date", std::get<std::string>(*c.date));
  }
  return text + " }";
}

}  // namespace qp::manager
