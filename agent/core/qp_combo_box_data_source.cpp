/*
 * Answers a combo box and the billing-ID checks from one table, along two paths. Row counts and
 * rows come from a list kept in memory, tested against the database before use; positions,
 * completions, membership and insertion run SQL. Positions and completions first shorten an
 * over-long text, while membership and insertion take the ID whole. Membership also keeps its
 * statement and its answers, dated by the database's change counter.
 */
#include "agent/core/qp_combo_box_data_source.h"

#include <cstdio>

#include "agent/core/user_database.h"

namespace qp::agent {

namespace {

using db::Statement;

bool prepared(Statement& statement, db::Connection& db) {
  if (statement.ok()) return true;
  if (db.isOpen()) std::fprintf(stderr, "SQL error: %s\n", db.errorMessage().c_str());
  return false;
}

// Answers of containsID() kept at most; a site's list of IDs in use is far shorter.
constexpr std::size_t kMaxContainsAnswers = 1024;

// The looked-up text of a field that holds at most 100 characters.
std::string_view asTyped(std::string_view text) {
  // A text of 100 characters is looked up whole, one of 101 by its first 99.
  return cutCharacters(text, 101, 99);
}

}  // namespace

std::string_view cutCharacters(std::string_view text, size_t cutFrom, size_t limit) {
  size_t characters = 0;
  size_t limitEnd = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    // Every byte that does not continue a UTF-8 sequence starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Tested before the increment, so this is the byte where the first character past the limit
    // starts: with a limit of 1, a two-byte letter followed by "a" gives 2. A shorter text keeps
    // its full size.
    if (characters == limit) limitEnd = i;
    ++characters;
  }
  return characters >= cutFrom ? text.substr(0, limitEnd) : text;
}

QPComboBoxDataSource::QPComboBoxDataSource(const std::filesystem::path& database)
    : db_(openUserDatabase(database)) {}

std::optional<std::int64_t> QPComboBoxDataSource::count(std::string_view sql,
                                                        std::string_view value) {
  if (!db_.isOpen()) return std::nullopt;
  Statement query(db_, sql);
  if (!prepared(query, db_)) return std::nullopt;
  query.bindText(1, value);
  if (query.step() != Statement::Step::Row) return std::nullopt;
  return query.columnInt(0);
}

void QPComboBoxDataSource::refreshList() {
  if (list_.current(db_)) return;
  // Dropped before the new read is tried, so that a failure cannot leave outdated rows behind.
  list_.forget();
  if (!db_.isOpen()) return;
  Statement query(db_, "SELECT txt FROM ids ORDER BY txt COLLATE NOCASE ASC;");
  // As before, a list that cannot be read reads as empty.
  if (prepared(query, db_)) list_.read(db_, query, 0);
}

std::int32_t QPComboBoxDataSource::numberOfItems() {
  refreshList();
  return static_cast<std::int32_t>(list_.size());
}

std::optional<std::string> QPComboBoxDataSource::objectValueForItemAtIndex(std::int32_t index) {
  refreshList();
  if (index < 0 || static_cast<std::size_t>(index) >= list_.size()) return std::nullopt;
  return std::string(list_.text(static_cast<std::size_t>(index)));
}

std::uint32_t QPComboBoxDataSource::indexOfItemWithStringValue(std::string_view text) {
  std::string_view value = asTyped(text);
  auto exact = count("SELECT COUNT(*) FROM ids WHERE txt = ?1;", value);
  if (!exact || *exact == 0) return kNotFound;
  // Counts the entries that sort at or before the text, less one: with a, b and C listed, b counts
  // 2 and gets index 1. Case variants compare equal here, so the last of their positions is given.
  // If this count fails, the exact count takes its place.
  auto before = count("SELECT COUNT(*) FROM ids WHERE txt <= ?1 COLLATE NOCASE;", value);
  return static_cast<std::uint32_t>(before.value_or(*exact) - 1);
}

std::optional<std::string> QPComboBoxDataSource::completedString(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view value = asTyped(text);
  if (!db_.isOpen()) return std::string(value);
  Statement query(db_, "SELECT txt FROM ids WHERE txt LIKE ?1 || '%' ORDER BY txt ASC LIMIT 1;");
  if (!prepared(query, db_)) return std::string(value);
  query.bindText(1, value);
  if (query.step() != Statement::Step::Row) return std::string(value);
  return query.columnText(0);
}

bool QPComboBoxDataSource::containsID(std::string_view id) {
  if (!db_.isOpen()) return false;
  if (const auto counter = db_.changeCounter(); counter && counter == answersCounter_) {
    if (auto it = containsAnswers_.find(id); it != containsAnswers_.end()) return it->second;
  }
  if (!containsQuery_) {
    containsQuery_.emplace(db_, "SELECT COUNT(*) FROM ids WHERE txt = ?1;");
    if (!prepared(*containsQuery_, db_)) {
      // A statement that failed to prepare is not kept, so the next call tries again.
      containsQuery_.reset();
      return false;
    }
  }
  db::Statement& query = *containsQuery_;
  query.bindText(1, id);
  const bool answered = query.step() == Statement::Step::Row;
  const bool listed = answered && query.columnInt(0) > 0;
  // Taken while the statement still holds the file's read lock, so it dates the answer.
  const std::optional<std::uint32_t> counter = answered ? db_.changeCounter() : std::nullopt;
  query.reset();  // ends the read, so that writers are not kept waiting
  // Answers of another counter value go all at once, as they do when the map is full. An answer
  // without a counter is not stored, since nothing could later show that it still holds.
  if (counter != answersCounter_ || containsAnswers_.size() >= kMaxContainsAnswers) {
    containsAnswers_.clear();
    answersCounter_ = counter;
  }
  if (counter) containsAnswers_.emplace(id, listed);
  return listed;
}

bool QPComboBoxDataSource::addID(std::string_view id) {
  if (!db_.isOpen()) return false;
  Statement insert(db_, "INSERT INTO ids (txt) VALUES (?1);");
  if (insert.ok()) insert.bindText(1, id);
  if (insert.run()) {
    // Makes the next list call read the table again and find the new ID.
    list_.forget();
    return true;
  }
  std::fprintf(stderr, "SQL error: %s\n", db_.errorMessage().c_str());
  return false;
}

}  // namespace qp::agent
