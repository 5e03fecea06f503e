// The billing IDs of the open database as the console's list and combo box see them: the IDs
// that begin with the search text, plus the empty ID, in case-insensitive order (ties broken by
// the bytes, so "AB" always stands before "ab"), read 600 at a time. Each cached row keeps its
// id, so that an edit or a deletion acts on the ID the user saw even when an import or the sync
// server changed the list meanwhile. Every value is bound as a parameter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/system_log.h"
#include "manager/core/console_connection.h"

namespace qp::manager {

class SQLITENSComboBoxCellDataSource {
 public:
  static constexpr std::int64_t kWindowRows = 600;

  SQLITENSComboBoxCellDataSource();

  bool setDB(const std::filesystem::path& file);
  void reconnectDB();
  const std::filesystem::path& dbPath() const { return db_.path(); }
  void resetRowCache();
  void setReloadHandler(std::function<void()> handler) { reload_ = std::move(handler); }

  void setTableSearchString(std::string search);
  const std::string& tableSearchString() const { return search_; }

  // The list.
  int numberOfRows();
  std::string objectValue(int row);  // "" outside the visible set
  std::optional<std::int64_t> idAt(int row);
  // Renames the ID at `row`; false when it is gone or the new text is taken.
  bool setObjectValue(std::string_view text, int row);
  // Adds the empty ID unless it exists. The row to edit: 0, where the empty ID always stands;
  // nothing when it could not be added (the database is locked or read-only), so that no other
  // ID is opened in its place.
  std::optional<int> addNewIDToDB();
  // Deletes the IDs at the selected rows in one transaction; false when nothing is selected or
  // the deletion fails (then nothing is deleted).
  bool removeSelectedRows(std::span<const int> rows);

  // The combo box: every ID, whatever the search text.
  int numberOfItems();
  std::optional<std::string> itemAt(int index);
  std::optional<int> indexOfItem(std::string_view text);  // nothing: not an ID
  std::optional<std::string> completedString(std::string_view typed);

  // Writes the given rows of the visible set, one per line, LF between them and none after
  // the last. The target is replaced only once the whole file is written.
  bool writeToFile(const std::filesystem::path& file, std::span<const int> rows);

  // The end of an import (on the list's thread): the list reads the IDs again.
  void didFinishImportingIDs();

 private:
  bool readWindowAround(std::int64_t row);
  std::optional<std::vector<std::int64_t>> idsOfRows(std::span<const int> rows);
  std::optional<db::Statement> visibleRows(std::int64_t start, std::int64_t count);
  std::optional<std::int64_t> countOf(std::string_view sql,
                                      std::optional<std::string_view> parameter = std::nullopt);

  ConsoleConnection db_;
  std::string search_;
  std::function<void()> reload_;
  bool cached_ = false;
  std::int64_t windowStart_ = 0;
  std::vector<std::pair<std::int64_t, std::string>> rows_;
};

// Only text files are taken: every dropped name must end in ".txt" exactly.
bool acceptsDroppedFiles(std::span<const std::filesystem::path> files);

}  // namespace qp::manager
