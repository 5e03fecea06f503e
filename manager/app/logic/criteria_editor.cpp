/*
 * Translates between smart-list criteria and editor rows that hold indexes into the option tables.
 * Loading looks texts up to get indexes and decides which controls a row shows; reading back turns
 * the indexes into texts and stores just the keys that the kind of field and its operator need. In
 * between, changes of field or operator reset whatever no longer fits the new choice. The row
 * vector is never empty, because the constructor adds a row and removal refuses the last one.
 */
#include "manager/app/logic/criteria_editor.h"

#include <algorithm>

#include "manager/core/smart_list_translator.h"

namespace qp::manager {
namespace {

// A text that the table does not hold gives 0, the same as its first entry, so the caller cannot
// tell the two apart.
std::size_t indexIn(std::span<const std::string_view> table, std::string_view text) {
  auto it = std::find(table.begin(), table.end(), text);
  return it == table.end() ? 0 : static_cast<std::size_t>(it - table.begin());
}

// Operators of a time stamp that name a period and take no operand.
bool isPeriod(std::string_view op) {
  for (std::string_view period : {"today", "yesterday", "thisWeek", "lastWeek", "thisMonth",
                                  "lastMonth", "thisYear", "lastYear"})
    if (op == period) return true;
  return false;
}

// An index past the end gives the last field: with 5 fields, index 9 reads entry 4. The table must
// not be empty, or size() - 1 would wrap around.
std::string_view fieldAt(std::size_t index) {
  auto fields = smartListFields();
  return fields[std::min(index, fields.size() - 1)];
}

// Clamped like fieldAt(), so an operator index left over from a longer table still reads a valid
// entry.
std::string_view operatorAt(FieldKind kind, std::size_t index) {
  auto table = operatorsFor(kind);
  return table[std::min(index, table.size() - 1)];
}

}  // namespace

std::span<const std::string_view> operatorsFor(FieldKind kind) {
  switch (kind) {
    case FieldKind::Numeric:
      return numericOperators();
    case FieldKind::OnOff:
      return onOffOperators();
    case FieldKind::TimeStamp:
      return timeStampOperators();
    case FieldKind::Text:
      break;
  }
  return textOperators();
}

// Changes the three flags and leaves value, unit and date alone, so a hidden value is still there
// when its control returns.
void showControlsFor(CriterionRow& row, FieldKind kind, std::string_view op) {
  switch (kind) {
    case FieldKind::Text:
    case FieldKind::Numeric:
      row.valueShown = true, row.unitShown = false, row.dateShown = false;
      return;
    case FieldKind::OnOff:
      row.valueShown = false, row.unitShown = false, row.dateShown = false;
      return;
    case FieldKind::TimeStamp:
      // A time stamp has three shapes: "past" takes a number and a unit, a named period such as
      // "lastWeek" takes nothing, and the other operators compare with a date.
      if (op == "past")
        row.valueShown = true, row.unitShown = true, row.dateShown = false;
      else if (isPeriod(op))
        row.valueShown = false, row.unitShown = false, row.dateShown = false;
      else
        row.valueShown = false, row.unitShown = false, row.dateShown = true;
      return;
  }
}

void CriteriaEditor::addFilterCriterion() {
  rows_.emplace_back();
}

// An index out of range is refused in the same way as the last remaining row.
bool CriteriaEditor::removeFilterCriterion(std::size_t index) {
  if (rows_.size() <= 1 || index >= rows_.size()) return false;
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

void CriteriaEditor::fieldDidChange(std::size_t index, std::size_t field, Instant now) {
  CriterionRow& r = rows_.at(index);
  r.field = field;
  // The old operator index belongs to the previous field's table and would mean something else in
  // the new one.
  r.op = 0;
  const FieldKind kind = fieldKind(fieldAt(field));
  if (kind == FieldKind::TimeStamp) {
    // A new time-stamp row starts on a comparison with today's date.
    r.valueShown = false, r.unitShown = false, r.dateShown = true;
    r.date = now;
    return;
  }
  showControlsFor(r, kind, operatorAt(kind, 0));
}

void CriteriaEditor::operatorDidChange(std::size_t index, std::size_t op, Instant now) {
  CriterionRow& r = rows_.at(index);
  const FieldKind kind = fieldKind(fieldAt(r.field));
  r.op = op;
  // For the other kinds the controls depend on the field alone, so a new operator leaves them as
  // they are.
  if (kind != FieldKind::TimeStamp) return;
  const std::string_view name = operatorAt(kind, op);
  if (name == "past") r.unit = 0;
  // Choosing a comparison sets the date to now, also when the row already held another date.
  if (!isPeriod(name) && name != "past") r.date = now;
  showControlsFor(r, kind, name);
}

int CriteriaEditor::load(const SmartList& list, const TimeZone& zone, Instant now) {
  title = list.name.value_or("");
  type = list.type;
  int refused = 0;
  const std::size_t wanted = list.criteria.size();
  // Surplus rows go from the bottom. A list without criteria still leaves one row: with 3 rows and
  // 0 wanted, two are removed, the third is refused and the result is 1.
  while (rows_.size() > wanted && rows_.size() > 0) {
    if (!removeFilterCriterion(rows_.size() - 1)) {
      refused += static_cast<int>(rows_.size() - wanted);
      break;
    }
  }
  while (rows_.size() < wanted) addFilterCriterion();
  for (std::size_t i = 0; i < wanted; ++i) {
    const Criterion& c = list.criteria[i];
    CriterionRow& r = rows_[i];
    const std::string field = c.field.value_or("");
    const FieldKind kind = fieldKind(field);
    const std::string op = c.op.value_or("");
    r.field = indexIn(smartListFields(), field);
    r.op = indexIn(operatorsFor(kind), op);
    // The flags must be set before the values are read, because they decide which of the
    // criterion's keys are taken over.
    showControlsFor(r, kind, op);
    if (r.valueShown) r.value = c.value.value_or("");
    if (r.unitShown) r.unit = indexIn(timeUnits(), c.valueModifier.value_or(""));
    // A criterion without a usable date shows the current time instead.
    if (r.dateShown) r.date = criterionDate(c, zone).value_or(now);
  }
  return refused;
}

std::vector<Criterion> CriteriaEditor::criteria() const {
  std::vector<Criterion> list;
  for (const CriterionRow& r : rows_) {
    Criterion c;
    const std::string_view field = fieldAt(r.field);
    const FieldKind kind = fieldKind(field);
    const std::string_view op = operatorAt(kind, r.op);
    c.field = std::string(field);
    c.op = std::string(op);
    // An on/off criterion stores no operand. A row with "past", value "3" and unit 0 stores "3"
    // and the first time unit as the modifier.
    switch (kind) {
      case FieldKind::Text:
      case FieldKind::Numeric:
        c.value = r.value;
        break;
      case FieldKind::OnOff:
        break;
      case FieldKind::TimeStamp:
        if (op == "past") {
          c.value = r.value;
          c.valueModifier = std::string(timeUnits()[std::min(r.unit, timeUnits().size() - 1)]);
        } else if (op == "thisYear" || op == "lastYear" || !isPeriod(op)) {
          // The two year periods keep the picker's date, as lists always have; the translation
          // does not use it.
          c.date = r.date;
        }
        break;
    }
    list.push_back(std::move(c));
  }
  return list;
}

}  // namespace qp::manager
