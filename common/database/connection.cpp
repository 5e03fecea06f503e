/*
 * Wraps SQLite's connection and statement handles so that they are released by their owners and
 * failures come back as plain values. A Connection opens the file, and a Statement prepared on it
 * takes bound values, is stepped and then read column by column. Both treat a null handle as the
 * failed state: calls on it do nothing or give false, zero, empty or null results, so a caller can
 * run a whole chain and check once at the end.
 */
#include "common/database/connection.h"

#include <cstring>
#include <utility>

namespace qp::db {

namespace {

int openFlags(Connection::Mode mode) {
  switch (mode) {
    case Connection::Mode::ReadWriteCreate:
      return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case Connection::Mode::ReadWrite:
      return SQLITE_OPEN_READWRITE;
    case Connection::Mode::ReadOnly:
      return SQLITE_OPEN_READONLY;
  }
  // Reached by a value outside the enumeration, which gets the mode that can change least.
  return SQLITE_OPEN_READONLY;
}

}  // namespace

Connection::Connection(const std::filesystem::path& file, Mode mode) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, openFlags(mode), nullptr);
  if (rc == SQLITE_OK) {
    db_ = db;
    return;
  }
  // A failed open may still hand back a handle that carries the message and must be closed.
  openError_ = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // The message is copied before this call because its text belongs to the handle. Closing a null
  // handle does nothing.
  sqlite3_close(db);
}

Connection::~Connection() {
  close();
}

// The source is left with a null handle, so its destructor closes nothing. Prepared statements
// stay usable, since they hang on the SQLite handle and not on this object.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), openError_(std::move(other.openError_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    openError_ = std::move(other.openError_);
  }
  return *this;
}

// Without a handle it gives the reason the open failed, which is empty for a connection that was
// never opened.
std::string Connection::errorMessage() const {
  return db_ ? sqlite3_errmsg(db_) : openError_;
}

bool Connection::exec(const char* sql, std::string* error) {
  if (!db_) {
    if (error) *error = "database is not open";
    return false;
  }
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  // SQLite may fail without supplying a message, and the text for the result code then takes its
  // place.
  if (rc != SQLITE_OK && error) *error = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return rc == SQLITE_OK;
}

