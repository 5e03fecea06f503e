// The user's job log names documents and billing IDs: other users read neither the file nor its
// folder, whatever the umask and the mode of the home above them.
#include "agent/core/user_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/database/connection.h"
#include "testing/temp_folder.h"

namespace qp::agent {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class UserDatabaseMode : public ::testing::Test {
 protected:
  void SetUp() override { savedMask_ = ::umask(022); }  // a usual umask: 0644 files, 0755 folders
  void TearDown() override { ::umask(savedMask_); }

  std::int64_t jobRows(const fs::path& file) {
    db::Connection db(file);
    db::Statement count(db, "SELECT count(*) FROM job;");
    return count.step() == db::Statement::Step::Row ? count.columnInt(0) : -1;
  }

  qp::testing::TempFolder home_{"qp-user-db"};
  mode_t savedMask_ = 0;
};

TEST_F(UserDatabaseMode, ANewDatabaseAndTheFoldersMadeForItAreTheOwnersAlone) {
  const fs::path file = home_ / "local" / "share" / "quirePad" / "core.db";
  prepareUserDatabase(file);
  EXPECT_EQ(modeOf(home_ / "local"), 0700u);
  EXPECT_EQ(modeOf(home_ / "local" / "share"), 0700u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(jobRows(file), 0);  // the schema is in place

  // SQLite gives the journal files it makes the mode of the database file.
  db::Connection db(file);
  ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL; INSERT INTO job (page_count) VALUES (1);"));
  EXPECT_EQ(modeOf(file.string() + "-wal"), 0600u);
  EXPECT_EQ(modeOf(file.string() + "-shm"), 0600u);
}

TEST_F(UserDatabaseMode, AnExistingDatabaseIsTightenedAtStartAndKeepsItsRows) {
  const fs::path folder = home_ / "quirePad";
  const fs::path file = folder / "core.db";
  prepareUserDatabase(file);
  // As an earlier agent left it: readable by all, with a writer holding its log open.
  db::Connection writer(file);
  ASSERT_TRUE(writer.exec("PRAGMA journal_mode=WAL; INSERT INTO job (page_count) VALUES (7);"));
  for (const fs::path& p :
       {folder, file, fs::path(file.string() + "-wal"), fs::path(file.string() + "-shm")}) {
    ASSERT_EQ(::chmod(p.c_str(), fs::is_directory(p) ? 0755 : 0644), 0) << p;
  }

  prepareUserDatabase(file);
  EXPECT_EQ(modeOf(folder), 0755u);  // a folder that exists may be shared: left as it is
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.string() + "-wal"), 0600u);
  EXPECT_EQ(modeOf(file.string() + "-shm"), 0600u);
  EXPECT_EQ(jobRows(file), 1);
}

TEST_F(UserDatabaseMode, AFolderThatExistsIsLeftAsItIsEvenWhenShared) {
  ASSERT_EQ(::chmod(home_.path().c_str(), 01777), 0);  // as the temporary folder is
  prepareUserDatabase(home_ / "core.db");
  EXPECT_EQ(modeOf(home_.path()), 01777u);
  EXPECT_EQ(modeOf(home_ / "core.db"), 0600u);
}

}  // namespace
}  // namespace qp::agent
