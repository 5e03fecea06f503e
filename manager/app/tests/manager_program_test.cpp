// The console program itself, started offscreen with a home of its own: a logout or shutdown
// (SIGTERM), an interrupt (SIGINT) or a hang-up (SIGHUP) ends it as Quit does, so its
// termination steps store the smart lists.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace qp::manager {
namespace {

using namespace std::chrono_literals;

std::string contentsOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ManagerProgram, EndingSignalsRunTheTerminationSteps) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signo));
    qp::testing::TempFolder home;
    const auto runtime = home.path() / "runtime";
    std::filesystem::create_directory(runtime, home.path());
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const auto preferences =
        home.path() / "config/quirePad/com.k7foundry.folioware.quirePadManager.plist";
    qp::testing::ChildProcess console(
        QP_MANAGER_PROGRAM,
        {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
         "XDG_DATA_HOME=" + (home.path() / "data").string(), "XDG_RUNTIME_DIR=" + runtime.string(),
         "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"});
    ASSERT_TRUE(console.started());

    // A first start stores the default smart lists once its window is loaded.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (contentsOf(preferences).find("Last Month") == std::string::npos) {
      ASSERT_FALSE(console.exitStatus(0ms)) << "the console ended before it was loaded";
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nothing stored in " << preferences;
      std::this_thread::sleep_for(20ms);
    }
    // Only the termination steps can write the lists again.
    std::filesystem::remove(preferences);
    console.signal(signo);
    const std::optional<int> status = console.exitStatus(30s);
    ASSERT_TRUE(status) << "the console did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    const std::string stored = contentsOf(preferences);
    for (const char* name : {"Today", "This Month", "Last Month"})
      EXPECT_NE(stored.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace qp::manager
