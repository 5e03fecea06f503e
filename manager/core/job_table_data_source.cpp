#include "manager/core/job_table_data_source.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "manager/core/job_columns.h"
#include "manager/core/type_ahead.h"

namespace qp::manager {
namespace {

using std::chrono::milliseconds;

}  // namespace

CellValue timeStampDisplay(std::string_view stored, CachedZone& zone, Instant todayStart,
                           Instant yesterdayStart) {
  auto instant = parseStamp(stored);
  if (!instant) return std::monostate{};
  CivilTime local = zone.toLocal(*instant);
  if (!hasFourDigitYear(local)) return std::monostate{};
  std::string text;
  if (*instant >= todayStart) {
    text = "Today\t\t";
  } else if (*instant >= yesterdayStart) {
    text = "Yesterday\t";
  } else {
    appendCivil(text, local, /*withOffset=*/false);
    text.resize(10);
    text += '\t';
  }
  appendTwoDigits(text, local.hour);
  text += ':';
  appendTwoDigits(text, local.minute);
  text += ':';
  appendTwoDigits(text, local.second);
  return text;
}

JobTableDataSource::JobTableDataSource(const Clock& clock, const TimeZone& zone, SystemLog& log)
    : clock_(clock), zone_(zone), log_(log), db_(milliseconds(25), milliseconds(50)) {}

bool JobTableDataSource::setDB(const std::filesystem::path& file) {
  forgetOrder();
  rowCount_.reset();
  return db_.open(file);
}

void JobTableDataSource::reconnectDB() {
  db_.reconnect();
}

bool JobTableDataSource::setColumns(std::span<const std::string> identifiers) {
  std::vector<std::string_view> columns;
  for (const std::string& identifier : identifiers) {
    auto column = jobTableColumn(identifier);
    if (!column) return false;
    columns.push_back(*column);
  }
  columns_ = std::move(columns);
  dropCache();
  return true;
}

void JobTableDataSource::dropCache() {
  cached_ = false;
  rows_.clear();
  windowStart_ = 0;
}

void JobTableDataSource::forgetOrder() {
  listOrder_.forget();
  orderFromAnIndex_.reset();
  dropCache();
}

bool JobTableDataSource::orderFromAnIndex() {
  if (!orderFromAnIndex_) {
    // An order that no index gives is a sort of the whole list for every window, the first
    // one included: then listing it costs hardly more than one window. A smart list's clause
    // makes an offset step over every row it passes by, however few match; such a list is
    // listed at once too, which costs about what counting it does.
    auto plan = db_.prepare("EXPLAIN QUERY PLAN " + listedJobs());
    bool sorts = !plan || !filter_.text().empty();
    while (plan && plan->step() == db::Statement::Step::Row)
      sorts =
          sorts || plan->columnText(3).find("USE TEMP B-TREE FOR ORDER BY") != std::string::npos;
    orderFromAnIndex_ = !sorts;
  }
  return *orderFromAnIndex_;
}

bool JobTableDataSource::readsByOffset(std::int64_t rowCount) {
  if (!orderFromAnIndex()) return false;
  if (windowStart_ < kOffsetReach) return true;
  // The end is reached backwards, which needs an order to reverse.
  return !order_.empty() && rowCount > 0 && rowCount - windowStart_ < kOffsetReach;
}

void JobTableDataSource::reloadTable() {
  if (reload_) reload_();
}

void JobTableDataSource::setTableSearchString(FilterClause clause) {
  forgetOrder();
  rowCount_.reset();
  filter_ = std::move(clause);
  reloadTable();
}

void JobTableDataSource::setSortString(OrderClause clause) {
  forgetOrder();
  order_ = std::move(clause);
  reloadTable();
}

void JobTableDataSource::sortDescriptorsDidChange(std::span<const SortDescriptor> descriptors) {
  setSortString(OrderClause::decodeSortDescriptors(descriptors));
}

std::string JobTableDataSource::countStatement() const {
  return "select count(*) from job " + filter_.text() + ";";
}

std::string JobTableDataSource::selectedColumns() const {
  std::string selected = "id";
  for (std::string_view column : columns_) {
    selected += ", ";
    selected += column;
  }
  return selected;
}

std::string composePageStatement(std::string_view selected, const FilterClause& filter,
                                 const OrderClause& order, std::int64_t start, std::int64_t count,
                                 bool backwards) {
  return "SELECT " + std::string(selected) +
         " FROM (select *, (page_count * copy_count) as \"page_sub_total\" from job " +
         filter.text() + " " + (backwards ? order.reversedText() : order.text()) + " LIMIT " +
         std::to_string(start) + ", " + std::to_string(count) + ");";
}

std::string JobTableDataSource::pageStatement(std::string_view selected, std::int64_t start,
                                              std::int64_t count, bool backwards) const {
  return composePageStatement(selected, filter_, order_, start, count, backwards);
}

std::string JobTableDataSource::jobRows() {
  return "select *, (page_count * copy_count) as \"page_sub_total\" from job";
}

std::string JobTableDataSource::listedJobs() const {
  // Without a sort order the list is in the order SQLite scans the filtered rows. The inner
  // query must then be run as the windows by offset run it: an OFFSET keeps SQLite from
  // flattening it into the outer query, which would scan another index (the time stamp's
  // covering index) in another order. A sort order ends with the id, so any plan gives the
  // same list.
  if (order_.empty())
    return "SELECT id FROM (" + jobRows() + " " + filter_.text() + " LIMIT -1 OFFSET 0);";
  return "SELECT id FROM (" + jobRows() + " " + filter_.text() + " " + order_.text() + ");";
}

int JobTableDataSource::numberOfRows() {
  rowCount_.reset();
  // Each count takes the list anew, unless nothing has changed since it was listed: rows that
  // the agent or the sync server wrote meanwhile appear when the table reloads, as before. A
  // list sorted by an index is only counted here and listed once a window lies far from its
  // ends; one that SQLite must sort is listed at once.
  if (!listOrder_.current(db_)) {
    dropCache();
    listOrder_.forget();
    if (!orderFromAnIndex()) listOrder_.build(db_, listedJobs());
  }
  if (listOrder_.built()) {
    rowCount_ = listOrder_.rows();
    return static_cast<int>(std::clamp<std::int64_t>(*rowCount_, 0, INT_MAX));
  }
  auto statement = db_.prepare(countStatement(), /*retry=*/true);
  if (!statement || statement->step() != db::Statement::Step::Row) return 0;
  rowCount_ = statement->columnInt(0);
  return static_cast<int>(std::clamp<std::int64_t>(*rowCount_, 0, INT_MAX));
}

std::optional<db::Statement> JobTableDataSource::windowStatement(std::int64_t rowCount,
                                                                 bool& backwards) {
  backwards = false;
  if (!listOrder_.built() && !readsByOffset(rowCount)) listOrder_.build(db_, listedJobs());
  if (listOrder_.built()) {
    std::string columns;
    for (std::string_view column : columns_) {
      columns += columns.empty() ? "j." : ", j.";
      columns += column;
    }
    auto statement = db_.prepare(JobListOrder::windowStatement(columns, jobRows()));
    if (!statement) {
      listOrder_.forget();  // the connection was opened afresh, without its temporary tables
      return std::nullopt;
    }
    statement->bindInt(1, windowStart_).bindInt(2, windowStart_ + kWindowRows);
    return statement;
  }
  // Near the ends of a list sorted by an index, or without the ordering (its temporary table
  // could not be made), windows are read by offset. SQLite reaches an offset by stepping over every
  // row before it, so a window in the back half of a sorted result is read from the end instead, in
  // the reversed order, and turned around: the rows are the same, since the id makes the order
  // total. The count is the one the table was given, so the table's row numbers keep their meaning.
  backwards =
      !order_.empty() && rowCount > 0 && windowStart_ > rowCount / 2 && windowStart_ < rowCount;
  std::int64_t rows = backwards ? std::min(kWindowRows, rowCount - windowStart_) : kWindowRows;
  std::int64_t offset = backwards ? rowCount - windowStart_ - rows : windowStart_;
  return db_.prepare(pageStatement(selectedColumns(), offset, rows, backwards));
}

bool JobTableDataSource::readWindowAround(std::int64_t row) {
  dropCache();
  cached_ = true;
  windowStart_ = row >= kRowsBeforeRequested ? row - kRowsBeforeRequested : 0;
  bool backwards = false;
  auto statement = windowStatement(rowCount_.value_or(-1), backwards);
  if (!statement) return false;
  // Today's and yesterday's midnights as the window is read.
  LocalCalendar calendar(zone_);
  Instant now = clock_.now();
  Instant todayStart = calendar.dayStart(now), yesterdayStart = calendar.dayStart(now, -1);
  CachedZone zone(zone_);
  while (statement->step() == db::Statement::Step::Row) {
    Row cached{statement->columnInt(0), {}};
    cached.cells.reserve(columns_.size());
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      int column = static_cast<int>(i + 1);
      CellValue cell =
          columns_[i] == kJobTimeStamp && statement->columnType(column) == db::Statement::Type::Text
              ? timeStampDisplay(statement->columnTextView(column), zone, todayStart,
                                 yesterdayStart)
              : readCell(*statement, column);
      cached.cells.push_back(std::move(cell));
    }
    rows_.push_back(std::move(cached));
  }
  if (backwards) std::reverse(rows_.begin(), rows_.end());
  return true;
}

