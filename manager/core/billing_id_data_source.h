// The billing IDs of the open database as the console's list and combo box see them: the IDs
// that begin with the search text, plus the empty ID, in case-insensitive order (ties broken by
// the bytes, so "AB" always stands before "ab"). Each list is read whole with one statement and
// kept until something is committed to the file (a site's list may hold 100,000 IDs: reading it
// by rows sorted the whole table again for each row asked for). The list keeps each row's id, so
// that an edit or a deletion acts on the ID the user saw even when an import or the sync server
// changed the file meanwhile; the list is read again when the view counts its rows. Every value
// is bound as a parameter.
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

#include "common/database/kept_list.h"
#include "common/system_log.h"
#include "manager/core/console_connection.h"

namespace qp::manager {

class SQLITENSComboBoxCellDataSource {
 public:
  SQLITENSComboBoxCellDataSource();

  bool setDB(const std::filesystem::path& file);
  void reconnectDB();
  const std::filesystem::path& dbPath() const { return db_.path(); }
  void resetRowCache();
  void setReloadHandler(std::function<void()> handler) { reload_ = std::move(handler); }
  // Told of every edit, new ID and removal that the file refused (locked, read-only, a text
  // another ID has).
  void setWriteFailedHandler(WriteFailedHandler handler) { writeFailed_ = std::move(handler); }

  void setTableSearchString(std::string search);
  const std::string& tableSearchString() const { return search_; }

  // The list. Counting reads it again when the file has changed; the rows are those counted.
  int numberOfRows();
  std::string objectValue(int row);  // "" outside the visible set
  std::optional<std::int64_t> idAt(int row);
  // Type-ahead: the first row of the list that begins with `typed` (ASCII letters in either
  // case), found by binary search in the list as counted.
  std::optional<int> firstRowStartingWith(std::string_view typed);
  // Renames the ID at `row`; false when it is gone or the new text is taken.
  bool setObjectValue(std::string_view text, int row);
  // Adds the empty ID unless it exists. The row to edit: 0, where the empty ID always stands;
  // nothing when it could not be added (the database is locked or read-only), so that no other
  // ID is opened in its place.
  std::optional<int> addNewIDToDB();
  // Deletes the IDs at the selected rows in one transaction; false when nothing is selected or
  // the deletion fails (then nothing is deleted).
  bool removeSelectedRows(std::span<const int> rows);

  // The combo box: every ID, whatever the search text. Counting reads the IDs again when the
  // file has changed.
  int numberOfItems();
  std::optional<std::string> itemAt(int index);
  std::optional<int> indexOfItem(std::string_view text);  // nothing: not an ID
  std::optional<std::string> completedString(std::string_view typed);

  // Writes the given rows of the visible set, one per line, LF between them and none after
  // the last. An ID holding a line break is left out (it would come back as two IDs), and
  // counted in `leftOut`. The target is replaced only once the whole file is written.
  bool writeToFile(const std::filesystem::path& file, std::span<const int> rows,
                   std::size_t* leftOut = nullptr);

  // The end of an import (on the list's thread): the list reads the IDs again.
  void didFinishImportingIDs();

 private:
  // The lists as last read; read now when none is kept.
  db::KeptList& visibleList();
  db::KeptList& allIds();
  // Read again when another connection has committed since.
  db::KeptList& currentList(db::KeptList& list, bool visible);
  void readList(db::KeptList& list, bool visible);
  void writeFailed(const std::string& what, const std::string& reason);
  std::optional<std::vector<std::int64_t>> idsOfRows(std::span<const int> rows);
  std::optional<std::int64_t> countOf(std::string_view sql,
                                      std::optional<std::string_view> parameter = std::nullopt);

  ConsoleConnection db_;
  std::string search_;
  std::function<void()> reload_;
  WriteFailedHandler writeFailed_;
  db::KeptList visible_;  // the list: ids and texts of the visible set
  db::KeptList all_;      // the combo box: every ID's text
};

// Only text files are taken: every dropped name must end in ".txt" exactly.
bool acceptsDroppedFiles(std::span<const std::filesystem::path> files);

}  // namespace qp::manager
