// The job log as the console's job table pages through it: the rows of `job` that pass the
// selected smart list's clause, in the table's sort order, read 600 at a time around the row the
// table asks for. Each cached row keeps its job's id, so that deleting acts on the jobs the user
// saw even when another writer has inserted rows since.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/system_log.h"
#include "manager/core/cell_value.h"
#include "manager/core/console_connection.h"
#include "manager/core/filter_clause.h"
#include "manager/core/job_list_order.h"
#include "manager/core/job_log_export.h"
#include "manager/core/local_time.h"
#include "manager/core/order_clause.h"

namespace qp::manager {

class JobTableDataSource {
 public:
  static constexpr std::int64_t kWindowRows = 600;
  static constexpr std::int64_t kRowsBeforeRequested = 300;
  // A window this close to either end of the whole log, in an order that an index gives, is
  // read by OFFSET: stepping over that many rows costs less than listing the whole log, which
  // waits until a window lies further in.
  static constexpr std::int64_t kOffsetReach = 12000;

  JobTableDataSource(const Clock& clock, const TimeZone& zone, SystemLog& log);

  bool setDB(const std::filesystem::path& file);
  void reconnectDB();

  // The table's column identifiers in their current order: job columns or "page_sub_total".
  // Anything else is refused and nothing changes. Reordering drops the cache.
  bool setColumns(std::span<const std::string> identifiers);
  const std::vector<std::string_view>& columns() const { return columns_; }

  // Called whenever the number of rows may have changed and the table should reload.
  void setReloadHandler(std::function<void()> handler) { reload_ = std::move(handler); }
  // Told of a deletion that the file refused (locked, read-only).
  void setWriteFailedHandler(WriteFailedHandler handler) { writeFailed_ = std::move(handler); }

  void setTableSearchString(FilterClause clause);
  const FilterClause& tableSearchString() const { return filter_; }
  void setSortString(OrderClause clause);
  void sortDescriptorsDidChange(std::span<const SortDescriptor> descriptors);

  int numberOfRows();
  // The cell of `column` (index into columns()) at `row`; the time stamp as a display text.
  CellValue objectValue(int column, int row);
  // The id of the job shown at `row`, read with its window.
  std::optional<std::int64_t> jobId(int row);
  // Type-ahead: the first row, in the list's order, whose text in the first sort column begins
  // with `typed` (ASCII letters in either case). Found by binary searches over the list's
  // ordering, so only when the list is sorted by a text column that it shows as stored (not by
  // number or time) and listed; nothing otherwise, or when no row begins so.
  std::optional<int> firstRowStartingWith(std::string_view typed);

  // Deletes the jobs at the selected rows once `confirm` agrees. False when nothing is
  // selected, the user declines or the deletion fails (then nothing is deleted).
  bool removeSelectedRows(std::span<const int> rows, const std::function<bool()>& confirm);
  bool deleteJobs(std::span<const std::int64_t> ids);

  // Export as CSV or Tab text (the delimiter "," or a tab).
  void setExportDelimiter(std::string delimiter) { delimiter_ = std::move(delimiter); }
  const std::string& exportDelimiter() const { return delimiter_; }
  // Writes the header and the given rows; false when there is no row, a row cannot be read or
  // the file cannot be written. The target is replaced only when the whole file is written.
  bool writeToFile(const std::filesystem::path& file, std::span<const int> rows);
  // The same export for a connection of its own (writeJobLog, BackgroundExport).
  JobLogExportRequest exportRequest(std::span<const int> rows) const;
  const TimeZone& zone() const { return zone_; }
  SystemLog& log() const { return log_; }

  // Statement texts, composed from the clauses and the column list.
  std::string countStatement() const;
  std::string pageStatement(std::string_view selected, std::int64_t start, std::int64_t count,
                            bool backwards = false) const;
  // The ids of the listed jobs in list order, as the temporary ordering is filled from them.
  std::string listedJobs() const;
  // Every job with its `page_sub_total`, the row source of a window.
  static std::string jobRows();
  // The cached window: [first, end).
  std::int64_t windowStart() const { return windowStart_; }
  std::int64_t windowEnd() const { return windowStart_ + static_cast<std::int64_t>(rows_.size()); }

 private:
  struct Row {
    std::int64_t id;
    std::vector<CellValue> cells;
  };

  void dropCache();
  void reloadTable();
  bool readWindowAround(std::int64_t row);
  std::optional<db::Statement> windowStatement(std::int64_t rowCount, bool& backwards);
  std::string selectedColumns() const;
  void forgetOrder();
  // Whether SQLite walks an index for the order of the whole log rather than sorting it.
  bool orderFromAnIndex();
  bool readsByOffset(std::int64_t rowCount);
  std::optional<std::vector<std::int64_t>> idsOfRows(std::span<const int> rows);

  const Clock& clock_;
  const TimeZone& zone_;
  SystemLog& log_;
  ConsoleConnection db_;
  std::vector<std::string_view> columns_;
  FilterClause filter_ = FilterClause::allJobs();
  OrderClause order_;
  std::string delimiter_ = ",";
  std::function<void()> reload_;
  WriteFailedHandler writeFailed_;
  std::optional<std::int64_t> rowCount_;  // as numberOfRows last told the table
  JobListOrder listOrder_;
  std::optional<bool> orderFromAnIndex_;  // asked once per list and order
  bool cached_ = false;
  std::int64_t windowStart_ = 0;
  std::vector<Row> rows_;
};

// "SELECT <selected> FROM (select *, <page_sub_total> from job <filter> <order> LIMIT start,
// count);", the order reversed with `backwards`.
std::string composePageStatement(std::string_view selected, const FilterClause& filter,
                                 const OrderClause& order, std::int64_t start, std::int64_t count,
                                 bool backwards = false);

// How the job table shows a stored time stamp: "Today\t\t%H:%M:%S" from local midnight today on
// (later days too), "Yesterday\t%H:%M:%S" from midnight yesterday, else "%Y-%m-%d\t%H:%M:%S";
// the null value for a text that is not a time stamp or whose local year has no four places.
CellValue timeStampDisplay(std::string_view stored, CachedZone& zone, Instant todayStart,
                           Instant yesterdayStart);

}  // namespace qp::manager
