// The connection of one of the console's data sources: opened by path, with a busy time-out so
// that it waits for the other writers of the file (the sync server, an agent, an import), and
// opened afresh after a statement fails to prepare, in case the file was replaced or damaged
// underneath it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/database/connection.h"

namespace qp::manager {

class ConsoleConnection {
 public:
  ConsoleConnection(std::chrono::milliseconds busyTimeout,
                    std::chrono::milliseconds busyTimeoutAfterReconnect)
      : busyTimeout_(busyTimeout), busyTimeoutAfterReconnect_(busyTimeoutAfterReconnect) {}

  // Replaces any connection held. Failures go to standard error; the source then holds none.
  bool open(const std::filesystem::path& file);
  void reconnect();
  bool isOpen() const { return db_.isOpen(); }
  db::Connection& connection() { return db_; }
  const std::filesystem::path& path() const { return path_; }

  // Prepares `sql`. A failure writes "SQL error: ..." to standard error and reconnects; with
  // `retry` the statement is prepared once more on the new connection.
  std::optional<db::Statement> prepare(std::string_view sql, bool retry = false);

  // Runs `body` inside "BEGIN IMMEDIATE TRANSACTION;" ... "COMMIT;". When the body or the
  // commit fails the transaction is rolled back, so that the connection is free for the next
  // batch, and the error goes to standard error with `errorFormat` ("SQL error: %s\n") and
  // into transactionError().
  bool inTransaction(const std::function<bool()>& body,
                     const char* errorFormat = "SQL error: %s\n");
  // SQLite's reason for the last failed transaction, for the user.
  const std::string& transactionError() const { return transactionError_; }

 private:
  bool openFile(const std::filesystem::path& file, std::chrono::milliseconds busyTimeout);

  std::chrono::milliseconds busyTimeout_;
  std::chrono::milliseconds busyTimeoutAfterReconnect_;
  db::Connection db_;
  std::filesystem::path path_;
  std::string transactionError_;
};

// Told of a change to the file that failed: what the user asked for ("Couldn't remove the
// billing IDs") and SQLite's reason.
using WriteFailedHandler = std::function<void(const std::string& what, const std::string& reason)>;

// A statement failure on standard error, in the console's words.
void reportSqlError(const char* format, const std::string& message);

}  // namespace qp::manager
