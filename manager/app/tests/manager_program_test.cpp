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

// The console in a home of its own, offscreen.
qp::testing::ChildProcess startConsole(const std::filesystem::path& home) {
  const auto runtime = home / "runtime";
  std::filesystem::create_directory(runtime, home);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  return qp::testing::ChildProcess(
      QP_MANAGER_PROGRAM,
      {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
       "XDG_DATA_HOME=" + (home / "data").string(), "XDG_RUNTIME_DIR=" + runtime.string(),
       "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"});
}

std::filesystem::path preferencesIn(const std::filesystem::path& home) {
  return home / "config/quirePad/com.k7foundry.folioware.quirePadManager.plist";
}

// A first start stores the default smart lists once its window is loaded.
void waitForTheDefaultLists(qp::testing::ChildProcess& console,
                            const std::filesystem::path& preferences) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (contentsOf(preferences).find("Last Month") == std::string::npos) {
    ASSERT_FALSE(console.exitStatus(0ms)) << "the console ended before it was loaded";
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "nothing stored in " << preferences;
    std::this_thread::sleep_for(20ms);
  }
}

TEST(ManagerProgram, EndingSignalsRunTheTerminationSteps) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signo));
    qp::testing::TempFolder home;
    const auto preferences = preferencesIn(home.path());
    qp::testing::ChildProcess console = startConsole(home.path());
    ASSERT_TRUE(console.started());
    ASSERT_NO_FATAL_FAILURE(waitForTheDefaultLists(console, preferences));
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

// A preferences file cut short (its database path, smart lists and toolbar lost to a crash or a
// full disk) is kept beside the new one that the first start writes, not replaced unseen.
TEST(ManagerProgram, AnUnreadablePreferencesFileIsKeptBesideTheNewOne) {
  qp::testing::TempFolder home;
  const auto preferences = preferencesIn(home.path());
  std::filesystem::create_directories(preferences.parent_path());
  const std::string cut =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n\t<key>dbPath</"
      "key>\n\t<string>/srv/quirePad/co";
  std::ofstream(preferences, std::ios::binary) << cut;
  qp::testing::ChildProcess console = startConsole(home.path());
  ASSERT_TRUE(console.started());
  ASSERT_NO_FATAL_FAILURE(waitForTheDefaultLists(console, preferences));
  console.signal(SIGTERM);
  ASSERT_TRUE(console.exitStatus(30s)) << "the console did not end";
  EXPECT_EQ(contentsOf(preferences.string() + ".unreadable"), cut);
  EXPECT_NE(contentsOf(preferences).find("Last Month"), std::string::npos);
}

}  // namespace
}  // namespace qp::manager
