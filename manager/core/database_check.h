// Checking the database the console is to work on: the shared schema is created where tables
// are missing, and the index that the job log's time-stamp filters and sorting need.
#pragma once

#include <filesystem>

namespace qp::manager {

// Opens `file` (creating it when missing), creates what is missing and closes it again. An open
// that fails is reported on standard error and gives false.
bool verifyDB(const std::filesystem::path& file);

}  // namespace qp::manager
