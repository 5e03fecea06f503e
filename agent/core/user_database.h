// The user's own database file: opening it the way every holder in the agent does, and making
// it ready when the agent starts.
#pragma once

#include <filesystem>

#include "common/database/connection.h"

namespace qp::agent {

// Opens `file`; on failure writes "Can't open database: %s\n" and "ERROR: FAILED TO OPEN SQLITE
// DB, This will break things!\n" to standard error and returns a connection that is not open.
db::Connection openUserDatabase(const std::filesystem::path& file);

// Creates the file's folder (and any missing folder above it) readable by its owner alone when
// nothing exists there, makes the file and its journal files so, then gives the file every
// missing table. Failures are reported and the agent goes on.
void prepareUserDatabase(const std::filesystem::path& file);

}  // namespace qp::agent
