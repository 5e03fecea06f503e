// Which database the console works on, what its window is titled, and when it may only be read.
// Paths are compared as texts: another form of the same path (a link, redundant parts) is
// another path here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "manager/core/database_check.h"

namespace qp::manager {

struct DatabaseLocations {
  std::filesystem::path centralFolder;
  std::filesystem::path centralDatabase;
  std::filesystem::path userFolder;
  std::filesystem::path userDatabase;
};

// The central database when its folder exists (a sync server runs on this machine), else the
// user's own, whose folder is created when missing.
std::filesystem::path chooseDefaultDatabase(const DatabaseLocations& locations);

struct StartDatabase {
  std::filesystem::path path;
  bool storeAsDbPath = false;    // the default was taken: remember it
  bool announceCentral = false;  // ... and it is the central database: tell the user
};

// The stored path when a file exists there, else the default.
StartDatabase chooseStartDatabase(const std::optional<std::string>& storedDbPath,
                                  const std::filesystem::path& defaultDatabase,
                                  const std::filesystem::path& centralDatabase);

// The user's own database while the agent syncs it with a server (any `serverName`, the empty
// text too): the agent uploads and deletes its jobs and replaces its billing IDs, so edits here
// would be lost.
bool isSyncedDatabase(const std::optional<std::string>& serverName,
                      const std::optional<std::string>& storedDbPath,
                      const std::filesystem::path& userDatabase);

std::string windowTitleFor(const std::filesystem::path& database,
                           const std::filesystem::path& centralDatabase);

std::string syncedDatabaseText(const std::string& serverName);
// The sheet for a database that SQLite opens read-only.
std::string readOnlyDatabaseText(const std::filesystem::path& file, const std::string& reason);

// The alert for a file the console cannot work on: its message and its informative text, which
// ends with what the console does instead.
std::string unusableDatabaseMessage(const DatabaseCheck& check);
std::string unusableDatabaseText(const std::filesystem::path& file, const DatabaseCheck& check,
                                 const std::string& instead);

}  // namespace qp::manager
