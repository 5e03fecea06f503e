// The smart-list editor's rows without widgets: each row picks a field, an operator of the
// field's kind and, as both require, a value, a unit or a date. The editor always keeps at least
// one row; rows are added at the bottom and removed anywhere.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manager/core/job_columns.h"
#include "manager/core/local_time.h"
#include "manager/core/smart_list.h"

namespace qp::manager {

// Indexes into the option tables, so a pop-up's selected index is the table index.
struct CriterionRow {
  std::size_t field = 0;
  std::size_t op = 0;
  std::string value;
  std::size_t unit = 0;
  Instant date = 0;
  bool valueShown = true;
  bool unitShown = false;
  bool dateShown = false;

  bool operator==(const CriterionRow&) const = default;
};

// The operator table of a field kind, in menu order.
std::span<const std::string_view> operatorsFor(FieldKind kind);

// Which of value, unit and date a row shows for this field kind and operator.
void showControlsFor(CriterionRow& row, FieldKind kind, std::string_view op);

class CriteriaEditor {
 public:
  CriteriaEditor() { addFilterCriterion(); }

  const std::vector<CriterionRow>& rows() const { return rows_; }
  CriterionRow& row(std::size_t index) { return rows_.at(index); }
  // A row's remove button works while another row is left.
  bool canRemoveRows() const { return rows_.size() > 1; }

  void addFilterCriterion();
  // False (the caller beeps) for the only row.
  bool removeFilterCriterion(std::size_t index);
  void fieldDidChange(std::size_t index, std::size_t field, Instant now);
  void operatorDidChange(std::size_t index, std::size_t op, Instant now);

  // Loads a list: as many rows as criteria (one at least; each refused removal is counted for a
  // beep), each row showing its criterion. Returns the number of refused removals.
  int load(const SmartList& list, const TimeZone& zone, Instant now);
  // The rows as criteria, top to bottom, with the keys each kind stores.
  std::vector<Criterion> criteria() const;

  std::string title;
  std::string type = "all";

 private:
  std::vector<CriterionRow> rows_;
};

}  // namespace qp::manager
