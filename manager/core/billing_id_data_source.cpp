/*
 * Serves a list and a combo box from two kept copies of the ids table, one filtered by the search
 * text and holding row ids, the other holding texts alone. Counting checks a copy against the
 * file; the row getters use it as it stands, so a row number keeps its meaning until the next
 * count or reset. Edits and removals turn row numbers into database ids before dropping the
 * copies, then act on those ids. A write that SQLite refuses as it runs goes to standard error and
 * to the installed handler.
 */
#include "manager/core/billing_id_data_source.h"

#include <algorithm>
#include <climits>

#include "manager/core/billing_id_import.h"
#include "manager/core/replacing_file.h"
#include "manager/core/type_ahead.h"

namespace qp::manager {
namespace {

using std::chrono::milliseconds;

// The visible set: IDs that begin with the search text (a LIKE pattern, so "%" and "_" typed in
// the search act as wildcards), and the empty ID.
constexpr std::string_view kVisible = "FROM ids WHERE txt LIKE ?1 OR txt = ''";
// Case-insensitive, with the bytes as tie-breaker: "AB" and "ab" have one fixed place each.
constexpr std::string_view kOrder = "ORDER BY txt COLLATE NOCASE ASC, txt ASC";

// "AB" gives "AB%"; an empty search gives "%", which matches any text.
std::string pattern(std::string_view search) {
  return std::string(search) + "%";
}

}  // namespace

SQLITENSComboBoxCellDataSource::SQLITENSComboBoxCellDataSource()
    : db_(milliseconds(100), milliseconds(150)) {}

bool SQLITENSComboBoxCellDataSource::setDB(const std::filesystem::path& file) {
  // The kept rows belong to the previous file, so they go even if the new one fails to open.
  resetRowCache();
  return db_.open(file);
}

void SQLITENSComboBoxCellDataSource::reconnectDB() {
  db_.reconnect();
}

void SQLITENSComboBoxCellDataSource::resetRowCache() {
  visible_.forget();
  all_.forget();
}

void SQLITENSComboBoxCellDataSource::writeFailed(const std::string& what,
                                                 const std::string& reason) {
  if (writeFailed_) writeFailed_(what, reason);
}

void SQLITENSComboBoxCellDataSource::setTableSearchString(std::string search) {
  // Only the list depends on the search text; the combo box's copy stays valid.
  visible_.forget();
  search_ = std::move(search);
}

// Nothing means that the query failed, which a caller can tell from a count of 0.
std::optional<std::int64_t> SQLITENSComboBoxCellDataSource::countOf(
    std::string_view sql, std::optional<std::string_view> parameter) {
  auto statement = db_.prepare(sql, /*retry=*/true);
  if (!statement) return std::nullopt;
  if (parameter) statement->bindText(1, *parameter);
  if (statement->step() != db::Statement::Step::Row) return std::nullopt;
  return statement->columnInt(0);
}

void SQLITENSComboBoxCellDataSource::readList(db::KeptList& list, bool visible) {
  // Forgotten first, so that a failed prepare leaves no rows of an earlier search behind. That
  // prepare is not retried here, but it reconnects, so the next read starts on a new connection.
  list.forget();
  auto statement =
      visible
          ? db_.prepare("SELECT txt, id " + std::string(kVisible) + " " + std::string(kOrder) + ";")
          : db_.prepare("SELECT txt FROM ids " + std::string(kOrder) + ";");
  if (!statement) return;
  if (visible) statement->bindText(1, pattern(search_));
  // Texts come from column 0. Only the visible query selects an id, in column 1; -1 stands for no
  // key column, so idAt() must never be served from all_.
  if (!list.read(db_.connection(), *statement, 0, visible ? 1 : -1))
    reportSqlError("SQL error: %s\n", db_.connection().errorMessage());
}

db::KeptList& SQLITENSComboBoxCellDataSource::currentList(db::KeptList& list, bool visible) {
  if (!list.current(db_.connection())) readList(list, visible);
  return list;
}

db::KeptList& SQLITENSComboBoxCellDataSource::visibleList() {
  if (!visible_.kept()) readList(visible_, true);
  return visible_;
}

db::KeptList& SQLITENSComboBoxCellDataSource::allIds() {
  if (!all_.kept()) readList(all_, false);
  return all_;
}

int SQLITENSComboBoxCellDataSource::numberOfRows() {
  if (!db_.isOpen()) return 0;
  const std::size_t rows = currentList(visible_, true).size();
  return static_cast<int>(std::min<std::size_t>(rows, INT_MAX));
}

std::optional<std::int64_t> SQLITENSComboBoxCellDataSource::idAt(int row) {
  if (row < 0 || !db_.isOpen()) return std::nullopt;
  const db::KeptList& list = visibleList();
  if (static_cast<std::size_t>(row) >= list.size()) return std::nullopt;
  return list.key(static_cast<std::size_t>(row));
}

std::optional<int> SQLITENSComboBoxCellDataSource::firstRowStartingWith(std::string_view typed) {
  if (!db_.isOpen()) return std::nullopt;
  const db::KeptList& list = visibleList();
  // The list's order ignores the case of ASCII letters, so the IDs that begin with the typed
  // text in any case stand together.
  const auto row = manager::firstRowStartingWith(
      {static_cast<std::int64_t>(list.size()), true,
       [&list](std::int64_t position, std::string_view prefix) -> std::optional<PrefixOrder> {
         return noCasePrefixOrder(list.text(static_cast<std::size_t>(position)), prefix);
       }},
      typed);
  if (!row || *row > INT_MAX) return std::nullopt;
  return static_cast<int>(*row);
}

std::string SQLITENSComboBoxCellDataSource::objectValue(int row) {
  // idAt() has read the list if none was kept and has checked the range, so visible_ can be
  // indexed directly.
  if (!idAt(row)) return {};
  return std::string(visible_.text(static_cast<std::size_t>(row)));
}

bool SQLITENSComboBoxCellDataSource::setObjectValue(std::string_view text, int row) {
  // Looked up before the reset: the row refers to the list the user saw, and a list read afresh
  // may hold another ID there.
  auto id = idAt(row);
  resetRowCache();
  if (reload_) reload_();
  if (!id) return false;
  auto update = db_.prepare("UPDATE ids SET txt = ?1 WHERE id = ?2;");
  if (!update) return false;
  update->bindText(1, text).bindInt(2, *id);
  if (!update->run()) {
    const std::string reason = db_.connection().errorMessage();
    reportSqlError("SQL error: %s\n", reason);
    writeFailed("Couldn't change the billing ID", reason);
    return false;
  }
  // An id deleted meanwhile matches no row: the statement succeeds with 0 changes, and the result
  // is false without a call to the handler.
  return db_.connection().changes() == 1;
}

std::optional<int> SQLITENSComboBoxCellDataSource::addNewIDToDB() {
  resetRowCache();
  // The empty ID may exist already; then that one is edited.
  auto insert = db_.prepare("INSERT OR IGNORE INTO ids (txt) VALUES ('');");
  if (!insert) return std::nullopt;
  if (!insert->run()) {
    const std::string reason = db_.connection().errorMessage();
    reportSqlError("SQL error: %s\n", reason);
    writeFailed("Couldn't add a billing ID", reason);
    return std::nullopt;
  }
  // The insert succeeds whether it added a row or ignored a duplicate, so the id is looked up
  // instead of being taken from the insert.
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

// Sorts the rows and drops repeats, so {3, 1, 3} gives the ids of rows 1 and 3. One row outside
// the list voids the whole selection, so that no caller acts on part of it.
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
  const bool removed = db_.inTransaction([&] {
    // Built directly, not through db_.prepare(), whose reconnect on failure would close the
    // connection that holds the open transaction.
    db::Statement remove(db_.connection(), "DELETE FROM ids WHERE id = ?1;");
    for (std::int64_t id : *ids) {
      remove.reset();
      remove.bindInt(1, id);
      // An ID that is already gone deletes nothing yet counts as success; a statement that fails
      // undoes the earlier deletions too.
      if (!remove.run()) return false;
    }
    return true;
  });
  if (!removed) writeFailed("Couldn't remove the billing IDs", db_.transactionError());
  return removed;
}

int SQLITENSComboBoxCellDataSource::numberOfItems() {
  if (!db_.isOpen()) return 0;
  const std::size_t items = currentList(all_, false).size();
  return static_cast<int>(std::min<std::size_t>(items, INT_MAX));
}

std::optional<std::string> SQLITENSComboBoxCellDataSource::itemAt(int index) {
  if (index < 0 || !db_.isOpen()) return std::nullopt;
  const db::KeptList& list = allIds();
  if (static_cast<std::size_t>(index) >= list.size()) return std::nullopt;
  return std::string(list.text(static_cast<std::size_t>(index)));
}

// Computes the position by counting, without reading the list. With "", "AB", "ab" and "b" stored,
// "ab" has "" before it by the first condition and "AB" by the tie-breaker, so its index is 2.
// Both conditions must match kOrder, or the index would point at another item.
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

// Returns the first match in list order, which may differ from the typed text in case. Without a
// match, or when the query fails, the typed text comes back unchanged; only empty input gives
// nothing.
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
                                                 std::span<const int> rows, std::size_t* leftOut) {
  std::vector<int> sorted(rows.begin(), rows.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // The rows are in ascending order, so testing the first one rules out negatives before the casts
  // to size_t below.
  if (file.empty() || sorted.empty() || sorted.front() < 0) return false;
  const db::KeptList& list = visibleList();
  std::string text;
  bool first = true;
  std::size_t unfit = 0;
  for (int row : sorted) {
    if (static_cast<std::size_t>(row) >= list.size()) return false;
    const std::string_view id = list.text(static_cast<std::size_t>(row));
    if (!fitsOnALine(id)) {
      ++unfit;
      continue;
    }
    // A flag, not a test for empty text: the empty ID is a line too, so "" followed by "A" must
    // give "\nA".
    if (!first) text += '\n';
    first = false;
    text += id;
  }
  if (leftOut) *leftOut = unfit;
  ReplacingFile out(file);
  out.write(text);
  return out.commit();
}

void SQLITENSComboBoxCellDataSource::didFinishImportingIDs() {
  resetRowCache();
  if (reload_) reload_();
}

// An empty drop needs its own test, since all_of is true for no elements. The comparison is
// case-sensitive, so "a.TXT" is refused, as is a file named just ".txt", which has no extension to
// std::filesystem.
bool acceptsDroppedFiles(std::span<const std::filesystem::path> files) {
  return !files.empty() && std::all_of(files.begin(), files.end(),
                                       [](const auto& file) { return file.extension() == ".txt"; });
}

}  // namespace qp::manager
