// The rows of an ordered query read once and kept in memory for as long as nothing has been
// committed to the file since: a long list (tens of thousands of billing IDs) that a list view
// or combo box reads row by row is then sorted once, instead of once for every row it shows.
//
// The read is dated by the file's change counter, taken while the query holds the file's read
// lock, or in WAL mode (where commits leave the counter alone) by the connection's data version.
// The data version does not move on this connection's own commits: a holder that writes through
// the same connection forgets the list itself. A list that is empty or could not be read is
// never kept, as nothing dates it. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/database/connection.h"

namespace qp::db {

class KeptList {
 public:
  // Kept, and nothing committed to the file since it was read.
  bool current(Connection& db);
  bool kept() const { return kept_; }
  // Reads every row of `query` (prepared and bound): the text of column `textColumn` and, when
  // `keyColumn` is not negative, the integer of that column beside it. False when a step
  // failed; the list is then empty.
  bool read(Connection& db, Statement& query, int textColumn, int keyColumn = -1);
  void forget();

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view text(std::size_t row) const;
  // 0 when the list was read without keys.
  std::int64_t key(std::size_t row) const { return row < keys_.size() ? keys_[row] : 0; }

 private:
  bool kept_ = false;
  std::string texts_;               // every row's text, one after the other
  std::vector<std::size_t> ends_;   // where each row's text ends in texts_
  std::vector<std::int64_t> keys_;  // empty when read without keys
  std::optional<std::uint32_t> counter_;
  std::optional<std::int64_t> version_;
};

}  // namespace qp::db
