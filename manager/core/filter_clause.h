// The WHERE clause that restricts the job log. Only the smart-list translator makes one with
// conditions, from the fixed field and operator tables and with every value quoted, so a clause
// can be pasted into statement text safely; everybody else can only ask for "all jobs".
#pragma once

#include <string>

namespace qp::manager {

class SmartListTranslator;

class FilterClause {
 public:
  static FilterClause allJobs() { return FilterClause(); }

  // "" or "WHERE ..." as it goes into a statement.
  const std::string& text() const { return text_; }
  bool operator==(const FilterClause&) const = default;

 private:
  friend class SmartListTranslator;
  FilterClause() = default;
  explicit FilterClause(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace qp::manager
