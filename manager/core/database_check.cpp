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

}  // namespace

DatabaseCheck verifyDB(const std::filesystem::path& file) {
  db::Connection db(file);
  if (!db.isOpen()) {
    std::fprintf(stderr, "Can't open database: %s\n", db.openError().c_str());
    std::fprintf(stderr, "ERROR: FAILED TO OPEN SQLITE DB, This will break things!\n");
    return {DatabaseCheck::Problem::NotADatabase, db.openError(), {}};
  }
  db.setBusyTimeout(std::chrono::milliseconds(100));
  // SQLite opens any file; the first read shows whether it holds a database. Any other failure
  // (a writer holding the file) leaves it to the steps below, which fail as quietly as before.
  std::string error;
  if (!db.exec("SELECT count(*) FROM sqlite_master;", &error) &&
      isNoDatabaseError(sqlite3_errcode(db.handle()) & 0xff))
    return {DatabaseCheck::Problem::NotADatabase, error, {}};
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
  db::createTablesIfMissing(db.handle());
  // Smart lists filter on time ranges and the job table sorts by time: without this index every
  // page of a large central log scans and sorts the whole table. A read-only file keeps going
  // without it.
  db.exec("CREATE INDEX IF NOT EXISTS job_time_stamp_index ON job (job_time_stamp);");
  return {};
}

}  // namespace qp::manager
