/*
 * Lists the tables a database has, runs the creation script of each one it lacks, and turns
 * moments into the same text form that the triggers write. The scripts depend on each other: the
 * triggers are created on `ids`, so that table has to exist before the last script runs.
 */
#include "common/database/schema.h"

#include <cstdio>
#include <set>
#include <string>

namespace qp::db {

namespace {

constexpr const char* kListTables =
    "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;";

// AUTOINCREMENT keeps the id of a deleted row from being given out again. UNIQUE admits each text
// once, the empty text included.
constexpr const char* kCreateIds =
    "CREATE TABLE ids (id INTEGER PRIMARY KEY AUTOINCREMENT, txt TEXT UNIQUE);";

// Byte for byte as every existing database has it, blanks included.
constexpr const char* kCreateJob =
    "CREATE TABLE job (id INTEGER PRIMARY KEY AUTOINCREMENT, cups_job_id int, page_count int, "
    "copy_count int, page_size_height float, page_size_width float, colour int, job_time_stamp "
    "TEXT, duplex int DEFAULT 0, device_uri TEXT, media TEXT, media_type TEXT, device_name TEXT, "
    "document_name TEXT, login_name TEXT,  host_name TEXT, app_name TEXT, billing_id TEXT );";

// One script, stopping at its first failure. The double-quoted format names no column, so SQLite
// reads it as a text literal.
constexpr const char* kCreateIdsTimestamp =
    "CREATE TABLE ids_timestamp (ids_changed_time_stamp TIMESTAMP); "
    "INSERT INTO \"ids_timestamp\" VALUES(strftime(\"%Y-%m-%d %H:%M:%S +0000\",'now')); "
    "CREATE TRIGGER update_ids AFTER UPDATE OF txt ON ids BEGIN UPDATE ids_timestamp SET "
    "ids_changed_time_stamp = strftime(\"%Y-%m-%d %H:%M:%S +0000\",'now'); END; "
    "CREATE TRIGGER insert_ids AFTER INSERT ON ids BEGIN UPDATE ids_timestamp SET "
    "ids_changed_time_stamp = strftime(\"%Y-%m-%d %H:%M:%S +0000\",'now'); END; "
    "CREATE TRIGGER delete_ids AFTER DELETE ON ids BEGIN UPDATE ids_timestamp SET "
    "ids_changed_time_stamp = strftime(\"%Y-%m-%d %H:%M:%S +0000\",'now'); END;";

// SQLite allocates the error text, so it has to be freed here even though nobody reads it; after a
// success the pointer is null, which sqlite3_free accepts.
void execQuietly(sqlite3* db, const char* sql) {
  char* error = nullptr;
  sqlite3_exec(db, sql, nullptr, nullptr, &error);
  sqlite3_free(error);
}

}  // namespace

void createTablesIfMissing(sqlite3* db) {
  std::set<std::string> tables;
  sqlite3_stmt* list = nullptr;
  if (sqlite3_prepare_v2(db, kListTables, -1, &list, nullptr) == SQLITE_OK) {
    while (sqlite3_step(list) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(list, 0));
      if (name) tables.insert(name);
    }
  } else {
    std::fprintf(stderr, "SQL error: %s\n", sqlite3_errmsg(db));
  }
  // A failed prepare leaves the statement null, which sqlite3_finalize accepts. Finalizing here
  // also ends the read of sqlite_master before the scripts change it.
  sqlite3_finalize(list);

  if (!tables.contains("ids")) execQuietly(db, kCreateIds);
  if (!tables.contains("job")) execQuietly(db, kCreateJob);
  if (!tables.contains("ids_timestamp")) execQuietly(db, kCreateIdsTimestamp);
}

int printRowCallback(void* /*context*/, int columnCount, char** values, char** names) {
  for (int i = 0; i < columnCount; ++i) {
    std::printf("%s = %s\n", names[i], values[i] ? values[i] : "NULL");
  }
  std::printf("\n");
  return 0;
}

std::optional<std::string> formatTimeStamp(std::chrono::sys_seconds moment) {
  using namespace std::chrono;
  constexpr sys_seconds kFirst = sys_days{year{0} / January / 1};
  constexpr sys_seconds kLast = sys_days{year{9999} / December / 31} + 86399s;
  // Tested before any calendar arithmetic, so extreme values such as sys_seconds::max() never
  // reach it. Both ends are included: kLast is 86399 seconds into its day, 23:59:59.
  if (moment < kFirst || moment > kLast) return std::nullopt;
  // Calendar arithmetic on the seconds themselves: no finer clock whose range could overflow.
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  // The floor goes towards the past, so the remainder is never negative: one second before 1970
  // gives the day 1969-12-31 and 86399 seconds, 23:59:59.
  const hh_mm_ss time{moment - day};
  char text[32];
  const int length = std::snprintf(
      text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d +0000", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count()));
  return std::string(text, static_cast<std::size_t>(length));
}

}  // namespace qp::db
