// The agent program itself, started the way a session starts it but without a display: it
// listens on its filter socket, answers there, and ends cleanly on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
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
#include "testing/temp_folder.h"

namespace qp::agent {
namespace {

using namespace std::chrono_literals;
using testing::FilterClient;

// A child process with an environment of its own; killed at the end of its scope if still running.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& environment) {
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !exitStatus(0ms)) {
      ::kill(pid_, SIGKILL);
      exitStatus(5s);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int signo) const { ::kill(pid_, signo); }

  // The wait status once the child has ended, waiting up to `limit`.
  std::optional<int> exitStatus(std::chrono::milliseconds limit) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return status_ = status;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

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