CellValue JobTableDataSource::objectValue(int column, int row) {
  if (!cached_ || row < windowStart_ || row >= windowEnd()) readWindowAround(row);
  std::int64_t index = std::int64_t{row} - windowStart_;
  if (row < 0 || index < 0 || index >= static_cast<std::int64_t>(rows_.size()) || column < 0 ||
      static_cast<std::size_t>(column) >= columns_.size()) {
    log_.error("Error while performing objectValueForTableColumn:row: (row " + std::to_string(row) +
               ", column " + std::to_string(column) + " not in the window)");
    return std::string();
  }
  return rows_[static_cast<std::size_t>(index)].cells[static_cast<std::size_t>(column)];
}

std::optional<std::int64_t> JobTableDataSource::jobId(int row) {
  if (!cached_ || row < windowStart_ || row >= windowEnd()) readWindowAround(row);
  std::int64_t index = std::int64_t{row} - windowStart_;
  if (row < 0 || index < 0 || index >= static_cast<std::int64_t>(rows_.size())) return std::nullopt;
  return rows_[static_cast<std::size_t>(index)].id;
}

std::optional<int> JobTableDataSource::firstRowStartingWith(std::string_view typed) {
  const auto key = order_.firstKey();
  if (!key || !isStoredTextColumn(key->first) || !listOrder_.built()) return std::nullopt;
  auto value = db_.prepare(JobListOrder::valueStatement(key->first));
  if (!value) {
    listOrder_.forget();  // the connection was opened afresh, without its temporary tables
    return std::nullopt;
  }
  // SQLite's order of storage classes: null, then numbers, then text, then blobs.
  const PrefixProbe probe = [&](std::int64_t position,
                                std::string_view prefix) -> std::optional<PrefixOrder> {
    value->reset();
    value->bindInt(1, position + 1);
    if (value->step() != db::Statement::Step::Row) return std::nullopt;
    const std::string type = value->columnText(0);
    if (type == "text") return bytePrefixOrder(value->columnTextView(1), prefix);
    return type == "blob" ? PrefixOrder::Above : PrefixOrder::Below;
  };
  const auto row = manager::firstRowStartingWith({listOrder_.rows(), key->second, probe}, typed);
  if (!row || *row > INT_MAX) return std::nullopt;
  return static_cast<int>(*row);
}

