// Files that only their owner may read: the user's own job log holds document names and billing
// IDs, and lives in the user's home, which other local users can often read.
#pragma once

#include <filesystem>

namespace qp {

// Creates `folder` and every missing folder above it with mode 0700. A folder that exists is left
// as it is: it may be shared, as the temporary folder is. False when `folder` is not there
// afterwards.
bool makePrivateFolder(const std::filesystem::path& folder);

// Creates `database` empty with mode 0600 when nothing is there, and takes every permission of
// group and others from an existing one and from its -journal, -wal and -shm files. SQLite gives
// the journal files it creates later the mode of the database file.
void makePrivateDatabase(const std::filesystem::path& database);

}  // namespace qp
