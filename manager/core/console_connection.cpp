/*
 * Keeps one SQLite connection usable: a failed prepare reports the error and reopens the last file
 * that opened successfully, and a failed transaction is rolled back with its reason kept.
 */
#include "manager/core/console_connection.h"

#include <cstdio>
#include <thread>

namespace qp::manager {

void reportSqlError(const char* format, const std::string& message) {
  // The formats are the console's own constants with one %s.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::fprintf(stderr, format, message.c_str());
#pragma GCC diagnostic pop
}

bool ConsoleConnection::openFile(const std::filesystem::path& file,
                                 std::chrono::milliseconds busyTimeout) {
  db_ = db::Connection(file);
  if (!db_.isOpen()) {
    std::fprintf(stderr, "Can't open database: %s\n", db_.openError().c_str());
    std::fprintf(stderr, "ERROR: FAILED TO OPEN SQLITE DB, This will break things!\n");
    return false;
  }
  db_.setBusyTimeout(busyTimeout);
  return true;
}

bool ConsoleConnection::open(const std::filesystem::path& file) {
  if (!openFile(file, busyTimeout_)) return false;
  path_ = file;
  return true;
}

void ConsoleConnection::reconnect() {
  std::fprintf(stderr, "SQLite3 error: Database error, trying to re-connect.\n");
  db_.close();
  // Until an open has succeeded there is no path to return to, and the connection stays closed.
  if (path_.empty()) return;
  if (!openFile(path_, busyTimeoutAfterReconnect_)) return;
  std::this_thread::sleep_for(std::chrono::microseconds(25));
}

// Reconnects after the last failed attempt too, ready for the next call. Not for use inside an
// inTransaction() body: reconnecting closes the connection and loses the transaction.
std::optional<db::Statement> ConsoleConnection::prepare(std::string_view sql, bool retry) {
  for (int attempt = 0; attempt < (retry ? 2 : 1); ++attempt) {
    db::Statement statement(db_, sql);
    if (statement.ok()) return statement;
    reportSqlError("SQL error: %s\n", db_.isOpen() ? db_.errorMessage() : "no database");
    reconnect();
  }
  return std::nullopt;
}

bool ConsoleConnection::inTransaction(const std::function<bool()>& body, const char* errorFormat) {
  std::string error;
  // IMMEDIATE takes the write lock now, so a locked file fails here, before the body runs.
  if (!db_.exec("BEGIN IMMEDIATE TRANSACTION;", &error)) {
    transactionError_ = db_.isOpen() ? error : "no database";
    reportSqlError(errorFormat, transactionError_);
    return false;
  }
  if (body() && db_.exec("COMMIT;", &error)) return true;
  // Still empty when the body failed, not COMMIT. The message must be read before ROLLBACK
  // replaces it.
  if (error.empty()) error = db_.errorMessage();
  transactionError_ = error;
  reportSqlError(errorFormat, error);
  db_.exec("ROLLBACK;");
  return false;
}

}  // namespace qp::manager
