// A small RAII layer over the SQLite C API, shared by the agent, the server and the console.
//
//   qp::db::Connection db(path);            // opens, creating the file when it is missing
//   if (!db.isOpen()) report(db.openError());
//   qp::db::Statement insert(db, "INSERT INTO ids (txt) VALUES (?1);");
//   insert.bindText(1, id);
//   if (!insert.run()) report(db.errorMessage());
//
// Every value goes in as a bound parameter; SQL text never carries data. A connection and its
// statements belong to one thread at a time. Statements must not outlive their connection.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qp::db {

class Connection {
 public:
  enum class Mode { ReadWriteCreate, ReadWrite, ReadOnly };

  Connection() = default;  // not open
  // Opens `file`; on failure isOpen() is false and openError() holds SQLite's reason.
  explicit Connection(const std::filesystem::path& file, Mode mode = Mode::ReadWriteCreate);
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool isOpen() const { return db_ != nullptr; }
  const std::string& openError() const { return openError_; }
  sqlite3* handle() const { return db_; }

  // SQLite's message for the last failed call on this connection.
  std::string errorMessage() const;

  // Runs one or more whole statements that carry no values (schema, BEGIN, COMMIT). Stops at the
  // first failing statement; returns false and fills `error` (when given) with SQLite's message.
  bool exec(const char* sql, std::string* error = nullptr);

  void setBusyTimeout(std::chrono::milliseconds timeout);
  std::int64_t lastInsertRowId() const;
  int changes() const;  // rows changed by the last INSERT, UPDATE or DELETE

  // The change counter in the file's header, which every commit of any connection moves on in
  // rollback-journal mode: while it stays put, what was read from the file still holds. Read
  // without a lock, so a caller that keeps answers by it takes the counter inside the read that
  // gave them. nullopt in WAL mode (commits go to the log and leave the counter alone) and for a
  // file without a header yet.
  std::optional<std::uint32_t> changeCounter() const;

  // PRAGMA data_version: it moves on whenever another connection, of this process or another,
  // has committed to the file since this one last looked, in every journal mode; this
  // connection's own commits leave it alone. nullopt when it cannot be read.
  std::optional<std::int64_t> dataVersion();

  void close();

 private:
  sqlite3* db_ = nullptr;
  std::string openError_;
};

class Statement {
 public:
  enum class Step { Row, Done, Error };
  // SQLite's storage classes.
  enum class Type { Integer, Real, Text, Blob, Null };

  // Prepares `sql` (one statement); on failure ok() is false and the connection's
  // errorMessage() says why.
  Statement(Connection& connection, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }

  // Parameters are numbered from 1, as in SQLite. Text is copied.
  Statement& bindInt(int index, std::int64_t value);
  Statement& bindReal(int index, double value);
  Statement& bindText(int index, std::string_view value);
  Statement& bindNull(int index);
  Statement& bindTextOrNull(int index, const std::optional<std::string>& value);

  Step step();
  // Steps until the statement is done; false on an error (or when it was never prepared).
  bool run();
  // Makes the statement ready to run again; bindings stay unless cleared.
  void reset();
  void clearBindings();

  // Columns of the current row, numbered from 0.
  int columnCount() const;
  std::string columnName(int column) const;
  bool isNull(int column) const;
  Type columnType(int column) const;  // Null when not prepared
  std::int64_t columnInt(int column) const;
  double columnReal(int column) const;
  std::string columnText(int column) const;  // "" for null
  // The same without a copy; valid until the next step, reset or read of the column as another
  // type.
  std::string_view columnTextView(int column) const;
  std::optional<std::string> columnTextOrNull(int column) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace qp::db
