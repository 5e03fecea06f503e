#include "tools/helper/helper_daemon.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "tools/ppd/ppd_edits.h"
#include "tools/ppd/tests/fakes.h"
#include "tools/ppd/tests/temp_folder.h"

namespace qp::helper {
namespace {

using ppd::testing::fixture;
using ppd::testing::readFile;
using ppd::testing::writeFile;

// Stops the daemon the way its service manager does, at its `stopAt`th request that CUPS reload;
// `onReload` may change the folder at the ones before.
class StopOnReload final : public ppd::ProcessSignaller {
 public:
  int signalByName(std::string_view name, int signo) override {
    calls.emplace_back(std::string(name), signo);
    if (static_cast<int>(calls.size()) < stopAt) {
      if (onReload) onReload();
      return 1;
    }
    // To the process, as a service manager sends it; every thread blocks it, so it waits for the
    // run loop to read it.
    ::kill(::getpid(), SIGTERM);
    return 1;
  }
  int stopAt = 1;
  std::function<void()> onReload;
  std::vector<std::pair<std::string, int>> calls;
};

class HelperDaemon : public ::testing::Test {
 protected:
  HelperDaemon() : paths(root.path()) { writeFile(paths.installedFilter(), "installed"); }
  std::filesystem::path ppd(const char* name) const { return paths.ppdFolder() / name; }

  // The daemon's exit status. A daemon that never asks for the stopping reload fails the test by
  // its alarm instead of hanging it.
  int run(std::chrono::milliseconds monitorInterval = kMonitorInterval) {
    ::alarm(10);
    // A minute ahead of the files the test writes, so that they count as settled.
    const int status =
        runDaemon({paths, log, processes, progress,
                   [] { return std::chrono::system_clock::now() + std::chrono::minutes(1); },
                   monitorInterval});
    ::alarm(0);
    return status;
  }
  static std::string edited(std::string ppd) {
    ppd::editPrefilters(ppd);
    return ppd;
  }

  ppd::testing::TempFolder root;
  const Paths paths;
  ppd::testing::FakeLog log;
  StopOnReload processes;
  std::ostringstream progress;
};

TEST_F(HelperDaemon, RunsItsFirstPassThenStopsCleanlyOnSigterm) {
  writeFile(ppd("printer.ppd"), "*PPD-Adobe: \"4.3\"\n");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(processes.calls.size(), 1u);
  EXPECT_NE(readFile(ppd("printer.ppd")).find("qpfilter"), std::string::npos);
  EXPECT_TRUE(log.contains("stopped"));
}

TEST_F(HelperDaemon, AnOversizedPpdAtStartHoldsUpNoOtherPpd) {
  ppd::testing::writeSparseFile(ppd("a-huge.ppd"));
  writeFile(ppd("b.ppd"), fixture("generic-ps.ppd"));
  writeFile(ppd("c.ppd"), fixture("laserjet-pcl.ppd"));
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(readFile(ppd("b.ppd")), edited(fixture("generic-ps.ppd")));
  EXPECT_EQ(readFile(ppd("c.ppd")), edited(fixture("laserjet-pcl.ppd")));
  EXPECT_TRUE(log.contains("cannot edit ppd: larger than"));
  EXPECT_TRUE(log.contains("stopped"));
}

TEST_F(HelperDaemon, AnOversizedPpdAppearingWhileItRunsHoldsUpNoOtherPpd) {
  writeFile(ppd("b.ppd"), fixture("generic-ps.ppd"));
  // After the first pass, a file that claims a tebibyte appears before a new PPD.
  processes.stopAt = 2;
  processes.onReload = [this] {
    ppd::testing::writeSparseFile(ppd("a-huge.ppd"));
    writeFile(ppd("c.ppd"), fixture("laserjet-pcl.ppd"));
  };
  EXPECT_EQ(run(std::chrono::milliseconds(20)), 0);
  EXPECT_EQ(processes.calls.size(), 2u);
  EXPECT_EQ(readFile(ppd("c.ppd")), edited(fixture("laserjet-pcl.ppd")));
  EXPECT_TRUE(log.contains("cannot edit ppd: larger than"));
  struct stat huge {};
  ASSERT_EQ(::stat(ppd("a-huge.ppd").c_str(), &huge), 0);
  EXPECT_EQ(huge.st_blocks, 0);
}

}  // namespace
}  // namespace qp::helper
