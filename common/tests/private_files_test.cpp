/*
 * Checks on real files in a temporary folder which permission bits makePrivateDatabase and
 * makePrivateFolder leave behind. One test starts from existing files with loose modes, the other
 * from nothing, and both read the modes back through modeOf.
 */
#include "common/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/temp_folder.h"

namespace qp {
namespace {

namespace fs = std::filesystem;

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  // lstat reports on a link itself rather than its target. A failed call gives 0, which matches
  // none of the expected modes, so a missing file fails the comparison.
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

void writeFile(const fs::path& path, const char* text, mode_t mode) {
  // The temporary stream closes at the end of this statement; the chmod after it sets the exact
  // mode, whatever the umask took away at creation.
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

TEST(PrivateFiles, AnExistingDatabaseAndItsJournalsLoseEveryRightOfOthersAndNothingElse) {
  qp::testing::TempFolder folder("qp-private");
  const fs::path db = folder / "core.db";
  const struct {
    fs::path file;
    mode_t before;
    unsigned after;
  } cases[] = {
      {db, 0644, 0600},
      {folder / "core.db-journal", 0666, 0600},
      {folder / "core.db-wal", 0640, 0600},
      {folder / "core.db-shm", 0604, 0600},
      {folder / "core.db.bak", 0644, 0644},  // not the database's
      {folder / "other.db", 0644, 0644},
  };
  for (const auto& c : cases) writeFile(c.file, "x", c.before);
  makePrivateDatabase(db);
  for (const auto& c : cases) EXPECT_EQ(modeOf(c.file), c.after) << c.file;
  std::ifstream kept(db);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "x");  // the content stays
}

TEST(PrivateFiles, AMissingDatabaseIsCreatedEmptyForItsOwnerAlone) {
  qp::testing::TempFolder folder("qp-private");
  const mode_t saved = ::umask(0);  // the loosest umask: the modes come from the code alone
  makePrivateDatabase(folder / "core.db");
  EXPECT_TRUE(makePrivateFolder(folder / "a" / "b"));
  ::umask(saved);
  EXPECT_EQ(modeOf(folder / "core.db"), 0600u);
  EXPECT_EQ(fs::file_size(folder / "core.db"), 0u);
  // The intermediate folder must be private too, not just the last one.
  EXPECT_EQ(modeOf(folder / "a"), 0700u);
  EXPECT_EQ(modeOf(folder / "a" / "b"), 0700u);
  EXPECT_FALSE(makePrivateFolder(folder / "core.db" / "c"));  // a file stands in the way
}

}  // namespace
}  // namespace qp
