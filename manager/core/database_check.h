// Checking the database the console is to work on: the shared schema is created where tables
// are missing, and the index that the job log's time-stamp filters and sorting need. A file the
// console cannot work on (not a database, or a job table without the columns the job log
// shows) is reported and left as it was.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qp::manager {

struct DatabaseCheck {
  // Busy: another program holds the file locked, so it cannot be read now.
  enum class Problem { None, NotADatabase, MissingJobColumns, Busy };
  Problem problem = Problem::None;
  std::string reason;                       // NotADatabase, Busy: SQLite's words
  std::vector<std::string> missingColumns;  // MissingJobColumns: "id", then the schema's order
  // Usable, but SQLite may only read it (the file's or its folder's permissions, a file made
  // by a newer program): `reason` says why.
  bool readOnly = false;
  bool usable() const { return problem == Problem::None; }
};

// Opens `file` (creating it when missing), checks that it can be read now and whether it may be
// written, creates what a usable, writable file lacks and closes it again. An open that fails is
// reported on standard error.
DatabaseCheck verifyDB(const std::filesystem::path& file);

}  // namespace qp::manager
