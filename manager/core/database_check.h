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
  enum class Problem { None, NotADatabase, MissingJobColumns };
  Problem problem = Problem::None;
  std::string reason;                       // NotADatabase: SQLite's words
  std::vector<std::string> missingColumns;  // MissingJobColumns: "id", then the schema's order
  bool usable() const { return problem == Problem::None; }
};

// Opens `file` (creating it when missing), checks it, creates what a usable file lacks and
// closes it again. An open that fails is reported on standard error.
DatabaseCheck verifyDB(const std::filesystem::path& file);

}  // namespace qp::manager
