#include "manager/core/database_check.h"

#include <algorithm>
#include <cstdio>

#include "common/database/connection.h"
#include "common/database/schema.h"

namespace qp::manager {
namespace {

// The columns of an existing job table; none when there is no such table yet.
std::vector<std::string> presentJobColumns(db::Connection& db) {
  std::vector<std::string> names;
  db::Statement columns(db, "PRAGMA table_info(job);");
  while (columns.step() == db::Statement::Step::Row) names.push_back(columns.columnText(1));
  return names;
}

bool isNoDatabaseError(int code) {
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT || code == SQLITE_CANTOPEN;
}

// SQLite's reason when it refuses to write to the file; "" when it writes (or is busy).
std::string writeRefusal(db::Connection& db) {
  std::int64_t version = 0;
  {
    db::Statement read(db, "PRAGMA user_version;");
    if (read.step() == db::Statement::Step::Row) version = read.columnInt(0);
  }
  std::string error;
  if (db.exec("BEGIN IMMEDIATE TRANSACTION;", &error)) {
    const std::string rewrite = "PRAGMA user_version = " + std::to_string(version) + ";";
    const bool written = db.exec(rewrite.c_str(), &error);
    const int code = sqlite3_errcode(db.handle()) & 0xff;
    db.exec("ROLLBACK;");
    if (written) return "";
    return code == SQLITE_READONLY || code == SQLITE_CANTOPEN ? error : "";
  }
  return (sqlite3_errcode(db.handle()) & 0xff) == SQLITE_READONLY ? error : "";
}

}  // namespace

DatabaseCheck verifyDB(const std::filesystem::path& file) {
  db::Connection db(file);
  if (!db.isOpen()) {
    std::fprintf(stderr, "Can't open database: %s\n", db.openError().c_str());
    std::fprintf(stderr, "ERROR: FAILED TO OPEN SQLITE DB, This will break things!\n");
    return {DatabaseCheck::Problem::NotADatabase, db.openError(), {}};
  }
  db.setBusyTimeout(std::chrono::milliseconds(100));
  // SQLite opens any file; the first read shows whether it holds a database, and whether
  // another program holds it locked (an exclusive transaction) so that nothing can be read now.
  std::string error;
  if (!db.exec("SELECT count(*) FROM sqlite_master;", &error)) {
    const int code = sqlite3_errcode(db.handle()) & 0xff;
    if (isNoDatabaseError(code)) return {DatabaseCheck::Problem::NotADatabase, error, {}};
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
      return {DatabaseCheck::Problem::Busy, error, {}};
  }
  const std::vector<std::string> present = presentJobColumns(db);
  if (!present.empty()) {
    DatabaseCheck check;
    auto need = [&](std::string_view column) {
      if (std::find(present.begin(), present.end(), column) == present.end())
        check.missingColumns.emplace_back(column);
    };
    need("id");  // rows are deleted and dragged by it
    for (std::string_view column : db::kJobColumns) need(column);
    if (!check.missingColumns.empty()) {
      check.problem = DatabaseCheck::Problem::MissingJobColumns;
      return check;
    }
  }
  // Whether it may be written: the header's user version written over with its own value in a
  // transaction that is rolled back, so the file stays as it was. SQLite only finds out that it
  // may not write (permissions, a folder that takes no journal, a file of a newer format) when it
  // writes a page. A writer that holds the file now (busy) does not make it read-only.
  if (const std::string refusal = writeRefusal(db); !refusal.empty()) {
    DatabaseCheck check;
    check.readOnly = true;
    check.reason = refusal;
    return check;
  }
  db::createTablesIfMissing(db.handle());
  // Smart lists filter on time ranges and the job table sorts by time: without this index every
  // page of a large central log scans and sorts the whole table. A file that another writer
  // holds now keeps going without it.
  db.exec("CREATE INDEX IF NOT EXISTS job_time_stamp_index ON job (job_time_stamp);");
  return {};
}

}  // namespace qp::manager
