// Smart lists: saved filters over the job log, and the option tables from which the criteria
// editor builds their criteria.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "manager/core/local_time.h"

namespace qp::manager {

// One condition. Absent keys stay empty; which keys count depends on the field's kind.
struct Criterion {
  std::optional<std::string> field{};
  std::optional<std::string> op{};  // stored under the key "operator"
  std::optional<std::string> value{};
  std::optional<std::string> valueModifier{};
  // The operand of a time-stamp comparison: a date, or a text that is read as one.
  std::optional<std::variant<Instant, std::string>> date{};

  bool operator==(const Criterion&) const = default;
};

struct SmartList {
  std::optional<std::string> name{};
  std::string type;  // "all" or "any"; anything else is refused by the translator
  std::vector<Criterion> criteria{};
  bool isNew = false;  // the stored key `new` = "1"

  bool operator==(const SmartList&) const = default;
};

// The option tables, in the order of the editor's menu items.
std::span<const std::string_view> smartListFields();
std::span<const std::string_view> textOperators();
std::span<const std::string_view> timeStampOperators();  // separators included
std::span<const std::string_view> numericOperators();
std::span<const std::string_view> timeUnits();
std::span<const std::string_view> onOffOperators();

// The table's own constant for `text`, or nothing (separators never count as operators).
std::optional<std::string_view> findField(std::string_view text);
std::optional<std::string_view> findOperator(std::string_view field, std::string_view text);
std::optional<std::string_view> findUnit(std::string_view text);

// "Today", "This Month" and "Last Month".
std::vector<SmartList> defaultSmartLists();
// The list that Add makes: "Untitled", all of {billing_id contains ""}, marked new.
SmartList newSmartList();

// Add and Remove on the ordered lists. Add appends the new list and gives its index; Remove
// gives the index to select afterwards: the list now at the same place, else the one before,
// nothing when none is left.
std::size_t addSmartList(std::vector<SmartList>& lists);
std::optional<std::size_t> removeSmartList(std::vector<SmartList>& lists, std::size_t index);

// A criterion's text form for log lines.
std::string describeForLog(const Criterion& criterion);

}  // namespace qp::manager
