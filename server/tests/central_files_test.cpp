/*
 * Checks on real files in a temporary folder which modes and group the central folder and its
 * database end up with, both when the named group exists and when it does not. Each test prepares
 * the folder, creates an empty core.db in it, restricts that file, then reads the results back
 * with stat.
 */
#include "server/central_files.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "testing/recording_log.h"

namespace qp::server {
namespace {

class CentralFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it picks over the X's, so this must be a writable array.
    char pattern[] = "/tmp/qp-central.XXXXXX";
    root_ = ::mkdtemp(pattern);
    folder_ = root_ / "var/lib/quirePad";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  static struct stat statOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
  }

  std::filesystem::path root_, folder_;
  testing::RecordingLog log_;
};

TEST_F(CentralFilesTest, GivesFolderAndDatabaseToTheGroupAndClosesThemToOthers) {
  const group* daemon = getgrnam("daemon");
  ASSERT_NE(daemon, nullptr);
  CentralFiles files(folder_, "daemon", log_);
  files.prepareFolder();
  std::ofstream(folder_ / "core.db") << "";
  files.restrictDatabase(folder_ / "core.db");
  // The mask drops the file type bits and keeps setgid: 02770 is setgid plus full access for owner
  // and group.
  EXPECT_EQ(statOf(folder_).st_mode & 07777, 02770u);
  EXPECT_EQ(statOf(folder_).st_gid, daemon->gr_gid);
  EXPECT_EQ(statOf(folder_ / "core.db").st_mode & 07777, 0660u);
  EXPECT_EQ(statOf(folder_ / "core.db").st_gid, daemon->gr_gid);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(CentralFilesTest, WithoutTheGroupKeepsTheOwnersGroupAndSaysSoOnce) {
  std::filesystem::create_directories(folder_);
  ::chmod(folder_.c_str(), 0777);
  const gid_t before = statOf(folder_).st_gid;
  CentralFiles files(folder_, "qp-no-such-group", log_);
  files.prepareFolder();
  std::ofstream(folder_ / "core.db") << "";
  files.restrictDatabase(folder_ / "core.db");
  EXPECT_EQ(statOf(folder_).st_mode & 07777, 02770u);
  EXPECT_EQ(statOf(folder_).st_gid, before);
  EXPECT_EQ(statOf(folder_ / "core.db").st_mode & 07777, 0660u);
  // Both calls above are given the missing group, yet it may be reported only once.
  EXPECT_EQ(log_.count("qp-no-such-group does not exist"), 1u);
}

}  // namespace
}  // namespace qp::server
