#include "manager/core/job_list_order.h"

namespace qp::manager {
namespace {

constexpr const char* kTable = "temp.qp_list_order";

}  // namespace

std::optional<std::int64_t> JobListOrder::build(ConsoleConnection& db,
                                                std::string_view listedJobs) {
  built_ = false;
  // The rowid of a table that only receives rows counts up in the order they arrive, and
  // INSERT ... SELECT inserts in the order of the SELECT.
  const std::string create = std::string("DROP TABLE IF EXISTS ") + kTable + "; CREATE TABLE " +
                             kTable + " (position INTEGER PRIMARY KEY, id INTEGER);";
  std::string error;
  if (!db.connection().exec(create.c_str(), &error)) {
    reportSqlError("SQL error: %s\n", db.isOpen() ? error : "no database");
    return std::nullopt;
  }
  version_ = db.connection().dataVersion();
  auto insert =
      db.prepare(std::string("INSERT INTO ") + kTable + " (id) " + std::string(listedJobs),
                 /*retry=*/true);
  if (!insert || !insert->run()) return std::nullopt;
  // Positions run from 1 without a gap, so the last one is the count.
  auto last = db.prepare(std::string("SELECT coalesce(max(position), 0) FROM ") + kTable + ";");
  if (!last || last->step() != db::Statement::Step::Row) return std::nullopt;
  rows_ = last->columnInt(0);
  built_ = true;
  return rows_;
}

bool JobListOrder::current(ConsoleConnection& db) {
  return built_ && version_ && db.connection().dataVersion() == version_;
}

std::string JobListOrder::windowStatement(std::string_view columns, std::string_view jobs) {
  return std::string("SELECT o.id") + (columns.empty() ? "" : ", ") + std::string(columns) +
         " FROM " + kTable + " AS o LEFT JOIN (" + std::string(jobs) +
         ") AS j ON j.id = o.id WHERE o.position > ?1 AND o.position <= ?2 ORDER BY o.position;";
}

std::string JobListOrder::idStatement() {
  return std::string("SELECT id FROM ") + kTable +
         " WHERE position > ?1 AND position <= ?2 ORDER BY position;";
}

std::string JobListOrder::valueStatement(std::string_view column) {
  const std::string value = "j." + std::string(column);
  return "SELECT typeof(" + value + "), " + value + " FROM " + kTable +
         " AS o LEFT JOIN job AS j ON j.id = o.id WHERE o.position = ?1;";
}

}  // namespace qp::manager
