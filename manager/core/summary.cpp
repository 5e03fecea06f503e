/*
 * Computes the totals of the filtered job log and fills them into an HTML page. A database and a
 * filter must be set before summaryFor, which throws otherwise. It runs two grouped queries, one
 * for pages and one for documents and jobs, folds the rows into totals, and puts these with the
 * date, user and host into the template. The result also gives the byte range of the data rows and
 * the cut positions inside it.
 */
#include "manager/core/summary.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "manager/core/console_connection.h"
#include "manager/core/criteria_description.h"
#include "manager/core/job_log_export.h"
#include "manager/core/smart_list_translator.h"
#include "manager/core/summary_html.h"
#include "manager/core/summary_template.h"

namespace qp::manager {
namespace {

std::string cellText(const CellValue& cell) {
  if (const auto* text = std::get_if<std::string>(&cell)) return *text;
  if (const auto* number = std::get_if<std::int32_t>(&cell)) return std::to_string(*number);
  if (const auto* real = std::get_if<float>(&cell)) return formatExportReal(*real);
  return "";
}

std::int64_t cellInteger(const CellValue& cell) {
  if (const auto* number = std::get_if<std::int32_t>(&cell)) return *number;
  if (const auto* real = std::get_if<float>(&cell)) {
    float value = *real;
    // NaN fails both comparisons and so gives 0, as does a value beyond 32 bits; 2.9 is cut to 2.
    if (!(value > -2147483648.0f && value < 2147483648.0f)) return 0;
    return static_cast<std::int64_t>(value);
  }
  // Text is read by its leading digits and held to 32 bits: "12 copies" gives 12.
  if (const auto* text = std::get_if<std::string>(&cell))
    return static_cast<std::int32_t>(
        std::clamp<long long>(leadingInteger(*text), std::numeric_limits<std::int32_t>::min(),
                              std::numeric_limits<std::int32_t>::max()));
  return 0;
}

}  // namespace

bool Summary::setDB(const std::filesystem::path& file) {
  // The old connection is replaced even when opening fails, so summaryFor then throws instead of
  // using the former database.
  db_ = db::Connection(file);
  if (db_.isOpen()) return true;
  std::fprintf(stderr, "Can't open database: %s\n", db_.openError().c_str());
  std::fprintf(stderr, "ERROR: FAILED TO OPEN SQLITE DB, This will break things!\n");
  return false;
}

std::vector<std::vector<CellValue>> Summary::queryDB(const std::string& sql) {
  std::vector<std::vector<CellValue>> rows;
  db::Statement statement(db_, sql);
  if (!statement.ok()) {
    reportSqlError("SQL error: %s\n", db_.isOpen() ? db_.errorMessage() : "no database");
    return rows;
  }
  while (statement.step() == db::Statement::Step::Row) {
    std::vector<CellValue> row;
    for (int column = 0; column < statement.columnCount(); ++column) {
      CellValue cell = readCell(statement, column);
      // NULL becomes empty text, which cellInteger reads as 0, so a NULL colour counts as mono.
      if (std::holds_alternative<std::monostate>(cell)) cell = std::string();
      row.push_back(std::move(cell));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The filter applies to single jobs before grouping, and 3 pages in 2 copies add 6. summaryFor
// reads the five columns by position, so their order matters.
std::string Summary::dataStatement() const {
  return "select billing_id, media, media_type, colour, SUM(page_count*copy_count) as "
         "\"page_sub_total\" from (select * from job " +
         (where_ ? where_->text() : std::string()) +
         ") group by billing_id, media, media_type, colour;";
}

// Two jobs with 3 and 1 copies give 4 documents from SUM(copy_count) and 2 jobs from count(*);
// summaryFor goes by position, not by the alias.
std::string Summary::generalStatement() const {
  return "select colour, SUM(copy_count), count(*) as \"documents_sub_total\" from (select * "
         "from job " +
         (where_ ? where_->text() : std::string()) + ") group by colour;";
}

SummaryMarkup Summary::summaryFor(const SmartList* list) {
  if (!db_.isOpen()) throw SummaryError("QPDBNotSet", "NO Database is set");
  if (!where_) throw SummaryError("QPWhereNotSet", "NO SQL Where statment is set");

  auto groups = queryDB(dataStatement());
  const std::string* name = list && list->name ? &*list->name : nullptr;
  if (groups.empty()) return {noDataPage(name), 0, 0, {}};

  SummaryFold fold;
  for (const auto& group : groups) {
    if (group.size() != 5) continue;
    fold.add(cellText(group[0]), cellText(group[1]), cellText(group[2]), cellInteger(group[3]) != 0,
             cellInteger(group[4]));
  }

  // Several groups can count as mono (colour NULL, 0 or ''): their numbers add up.
  GeneralCounts counts{fold.totalMono(), fold.totalColour()};
  for (const auto& group : queryDB(generalStatement())) {
    if (group.size() != 3) continue;
    bool colour = cellInteger(group[0]) != 0;
    (colour ? counts.documentsColour : counts.documentsMono) += cellInteger(group[1]);
    (colour ? counts.jobsColour : counts.jobsMono) += cellInteger(group[2]);
  }

  // Shared by the criteria text and the printed date, so both speak of the same moment.
  Instant now = settings_.clock.now();
  std::string description =
      list ? describeCriteria(*list, now, settings_.zone, settings_.log) : std::string();
  SummaryTemplate page = loadSummaryTemplate(settings_.templateFolder, builtInSummaryTemplate());
  std::string date = formatLocalStamp(settings_.zone, now);  // "%Y-%m-%d %H:%M:%S %z"
  // Characters 0 to 9 are the date, 11 to 18 the time, and the offset starts at 20; the page shows
  // time, date, offset.
  date = date.substr(11, 8) + " " + date.substr(0, 10) + " " + date.substr(20);

  std::vector<RowCut> cuts;
  std::string rows = dataTableRows(fold.entries(), &cuts);
  // Taken now because rows is moved away below.
  const std::size_t rowBytes = rows.size();
  std::vector<std::pair<std::size_t, std::size_t>> placed;
  SummaryMarkup markup;
  markup.html = fillTemplate(page.text,
                             {{"[summaryLogo]", page.logo.value_or("")},
                              {"[summaryGeneralTableRows]", generalTableRows(counts)},
                              {"[summaryDataTableRows]", std::move(rows)},
                              {"[querySummary]", description},
                              {"[smartListName]", list ? escapeHtml(name ? *name : "") : "Logs"},
                              {"[date]", date},
                              {"[username]", escapeHtml(settings_.userFullName)},
                              {"[hostname]", escapeHtml(settings_.hostName)}},
                             &placed);
  // The data rows are the third text put in.
  const auto isDataRows = [](const auto& text) { return text.first == 2; };
  // The index 2 follows the order of the list above, so keep them in step. The range is set only
  // when the template holds the placeholder exactly once, since one range cannot describe two
  // copies.
  if (std::count_if(placed.begin(), placed.end(), isDataRows) == 1) {
    markup.rowsBegin = std::find_if(placed.begin(), placed.end(), isDataRows)->second;
    markup.rowsEnd = markup.rowsBegin + rowBytes;
    // Cuts count from the start of the rows: at 40 with rowsBegin 1000 becomes 1040.
    for (RowCut& cut : cuts) cut.at += markup.rowsBegin;
    markup.cuts = std::move(cuts);
  }
  return markup;
}

std::string currentUserFullName() {
  // The strings in entry point into this buffer, so they are copied before it goes.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
    return "";
  // The first field of the comment is the full name.
  std::string gecos = result->pw_gecos ? result->pw_gecos : "";
  // "Full Name,Room 5" gives "Full Name"; without a comma the whole text is taken, and an empty
  // result falls back to the login name.
  std::string fullName = gecos.substr(0, gecos.find(','));
  return fullName.empty() ? std::string(result->pw_name ? result->pw_name : "") : fullName;
}

std::string currentHostName() {
  char name[256] = {};
  // One byte less than the zeroed array, so a name cut to fit still ends in a null.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace qp::manager
