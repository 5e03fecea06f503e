#include "tools/helper/helper_daemon.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "tools/ppd/tests/fakes.h"
#include "tools/ppd/tests/temp_folder.h"

namespace qp::helper {
namespace {

// Stops the daemon the way its service manager does, as soon as it asks CUPS to reload.
class StopOnReload final : public ppd::ProcessSignaller {
 public:
  int signalByName(std::string_view name, int signo) override {
    calls.emplace_back(std::string(name), signo);
    // To the process, as a service manager sends it; every thread blocks it, so it waits for the
    // run loop to read it.
    ::kill(::getpid(), SIGTERM);
    return 1;
  }
  std::vector<std::pair<std::string, int>> calls;
};

TEST(HelperDaemon, RunsItsFirstPassThenStopsCleanlyOnSigterm) {
  ppd::testing::TempFolder root;
  const Paths paths(root.path());
  ppd::testing::writeFile(paths.installedFilter(), "installed");
  ppd::testing::writeFile(paths.ppdFolder() / "printer.ppd", "*PPD-Adobe: \"4.3\"\n");
  ppd::testing::FakeLog log;
  StopOnReload processes;
  std::ostringstream progress;

  EXPECT_EQ(
      runDaemon({paths, log, processes, progress, [] { return std::chrono::system_clock::now(); }}),
      0);
  EXPECT_EQ(processes.calls.size(), 1u);
  EXPECT_NE(ppd::testing::readFile(paths.ppdFolder() / "printer.ppd").find("qpfilter"),
            std::string::npos);
  EXPECT_TRUE(log.contains("stopped"));
}

}  // namespace
}  // namespace qp::helper
