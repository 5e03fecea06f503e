// The summary report: pages of the jobs a smart list selects (or of all jobs) per billing ID,
// media and media type, mono and colour apart, a general table of pages, documents and jobs, and
// a description of the list's conditions, poured into the HTML template. A builder lives for one
// summary and holds a connection of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/database/connection.h"
#include "common/system_log.h"
#include "manager/core/cell_value.h"
#include "manager/core/filter_clause.h"
#include "manager/core/local_time.h"
#include "manager/core/smart_list.h"
#include "manager/core/summary_html.h"

namespace qp::manager {

// Raised by HTMLSummaryFor without a database ("QPDBNotSet") or without a clause
// ("QPWhereNotSet").
class SummaryError : public std::runtime_error {
 public:
  SummaryError(std::string name, const std::string& reason)
      : std::runtime_error(reason), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// A summary page, and where its data rows stand in it: a page too large to print in one piece
// is printed in parts of whole rows.
struct SummaryMarkup {
  std::string html;
  // The data rows are html[rowsBegin, rowsEnd); each cut (ascending) is where one of their
  // entries begins, counted from the start of `html`. No cut when the page has no data rows, or
  // holds them other than once.
  std::size_t rowsBegin = 0;
  std::size_t rowsEnd = 0;
  std::vector<RowCut> cuts;
};

struct SummarySettings {
  const Clock& clock;
  const TimeZone& zone;
  SystemLog& log;
  std::filesystem::path templateFolder;  // the central folder
  std::string userFullName;
  std::string hostName;
};

class Summary {
 public:
  explicit Summary(SummarySettings settings) : settings_(std::move(settings)) {}

  bool setDB(const std::filesystem::path& file);
  void setSQLWhere(FilterClause clause) { where_ = std::move(clause); }

  // The page for `list`, or for all jobs without one.
  std::string HTMLSummaryFor(const SmartList* list) { return summaryFor(list).html; }
  // The same page, with where it may be cut.
  SummaryMarkup summaryFor(const SmartList* list);

  // Every row of `sql`: INTEGER as 32 bits, REAL as single precision, TEXT, "UnSupported" for a
  // BLOB and "" for NULL. A statement that fails to prepare gives no rows.
  std::vector<std::vector<CellValue>> queryDB(const std::string& sql);

  std::string dataStatement() const;
  std::string generalStatement() const;

 private:
  SummarySettings settings_;
  db::Connection db_;
  std::optional<FilterClause> where_;
};

// The full name of the user running the console (the login name when none is recorded) and the
// computer's host name.
std::string currentUserFullName();
std::string currentHostName();

}  // namespace qp::manager
