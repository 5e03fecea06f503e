/*
 * Checks which database the console opens at start, when that database counts as synced with a
 * server, and the texts that tell the user. The first two tests work in temporary folders, because
 * the choice depends on what exists on disk. The others pass made-up paths, which are compared
 * without needing any files.
 */
#include "manager/app/logic/database_choice.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_folder.h"

namespace qp::manager {
namespace {

// Only builds the paths and creates nothing, so each test decides which folders exist.
DatabaseLocations locationsIn(const std::filesystem::path& root) {
  return {root / "central", root / "central/core.db", root / "home/.local/share/quirePad",
          root / "home/.local/share/quirePad/core.db"};
}

TEST(DatabaseChoiceTest, CentralWhenItsFolderExistsElseTheUsersOwnWithItsFolderMade) {
  qp::testing::TempFolder root;
  const DatabaseLocations where = locationsIn(root.path());
  // The central folder does not exist yet, so the user's database is chosen, and the call itself
  // creates the user's folder with its missing parents.
  EXPECT_EQ(chooseDefaultDatabase(where), where.userDatabase);
  EXPECT_TRUE(std::filesystem::is_directory(where.userFolder));
  // Only the folder is made, not core.db: the folder alone turns the choice to the central
  // database.
  std::filesystem::create_directory(where.centralFolder);
  EXPECT_EQ(chooseDefaultDatabase(where), where.centralDatabase);
}

TEST(DatabaseChoiceTest, StartUsesTheStoredPathOnlyWhileItsFileExists) {
  qp::testing::TempFolder root;
  const std::filesystem::path central = root / "central.db";
  const std::filesystem::path other = root / "other.db";
  const std::filesystem::path user = root / "user.db";
  // One byte is enough, since the choice looks at whether the file exists and not at its content.
  // user.db is never created, yet it is still accepted as the fallback.
  std::ofstream(central).put('x');
  std::ofstream(other).put('x');
  struct Case {
    std::optional<std::string> stored;
    std::filesystem::path fallback;
    std::filesystem::path path;
    bool store, announce;
  };
  // A stored path whose file is gone gives way to the fallback, which is then stored in its place.
  // In these cases the announcement comes only when nothing was stored and the fallback is the
  // central database.
  const Case cases[] = {
      {std::nullopt, central, central, true, true},        // first start beside a server
      {central.string(), central, central, false, false},  // later starts say nothing
      {other.string(), central, other, false, false},
      {(root / "gone.db").string(), user, user, true, false},
      {std::nullopt, user, user, true, false},
  };
  for (const Case& c : cases) {
    StartDatabase got = chooseStartDatabase(c.stored, c.fallback, central);
    EXPECT_EQ(got.path, c.path) << c.stored.value_or("-");
    EXPECT_EQ(got.storeAsDbPath, c.store) << c.stored.value_or("-");
    EXPECT_EQ(got.announceCentral, c.announce) << c.stored.value_or("-");
  }
}

TEST(DatabaseChoiceTest, OnlyTheUsersOwnPathAsTextIsSyncedWhenAnyServerIsNamed) {
  const std::filesystem::path user = "/home/u/.local/share/quirePad/core.db";
  struct Case {
    std::optional<std::string> server;
    std::optional<std::string> stored;
    bool synced;
  };
  // Paths are compared as text: "/./" names the same file but does not match, so that case is not
  // synced.
  const Case cases[] = {
      {"site", user.string(), true},
      {"", user.string(), true},  // an empty name still names a server
      {std::nullopt, user.string(), false},
      {"site", "/var/lib/quirePad/core.db", false},
      {"site", "/home/u/.local/share/./quirePad/core.db", false},  // another form of the path
      {"site", std::nullopt, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isSyncedDatabase(c.server, c.stored, user), c.synced) << c.stored.value_or("-");
}

TEST(DatabaseChoiceTest, TitlesAndSyncedText) {
  // The title depends on whether the open path, given first, equals the central path, given
  // second.
  EXPECT_EQ(windowTitleFor("/c/core.db", "/c/core.db"), "quirePad Server Manager");
  EXPECT_EQ(windowTitleFor("/u/core.db", "/c/core.db"), "quirePad Manager");
  EXPECT_EQ(syncedDatabaseText("srv"),
            "The DataBase you are editing is synced with srv. You may view data as "
            "read-only.\n\nJob data is automatically removed as it is synced to the "
            "server.\n\nPlease see the user manual for help.");
}

}  // namespace
}  // namespace qp::manager