std::optional<std::vector<std::int64_t>> JobTableDataSource::idsOfRows(std::span<const int> rows) {
  std::vector<int> sorted(rows.begin(), rows.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<std::int64_t> ids;
  ids.reserve(sorted.size());
  // Rows the table has shown come from the cache; rows it never read (a long range selection)
  // are read now, one statement for each run of neighbouring rows.
  for (std::size_t i = 0; i < sorted.size();) {
    int row = sorted[i];
    if (row < 0) return std::nullopt;
    if (cached_ && row >= windowStart_ && row < windowEnd()) {
      ids.push_back(rows_[static_cast<std::size_t>(row - windowStart_)].id);
      ++i;
      continue;
    }
    std::size_t runEnd = i + 1;
    while (runEnd < sorted.size() && sorted[runEnd] == sorted[runEnd - 1] + 1 &&
           !(cached_ && sorted[runEnd] >= windowStart_ && sorted[runEnd] < windowEnd()))
      ++runEnd;
    const auto count = static_cast<std::int64_t>(runEnd - i);
    // By position in the list the table shows, or else by offset in the list as it is now.
    auto statement = listOrder_.built() ? db_.prepare(JobListOrder::idStatement())
                                        : db_.prepare(pageStatement("id", row, count));
    if (!statement) return std::nullopt;
    if (listOrder_.built()) statement->bindInt(1, row).bindInt(2, row + count);
    for (; i < runEnd; ++i) {
      if (statement->step() != db::Statement::Step::Row) return std::nullopt;
      ids.push_back(statement->columnInt(0));
    }
  }
  return ids;
}

bool JobTableDataSource::removeSelectedRows(std::span<const int> rows,
                                            const std::function<bool()>& confirm) {
  if (rows.empty() || !confirm()) return false;
  auto ids = idsOfRows(rows);
  bool deleted = ids && deleteJobs(*ids);
  if (!ids) {
    dropCache();
    reloadTable();
  }
  return deleted;
}

bool JobTableDataSource::deleteJobs(std::span<const std::int64_t> ids) {
  rowCount_.reset();
  listOrder_.forget();
  bool deleted = db_.inTransaction([&] {
    db::Statement remove(db_.connection(), "DELETE FROM job WHERE id = ?1;");
    for (std::int64_t id : ids) {
      remove.reset();
      remove.bindInt(1, id);
      if (!remove.run()) return false;
    }
    return true;
  });
  if (!deleted && writeFailed_) writeFailed_("Couldn't delete the jobs", db_.transactionError());
  dropCache();
  reloadTable();
  return deleted;
}

}  // namespace qp::manager
