// The agent program itself, started the way a session starts it but without a display: it
// listens on its filter socket, answers there, and ends cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/app/tests/filter_client.h"
#include "common/paths.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace qp::agent {
namespace {

using namespace std::chrono_literals;
using testing::FilterClient;
using Child = qp::testing::ChildProcess;

TEST(AgentProgram, StartsHeadlessAnswersOnItsSocketAndEndsOnSigterm) {
  qp::testing::TempFolder home;
  const auto runtime = home / "runtime";
  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  Child agent(QP_AGENT_PROGRAM,
              {"HOME=" + home.path().string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
               "XDG_DATA_HOME=" + (home / "data").string(), "XDG_RUNTIME_DIR=" + runtime.string(),
               "QT_QPA_PLATFORM=offscreen", "PATH=/usr/bin:/bin"});
  ASSERT_TRUE(agent.started());

  // The socket's name is the one the print filter uses: fixed, with the user's login name.
  const std::string socket = Paths::system().agentSocket(currentLoginName()).string();
  std::unique_ptr<FilterClient> filter;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!filter || !filter->connected()) {
    ASSERT_FALSE(agent.exitStatus(0ms)) << "the agent ended before it listened";
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no listener on " << socket;
    std::this_thread::sleep_for(20ms);
    filter = std::make_unique<FilterClient>(socket);
  }
  ASSERT_TRUE(filter->sendLine("jobStatus 42 Office"));
  EXPECT_EQ(filter->readLine(), "-1\r\n");  // no such job

  agent.signal(SIGTERM);
  const std::optional<int> status = agent.exitStatus(20s);
  ASSERT_TRUE(status) << "the agent did not end on SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_TRUE(filter->closedByPeer(1s));  // its connections were closed as it ended
}

}  // namespace
}  // namespace qp::agent
