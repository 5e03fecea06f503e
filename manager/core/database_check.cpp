#include "manager/core/database_check.h"

#include <cstdio>

#include "common/database/connection.h"
#include "common/database/schema.h"

namespace qp::manager {

bool verifyDB(const std::filesystem::path& file) {
  db::Connection db(file);
  if (!db.isOpen()) {
    std::fprintf(stderr, "Can't open database: %s\n", db.openError().c_str());
    std::fprintf(stderr, "ERROR: FAILED TO OPEN SQLITE DB, This will break things!\n");
    return false;
  }
  db::createTablesIfMissing(db.handle());
  // Smart lists filter on time ranges and the job table sorts by time: without this index every
  // page of a large central log scans and sorts the whole table. A read-only file keeps going
  // without it.
  db.exec("CREATE INDEX IF NOT EXISTS job_time_stamp_index ON job (job_time_stamp);");
  return true;
}

}  // namespace qp::manager