void Connection::setBusyTimeout(std::chrono::milliseconds timeout) {
  // A timeout of zero or less turns waiting off, so a locked database fails at once.
  if (db_) sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

std::int64_t Connection::lastInsertRowId() const {
  return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

int Connection::changes() const {
  return db_ ? sqlite3_changes(db_) : 0;
}

std::optional<std::uint32_t> Connection::changeCounter() const {
  if (!db_) return std::nullopt;
  // Through SQLite's own descriptor: opening the file a second time and closing it would drop
  // every POSIX lock this process holds on it, those of other connections included.
  sqlite3_file* file = nullptr;
  // A null method table means no file is open behind the handle, and xRead could not be called.
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      !file->pMethods) {
    return std::nullopt;
  }
  unsigned char header[28];
  // The 28 bytes end with the counter at 24 to 27. A shorter file, such as a new empty one, makes
  // xRead report a short read and so gives nullopt.
  if (file->pMethods->xRead(file, header, sizeof header, 0) != SQLITE_OK) return std::nullopt;
  // Bytes 18 and 19 are the file format's write and read versions: 1 for a rollback journal.
  if (std::memcmp(header, "SQLite format 3", 16) != 0 || header[18] != 1 || header[19] != 1)
    return std::nullopt;
  // The counter is stored big-endian: bytes 0, 0, 1, 2 give 258. Widening to uint32_t first keeps
  // a top byte of 128 or more from being shifted into the sign bit of an int.
  return std::uint32_t{header[24]} << 24 | std::uint32_t{header[25]} << 16 |
         std::uint32_t{header[26]} << 8 | header[27];
}

std::optional<std::int64_t> Connection::dataVersion() {
  // The number means something only against an earlier one from this same connection; those of two
  // connections cannot be compared.
  Statement version(*this, "PRAGMA data_version;");
  if (!version.ok() || version.step() != Statement::Step::Row) return std::nullopt;
  return version.columnInt(0);
}

void Connection::close() {
  if (db_) {
    // Statements are finalised by their owners; close_v2 defers the close until they are.
    sqlite3_close_v2(db_);
    // Clearing the handle makes a second close, or the destructor after it, do nothing.
    db_ = nullptr;
  }
}

Statement::Statement(Connection& connection, std::string_view sql) {
  if (!connection.isOpen()) return;
  sqlite3_stmt* stmt = nullptr;
  // The length is passed along, so the view needs no terminating NUL. Text after the first
  // statement is ignored.
  if (sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()), &stmt,
                         nullptr) == SQLITE_OK) {
    stmt_ = stmt;  // null for text without a statement, which then counts as failed
  }
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::bindInt(int index, std::int64_t value) {
  if (stmt_) sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bindReal(int index, double value) {
  if (stmt_) sqlite3_bind_double(stmt_, index, value);
  return *this;
}

Statement& Statement::bindText(int index, std::string_view value) {
  if (stmt_) {
    sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  return *this;
}

Statement& Statement::bindNull(int index) {
  if (stmt_) sqlite3_bind_null(stmt_, index);
  return *this;
}

Statement& Statement::bindTextOrNull(int index, const std::optional<std::string>& value) {
  return value ? bindText(index, std::string_view(*value)) : bindNull(index);
}

// Result codes other than a row or the end become Error, a busy database included; the reason
// stays with the connection.
Statement::Step Statement::step() {
  if (!stmt_) return Step::Error;
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return Step::Row;
    case SQLITE_DONE:
      return Step::Done;
    default:
      return Step::Error;
  }
}

bool Statement::run() {
  for (;;) {
    switch (step()) {
      case Step::Row:
        // Rows are discarded; `continue` moves on the outer loop, not the switch.
        continue;
      case Step::Done:
        return true;
      case Step::Error:
        return false;
    }
  }
}

void Statement::reset() {
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so this comes
  // before binding the next values.
  if (stmt_) sqlite3_reset(stmt_);
}

void Statement::clearBindings() {
  if (stmt_) sqlite3_clear_bindings(stmt_);
}

int Statement::columnCount() const {
  return stmt_ ? sqlite3_column_count(stmt_) : 0;
}

std::string Statement::columnName(int column) const {
  const char* name = stmt_ ? sqlite3_column_name(stmt_, column) : nullptr;
  return name ? name : "";
}

bool Statement::isNull(int column) const {
  return !stmt_ || sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Statement::Type Statement::columnType(int column) const {
  switch (stmt_ ? sqlite3_column_type(stmt_, column) : SQLITE_NULL) {
    case SQLITE_INTEGER:
      return Type::Integer;
    case SQLITE_FLOAT:
      return Type::Real;
    case SQLITE_TEXT:
      return Type::Text;
    case SQLITE_BLOB:
      return Type::Blob;
    default:
      return Type::Null;
  }
}

std::int64_t Statement::columnInt(int column) const {
  return stmt_ ? sqlite3_column_int64(stmt_, column) : 0;
}

double Statement::columnReal(int column) const {
  return stmt_ ? sqlite3_column_double(stmt_, column) : 0.0;
}

std::string Statement::columnText(int column) const {
  return std::string(columnTextView(column));
}

std::string_view Statement::columnTextView(int column) const {
  if (!stmt_) return {};
  // The text is fetched before its length because this call may convert the value: an integer 42
  // becomes "42", and the byte count is then 2.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  // The byte count covers text holding NUL bytes, which a C string would cut short.
  return {reinterpret_cast<const char*>(text),
          static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::optional<std::string> Statement::columnTextOrNull(int column) const {
  // The type is asked before the text is read, as a conversion can leave it undefined. This keeps
  // a null apart from an empty string, which columnText() does not.
  if (isNull(column)) return std::nullopt;
  return columnText(column);
}

}  // namespace qp::db
