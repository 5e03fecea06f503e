/*
 * Runs the whole reset over PPD files in a temporary folder, with fakes standing in for the system
 * log and the process signals. Each test writes its PPDs, calls run() once, then compares the
 * files, the log and the returned status. The expected bytes are those of the fixture before
 * edited() changed it.
 */
#include "tools/reset/reset_tool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <sstream>

#include "tools/ppd/ppd_edits.h"
#include "tools/ppd/tests/fakes.h"
#include "tools/ppd/tests/temp_folder.h"

namespace qp::reset {
namespace {

using ppd::testing::fixture;
using ppd::testing::readFile;
using ppd::testing::writeFile;

class Reset : public ::testing::Test {
 protected:
  Reset() : paths(root.path()) {}
  int run() { return runReset({paths, log, processes, progress}); }
  std::filesystem::path ppd(const char* name) const { return paths.ppdFolder() / name; }
  static std::string edited(std::string ppd) {
    ppd::editPrefilters(ppd);
    ppd::routeRemoteFilters(ppd);
    return ppd;
  }

  // Must stay declared before paths: members are initialised in declaration order, and paths is
  // built from root.path().
  ppd::testing::TempFolder root;
  Paths paths;
  ppd::testing::FakeLog log;
  ppd::testing::FakeSignaller processes;
  std::ostringstream progress;
};

TEST_F(Reset, StopsTheAgentsUndoesEditedPpdsOnlyAndReloadsCups) {
  writeFile(ppd("edited.ppd"), edited(fixture("generic-ps.ppd")));
  writeFile(ppd("sub/plain.ppd"), fixture("laserjet-pcl.ppd"));
  struct stat plainBefore {};
  ASSERT_EQ(::stat(ppd("sub/plain.ppd").c_str(), &plainBefore), 0);

  EXPECT_EQ(run(), 0);
  EXPECT_EQ(readFile(ppd("edited.ppd")), fixture("generic-ps.ppd"));
  // Comparing the whole list also proves that the PPD without edits is not logged.
  EXPECT_EQ(log.messages,
            (std::vector<std::string>{"Stopping client...", "Resetting tovan printers...",
                                      "PPD " + ppd("edited.ppd").string() + " Written"}));
  EXPECT_EQ(progress.str(), "quirePad Helper: Reset tovan printers, restarting print services\n");
  EXPECT_EQ(processes.calls,
            (std::vector<std::pair<std::string, int>>{{"quirePad", SIGTERM}, {"cupsd", SIGHUP}}));
  struct stat plainAfter {};
  ASSERT_EQ(::stat(ppd("sub/plain.ppd").c_str(), &plainAfter), 0);
  // Equal bytes would not reveal a needless rewrite, but a file swapped for a new one gets another
  // inode number.
  EXPECT_EQ(plainAfter.st_ino, plainBefore.st_ino) << "a PPD without edits was rewritten";
}

TEST_F(Reset, AFailedWriteIsReportedAndTheFileLeftAsItWas) {
  const std::string before = edited(fixture("generic-ps.ppd"));
  writeFile(ppd("edited.ppd"), before);
  int status;
  {
    // The inner scope lifts the limit before the checks below run.
    ppd::testing::FileSizeLimit limit(1000);
    status = run();
  }

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(log.contains("PPD " + ppd("edited.ppd").string() + " Failed to write"));
  EXPECT_EQ(readFile(ppd("edited.ppd")), before);
}

TEST_F(Reset, AnOversizedPpdIsReportedAndTheOthersStillReset) {
  ppd::testing::writeSparseFile(ppd("a-huge.ppd"));
  writeFile(ppd("b.ppd"), edited(fixture("generic-ps.ppd")));
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(readFile(ppd("b.ppd")), fixture("generic-ps.ppd"));
  // A failed read gets the same "Failed to write" line as a failed write; only the info message
  // after it, matched by "larger than", tells the cause.
  EXPECT_TRUE(log.contains("PPD " + ppd("a-huge.ppd").string() + " Failed to write"));
  EXPECT_TRUE(log.contains("larger than"));
  EXPECT_TRUE(log.contains("PPD " + ppd("b.ppd").string() + " Written"));
}

}  // namespace
}  // namespace qp::reset
