/*
 * Decides which database file to start on and words the window title and the messages about files
 * that cannot be used or changed. The choice runs in two steps: a default is picked by looking at
 * the disk, then a remembered path takes precedence if something exists there. Apart from creating
 * the user's folder, the functions change nothing and report through their results, which leaves
 * storing and announcing to the caller.
 */
#include "manager/app/logic/database_choice.h"

#include "common/private_files.h"

namespace qp::manager {

// The central folder decides, not the database in it, so the returned file may not exist yet. The
// error-code form of exists() does not throw: a folder that cannot be examined counts as absent.
std::filesystem::path chooseDefaultDatabase(const DatabaseLocations& locations) {
  std::error_code error;
  if (std::filesystem::exists(locations.centralFolder, error)) return locations.centralDatabase;
  // XDG data folders may be missing altogether on a fresh account: create the whole chain, for
  // the user's eyes only, as the agent does. A failure shows when the database cannot be opened.
  if (!std::filesystem::exists(locations.userFolder, error))
    makePrivateFolder(locations.userFolder);
  return locations.userDatabase;
}

// With no stored path, an empty one or one where nothing exists, the default is returned with the
// flag to store it. The central database is announced only on this way; a stored path that leads
// to it gives both flags false.
StartDatabase chooseStartDatabase(const std::optional<std::string>& storedDbPath,
                                  const std::filesystem::path& defaultDatabase,
                                  const std::filesystem::path& centralDatabase) {
  std::error_code error;
  if (storedDbPath && !storedDbPath->empty() && std::filesystem::exists(*storedDbPath, error))
    return {*storedDbPath, false, false};
  return {defaultDatabase, true, defaultDatabase.string() == centralDatabase.string()};
}

// Looks at the stored path, not at the file that is open, so a caller must store a newly opened
// path before asking.
bool isSyncedDatabase(const std::optional<std::string>& serverName,
                      const std::optional<std::string>& storedDbPath,
                      const std::filesystem::path& userDatabase) {
  return serverName && storedDbPath && *storedDbPath == userDatabase.string();
}

std::string windowTitleFor(const std::filesystem::path& database,
                           const std::filesystem::path& centralDatabase) {
  return database.string() == centralDatabase.string() ? "quirePad Server Manager"
                                                       : "quirePad Manager";
}

std::string readOnlyDatabaseText(const std::filesystem::path& file, const std::string& reason) {
  return "quirePad Manager may only read \u201c" + file.string() + "\u201d (" + reason +
         "): its jobs and billing IDs are shown, but nothing can be added, changed or removed.";
}

std::string syncedDatabaseText(const std::string& serverName) {
  return "The DataBase you are editing is synced with " + serverName +
         ". You may view data as read-only.\n\nJob data is automatically removed as it is synced "
         "to the server.\n\nPlease see the user manual for help.";
}

// Problems other than the two named share the last message, including kinds added to the
// enumeration later.
std::string unusableDatabaseMessage(const DatabaseCheck& check) {
  switch (check.problem) {
    case DatabaseCheck::Problem::MissingJobColumns:
      return "Incomplete Job Log";
    case DatabaseCheck::Problem::Busy:
      return "The database is busy; try again";
    default:
      return "Not a Database";
  }
}

// `instead` is appended as it stands to each variant, so it should be a whole sentence.
std::string unusableDatabaseText(const std::filesystem::path& file, const DatabaseCheck& check,
                                 const std::string& instead) {
  const std::string name = "\u201c" + file.string() + "\u201d";
  if (check.problem == DatabaseCheck::Problem::Busy)
    return "Another program holds " + name + " locked, so it cannot be read now (" + check.reason +
           "). " + instead;
  // Past this test only missing columns are left, the one case in which the check's column list is
  // used.
  if (check.problem != DatabaseCheck::Problem::MissingJobColumns)
    return name + " is not a database that quirePad Manager can open (" + check.reason + "). " +
           instead;
  // The separator goes before a name unless it is the first: "media" and "duplex" become "media,
  // duplex".
  std::string columns;
  for (const std::string& column : check.missingColumns)
    columns += (columns.empty() ? "" : ", ") + column;
  return "The job table of " + name + " lacks the columns " + columns +
         ", so quirePad Manager cannot show its jobs. The file is left as it is. " + instead;
}

}  // namespace qp::manager
