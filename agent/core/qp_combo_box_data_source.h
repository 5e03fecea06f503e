// The local billing-ID list (`ids` of the user's database) on a connection of its own: the
// controller keeps one to check and add IDs, each billing-ID dialog one to feed its combo box.
// The list's order ignores the case of ASCII letters. Database failures are written to standard
// error and read as an empty list. One thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/database/connection.h"
#include "common/database/kept_list.h"

namespace qp::agent {

class QPComboBoxDataSource {
 public:
  static constexpr std::uint32_t kNotFound = 0xFFFFFFFFu;

  // Opens `database` (creating it when missing).
  explicit QPComboBoxDataSource(const std::filesystem::path& database);

  bool isOpen() const { return db_.isOpen(); }

  std::int32_t numberOfItems();
  // The ID at `index` of the list; nullopt past its end.
  std::optional<std::string> objectValueForItemAtIndex(std::int32_t index);
  // The position of `text` in the list, or kNotFound. A text of 101 characters or more is looked
  // up by its first 99, as the dialog's field holds no more than 100.
  std::uint32_t indexOfItemWithStringValue(std::string_view text);
  // The first ID in byte order that begins with `text` (ASCII case ignored, and "%" and "_"
  // typed by the user act as wildcards); `text` itself when none does, nullopt for "".
  std::optional<std::string> completedString(std::string_view text);
  // True when `id`, whole and byte for byte, is in the list.
  bool containsID(std::string_view id);
  // Adds `id` whole; false (and "SQL error: ..." on standard error) when it was not inserted.
  bool addID(std::string_view id);

 private:
  std::optional<std::int64_t> count(std::string_view sql, std::string_view value);
  // Reads the list again unless the one kept still holds.
  void refreshList();

  db::Connection db_;
  // Every authorisation asks whether its ID is listed: the query is prepared once, and its
  // answers are kept for as long as the database's change counter says that no connection has
  // written to the file since (a query takes eight system calls for its locks, a check one).
  std::optional<db::Statement> containsQuery_;
  std::map<std::string, bool, std::less<>> containsAnswers_;
  std::optional<std::uint32_t> answersCounter_;
  // A dialog's combo box asks for the count and for every row, and each ordered read sorts the
  // whole table: the list is read at once and kept, in one buffer so that 64 dialogs of a long
  // list stay small.
  db::KeptList list_;
};

// The first `limit` characters (code points) of `text` when it has `cutFrom` or more, else all.
std::string_view cutCharacters(std::string_view text, size_t cutFrom, size_t limit);

}  // namespace qp::agent
