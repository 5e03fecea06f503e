#include "manager/core/billing_id_data_source.h"

#include <algorithm>
#include <climits>

#include "manager/core/replacing_file.h"

namespace qp::manager {
namespace {

using std::chrono::milliseconds;

// The visible set: IDs that begin with the search text (a LIKE pattern, so "%" and "_" typed in
// the search act as wildcards), and the empty ID.
constexpr std::string_view kVisible = "FROM ids WHERE txt LIKE ?1 OR txt = ''";
// Case-insensitive, with the bytes as tie-breaker: "AB" and "ab" have one fixed place each.
constexpr std::string_view kOrder = "ORDER BY txt COLLATE NOCASE ASC, txt ASC";

std::string pattern(std::string_view search) {
  return std::string(search) + "%";
}

}  // namespace

SQLITENSComboBoxCellDataSource::SQLITENSComboBoxCellDataSource()
    : db_(milliseconds(100), milliseconds(150)) {}

bool SQLITENSComboBoxCellDataSource::setDB(const std::filesystem::path& file) {
  resetRowCache();
  return db_.open(file);
}

void SQLITENSComboBoxCellDataSource::reconnectDB() {
  db_.reconnect();
}

void SQLITENSComboBoxCellDataSource::resetRowCache() {
  cached_ = false;
  windowStart_ = 0;
  rows_.clear();
}

void SQLITENSComboBoxCellDataSource::setTableSearchString(std::string search) {
  resetRowCache();
  search_ = std::move(search);
}

std::optional<std::int64_t> SQLITENSComboBoxCellDataSource::countOf(
    std::string_view sql, std::optional<std::string_view> parameter) {
  auto statement = db_.prepare(sql, /*retry=*/true);
  if (!statement) return std::nullopt;
  if (parameter) statement->bindText(1, *parameter);
  if (statement->step() != db::Statement::Step::Row) return std::nullopt;
  return statement->columnInt(0);
}

int SQLITENSComboBoxCellDataSource::numberOfRows() {
  auto count = countOf("select count(*) " + std::string(kVisible) + ";", pattern(search_));
  return static_cast<int>(std::clamp<std::int64_t>(count.value_or(0), 0, INT_MAX));
}

std::optional<db::Statement> SQLITENSComboBoxCellDataSource::visibleRows(std::int64_t start,
                                                                         std::int64_t count) {
  auto statement = db_.prepare("SELECT id, txt " + std::string(kVisible) + " " +
                               std::string(kOrder) + " LIMIT ?2, ?3;");
  if (!statement) return std::nullopt;
  statement->bindText(1, pattern(search_)).bindInt(2, start).bindInt(3, count);
  return statement;
}

bool SQLITENSComboBoxCellDataSource::readWindowAround(std::int64_t row) {
  resetRowCache();
  cached_ = true;
  windowStart_ = row >= kWindowRows / 2 ? row - kWindowRows / 2 : 0;
  auto statement = visibleRows(windowStart_, kWindowRows);
  if (!statement) return false;
  while (statement->step() == db::Statement::Step::Row)
    rows_.emplace_back(statement->columnInt(0), statement->columnText(1));
  return true;
}

std::optional<std::int64_t> SQLITENSComboBoxCellDataSource::idAt(int row) {
  std::int64_t end = windowStart_ + static_cast<std::int64_t>(rows_.size());
  if (!cached_ || row < windowStart_ || row >= end) readWindowAround(row);
  std::int64_t index = std::int64_t{row} - windowStart_;
  if (row < 0 || index < 0 || index >= static_cast<std::int64_t>(rows_.size())) return std::nullopt;
  return rows_[static_cast<std::size_t>(index)].first;
}

std::string SQLITENSComboBoxCellDataSource::objectValue(int row) {
  if (!idAt(row)) return {};
  return rows_[static_cast<std::size_t>(row - windowStart_)].second;
}

bool SQLITENSComboBoxCellDataSource::setObjectValue(std::string_view text, int row) {
  auto id = idAt(row);
  resetRowCache();
  if (reload_) reload_();
  if (!id) return false;
  auto update = db_.prepare("UPDATE ids SET txt = ?1 WHERE id = ?2;");
  if (!update) return false;
  update->bindText(1, text).bindInt(2, *id);
  if (!update->run()) {
    reportSqlError("SQL error: %s\n", db_.connection().errorMessage());
    return false;
  }
  return db_.connection().changes() == 1;
}

std::optional<int> SQLITENSComboBoxCellDataSource::addNewIDToDB() {
  resetRowCache();
  // The empty ID may exist already; then that one is edited.
  auto insert = db_.prepare("INSERT OR IGNORE INTO ids (txt) VALUES ('');");
  if (!insert) return std::nullopt;
  if (!insert->run()) {
    reportSqlError("SQL error: %s\n", db_.connection().errorMessage());
    return std::nullopt;
  }
  std::int64_t id = 0;
  {
    auto empty = db_.prepare("SELECT id FROM ids WHERE txt = '';");
    if (!empty || empty->step() != db::Statement::Step::Row) return std::nullopt;
    id = empty->columnInt(0);
  }
  // The empty ID sorts first; should another writer have removed it meanwhile, nothing is
  // opened rather than the wrong ID.
  if (idAt(0) != id) return std::nullopt;
  return 0;
}

std::optional<std::vector<std::int64_t>> SQLITENSComboBoxCellDataSource::idsOfRows(
    std::span<const int> rows) {
  std::vector<int> sorted(rows.begin(), rows.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::vector<std::int64_t> ids;
  for (int row : sorted) {
    auto id = idAt(row);
    if (!id) return std::nullopt;
    ids.push_back(*id);
  }
  return ids;
}

bool SQLITENSComboBoxCellDataSource::removeSelectedRows(std::span<const int> rows) {
  if (rows.empty()) {
    resetRowCache();
    return false;
  }
  auto ids = idsOfRows(rows);
  resetRowCache();
  if (!ids) return false;
  return db_.inTransaction([&] {
    db::Statement remove(db_.connection(), "DELETE FROM ids WHERE id = ?1;");
    for (std::int64_t id : *ids) {
      remove.reset();
      remove.bindInt(1, id);
      if (!remove.run()) return false;
    }
    return true;
  });
}

int SQLITENSComboBoxCellDataSource::numberOfItems() {
  auto count = countOf("select count(*) from ids;");
  return static_cast<int>(std::clamp<std::int64_t>(count.value_or(0), 0, INT_MAX));
}

std::optional<std::string> SQLITENSComboBoxCellDataSource::itemAt(int index) {
  if (index < 0) return std::nullopt;
  auto statement = db_.prepare("SELECT txt FROM ids " + std::string(kOrder) + " LIMIT ?1, 1;");
  if (!statement) return std::nullopt;
  statement->bindInt(1, index);
  if (statement->step() != db::Statement::Step::Row) return std::nullopt;
  return statement->columnText(0);
}

std::optional<int> SQLITENSComboBoxCellDataSource::indexOfItem(std::string_view text) {
  auto exists = countOf("SELECT COUNT(*) FROM ids WHERE txt = ?1;", text);
  if (!exists || *exists == 0) return std::nullopt;
  // The IDs that stand before it in the combo box's order.
  auto before = countOf(
      "SELECT COUNT(*) FROM ids WHERE txt < ?1 COLLATE NOCASE OR (txt = ?1 COLLATE NOCASE AND "
      "txt < ?1);",
      text);
  if (!before) return std::nullopt;
  return static_cast<int>(std::clamp<std::int64_t>(*before, 0, INT_MAX));
}

std::optional<std::string> SQLITENSComboBoxCellDataSource::completedString(std::string_view typed) {
  if (typed.empty()) return std::nullopt;
  auto statement =
      db_.prepare("SELECT txt FROM ids WHERE txt LIKE ?1 " + std::string(kOrder) + " LIMIT 1;");
  if (!statement) return std::string(typed);
  statement->bindText(1, pattern(typed));
  if (statement->step() != db::Statement::Step::Row) return std::string(typed);
  return statement->columnText(0);
}

bool SQLITENSComboBoxCellDataSource::writeToFile(const std::filesystem::path& file,
                                                 std::span<const int> rows) {
  std::vector<int> sorted(rows.begin(), rows.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  if (file.empty() || sorted.empty() || sorted.front() < 0) return false;
  auto statement = visibleRows(sorted.front(), sorted.back() - sorted.front() + 1);
  if (!statement) return false;
  std::string text;
  std::size_t next = 0;
  for (std::int64_t row = sorted.front(); next < sorted.size(); ++row) {
    if (statement->step() != db::Statement::Step::Row) return false;
    if (row != sorted[next]) continue;
    if (next++) text += '\n';
    text += statement->columnText(1);
  }
  ReplacingFile out(file);
  out.write(text);
  return out.commit();
}

void SQLITENSComboBoxCellDataSource::didFinishImportingIDs() {
  resetRowCache();
  if (reload_) reload_();
}

bool acceptsDroppedFiles(std::span<const std::filesystem::path> files) {
  return !files.empty() && std::all_of(files.begin(), files.end(),
                                       [](const auto& file) { return file.extension() == ".txt"; });
}

}  // namespace qp::manager
