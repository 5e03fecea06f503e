#include "agent/core/user_database.h"

#include <chrono>
#include <cstdio>

#include "common/database/schema.h"
#include "common/private_files.h"

namespace qp::agent {

namespace {
constexpr std::chrono::milliseconds kBusyTimeout{5000};
}  // namespace

db::Connection openUserDatabase(const std::filesystem::path& file) {
  db::Connection db(file);
  if (!db.isOpen()) {
    std::fprintf(stderr, "Can't open database: %s\n", db.openError().c_str());
    std::fprintf(stderr, "ERROR: FAILED TO OPEN SQLITE DB, This will break things!\n");
  } else {
    // Other holders of the file (the console, another connection mid-write) lock it briefly;
    // waiting a little beats losing a job row to SQLITE_BUSY.
    db.setBusyTimeout(kBusyTimeout);
  }
  return db;
}

void prepareUserDatabase(const std::filesystem::path& file) {
  // Unlike the folder above it on other systems, $XDG_DATA_HOME may not exist yet for a new
  // user, so the whole path is made. The job log names the user's documents and billing IDs:
  // other users read neither a folder made for it nor the file, whatever the umask.
  makePrivateFolder(file.parent_path());
  makePrivateDatabase(file);
  db::Connection db = openUserDatabase(file);
  if (db.isOpen()) db::createTablesIfMissing(db.handle());
}

}  // namespace qp::agent
