/*
 * Copies a query's rows into one string with end offsets, and dates the copy so that a later check
 * can tell whether it still matches the file.
 */
#include "common/database/kept_list.h"

namespace qp::db {

bool KeptList::current(Connection& db) {
  if (!kept_) return false;
  // A counter outranks the version. If the list was dated by version alone, counter_ is empty and
  // compares unequal, so the list counts as outdated.
  if (const auto counter = db.changeCounter()) return counter == counter_;
  const auto version = db.dataVersion();
  return version && version == version_;
}

void KeptList::forget() {
  kept_ = false;
  texts_.clear();
  ends_.clear();
  keys_.clear();
}

bool KeptList::read(Connection& db, Statement& query, int textColumn, int keyColumn) {
  forget();
  Statement::Step step = query.step();
  if (step == Statement::Step::Row) {
    // Taken while the statement holds the file's read lock, so they date what it reads.
    counter_ = db.changeCounter();
    version_ = db.dataVersion();
    kept_ = counter_ || version_;
  }
  for (; step == Statement::Step::Row; step = query.step()) {
    texts_ += query.columnTextView(textColumn);
    ends_.push_back(texts_.size());
    if (keyColumn >= 0) keys_.push_back(query.columnInt(keyColumn));
  }
  if (step == Statement::Step::Error) {
    forget();
    return false;
  }
  return true;
}

std::string_view KeptList::text(std::size_t row) const {
  if (row >= ends_.size()) return {};
  // Texts "ab", "" and "c" give ends 2, 2, 3: row 1 spans 2 to 2 and is empty, row 2 spans 2 to 3.
  const std::size_t begin = row == 0 ? 0 : ends_[row - 1];
  return std::string_view(texts_).substr(begin, ends_[row] - begin);
}

}  // namespace qp::db
