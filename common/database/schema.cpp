#include "common/database/schema.h"

#include <cstdio>
#include <ctime>
#include <set>
#include <string>

namespace qp::db {

namespace {

constexpr const char* kListTables =
    "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;";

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

std::string formatTimeStamp(std::chrono::system_clock::time_point moment) {
  // Floor, not truncation: a moment before 1970 with a fraction belongs to the earlier second.
  std::time_t seconds = std::chrono::floor<std::chrono::seconds>(moment).time_since_epoch().count();
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return std::string(text, length);
}

}  // namespace qp::db
