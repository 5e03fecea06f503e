// The agent program itself, started the way a session starts it but without a display: it
// listens on its filter socket, answers there, stays small and quiet whatever its peers do, and
// ends cleanly when asked to quit, leaving the jobs it was asked about to CUPS.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/app/tests/filter_client.h"
#include "agent/archive/tests/archive_writer.h"
#include "agent/cups/libcups_client.h"
#include "common/paths.h"
#include "testing/child_process.h"
#include "testing/run_program.h"
#include "testing/services.h"
#include "testing/temp_folder.h"

namespace qp::agent {
namespace {

using namespace std::chrono_literals;
using testing::FilterClient;
using Child = qp::testing::ChildProcess;

// The agent program with a home of its own, started headless, using the private cupsd if one runs.
class RunningAgent {
 public:
  RunningAgent() : runtime_(makeRuntime(home_)), process_(QP_AGENT_PROGRAM, environment()) {}

  Child& process() { return process_; }

  // A filter connection to this agent, which has answered a first status query. The socket's name
  // is the one the print filter uses: fixed, with the user's login name; another agent of the
  // same user may answer there until this one has put its own socket in place, so the peer's
  // process is checked.
  std::unique_ptr<FilterClient> connect() {
    const std::string socket = Paths::system().agentSocket(currentLoginName()).string();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      if (process_.exitStatus(0ms)) {
        ADD_FAILURE() << "the agent ended before it listened";
        return nullptr;
      }
      auto filter = std::make_unique<FilterClient>(socket);
      if (filter->connected() && filter->peerPid() == process_.pid()) {
        filter->sendLine("jobStatus 42 Office");
        const auto reply = filter->readLine();
        EXPECT_EQ(reply, "-1\r\n");  // no such job
        return reply ? std::move(filter) : nullptr;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the agent does not listen on " << socket;
        return nullptr;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  // Resident memory, in KiB.
  long residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(process_.pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
  }

  // CPU time used so far, user and system, in milliseconds.
  // The process's CPU clock: every thread's time, to the nanosecond. (utime and stime in
  // /proc/<pid>/stat are each cut to whole clock ticks, so over a few seconds they can read up to
  // two ticks, 20 ms, for next to no use.)
  double cpuMilliseconds() const {
    clockid_t clock{};
    timespec used{};
    if (::clock_getcpuclockid(process_.pid(), &clock) != 0 || ::clock_gettime(clock, &used) != 0)
      return -1;
    return static_cast<double>(used.tv_sec) * 1000.0 + static_cast<double>(used.tv_nsec) / 1e6;
  }

  // CPU time per second over `period` of leaving the agent alone.
  double idleMillisecondsPerSecond(std::chrono::seconds period) const {
    const double before = cpuMilliseconds();
    std::this_thread::sleep_for(period);
    return (cpuMilliseconds() - before) / static_cast<double>(period.count());
  }

 private:
  std::vector<std::string> environment() const {
    std::vector<std::string> variables = {"HOME=" + home_.path().string(),
                                          "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                          "XDG_DATA_HOME=" + (home_ / "data").string(),
                                          "XDG_RUNTIME_DIR=" + runtime_.string(),
                                          "QT_QPA_PLATFORM=offscreen",
                                          "PATH=/usr/bin:/bin"};
    if (const char* cups = std::getenv("CUPS_SERVER"))
      variables.push_back(std::string("CUPS_SERVER=") + cups);
    return variables;
  }

  static std::filesystem::path makeRuntime(const qp::testing::TempFolder& home) {
    const auto runtime = home / "runtime";
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    return runtime;
  }

  qp::testing::TempFolder home_;
  std::filesystem::path runtime_;
  Child process_;
};

TEST(AgentProgram, StartsHeadlessAnswersOnItsSocketAndEndsOnSigterm) {
  RunningAgent agent;
  ASSERT_TRUE(agent.process().started());
  auto filter = agent.connect();
  ASSERT_TRUE(filter);
  ASSERT_TRUE(filter->sendLine("jobStatus 43 Office"));
  EXPECT_EQ(filter->readLine(), "-1\r\n");

  agent.process().signal(SIGTERM);
  const std::optional<int> status = agent.process().exitStatus(20s);
  ASSERT_TRUE(status) << "the agent did not end on SIGTERM";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  EXPECT_TRUE(filter->closedByPeer(1s));  // its connections were closed as it ended
}

// A job held in CUPS until released, as the filter holds it while its billing ID is asked for.
std::int32_t submitHeld(const std::string& queue) {
  cups_option_t* options = nullptr;
  const int count = cupsAddOption("job-hold-until", "indefinite", 0, &options);
  const int job = cupsPrintFile2(CUPS_HTTP_DEFAULT, queue.c_str(), "/etc/hostname", "qp quit test",
                                 count, options);
  cupsFreeOptions(count, options);
  return job;
}

std::optional<int> cupsState(const std::string& queue, std::int32_t jobId) {
  for (const CupsJob& job : LibCupsClient().jobs(queue).value_or(std::vector<CupsJob>{}))
    if (job.id == jobId) return job.state;
  return std::nullopt;
}

// However the agent is asked to quit, its billing-ID dialogs close without an answer: a job that
// waits for its billing ID stays held in CUPS, as after SIGKILL. Only the user's Cancel cancels.
TEST(AgentProgram, QuittingLeavesAJobWaitingForItsBillingIdHeldInCups) {
  QP_REQUIRE_CUPS();
  const std::string queue = "qp_quit_" + std::to_string(::getpid());
  ASSERT_EQ(qp::testing::runProgram({"lpadmin", "-p", queue, "-E", "-v", "file:///dev/null"}), 0);
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signo));
    const std::int32_t job = submitHeld(queue);
    ASSERT_GT(job, 0) << cupsLastErrorString();
    RunningAgent agent;
    auto filter = agent.connect();
    ASSERT_TRUE(filter);
    const auto archive = archive::testing::ArchiveWriter::job(
        {{"device_name", queue}, {"document_name", "held"}}, {{"cups_job_id", job}});
    std::string request = "addJob " + std::to_string(archive.size()) + "\r\n";
    request.append(archive.begin(), archive.end());
    ASSERT_TRUE(filter->send(request + "jobStatus " + std::to_string(job) + " " + queue + "\r\n"));
    ASSERT_EQ(filter->readLine(), "0\r\n");  // its dialog waits for a billing ID

    agent.process().signal(signo);
    const std::optional<int> status = agent.process().exitStatus(20s);
    ASSERT_TRUE(status) << "the agent did not end";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    std::this_thread::sleep_for(500ms);  // a cancel on its way would have reached CUPS
    EXPECT_EQ(cupsState(queue, job), static_cast<int>(CupsJobState::Held));
    LibCupsClient().cancelJob(queue, job);
  }
  qp::testing::runProgram({"lpadmin", "-x", queue});
}

// A filter that asks for statuses as fast as it can and reads none of the replies: the agent
// stops reading it instead of growing (it grew by megabytes a second), and answers every request
// once the filter reads.
TEST(AgentProgram, APeerThatNeverReadsDoesNotGrowTheAgent) {
  RunningAgent agent;
  auto filter = agent.connect();
  ASSERT_TRUE(filter);
  const long before = agent.residentKiB();

  const std::string request = "jobStatus 42 Office\r\n";
  constexpr std::size_t kCap = 32 * 1024 * 1024;
  const std::size_t sent = filter->floodWithoutReading(request, kCap, 1s);
  const long after = agent.residentKiB();
  RecordProperty("requests_taken", std::to_string(sent));
  RecordProperty("resident_growth_KiB", std::to_string(after - before));
  ASSERT_LT(sent * request.size(), kCap) << "the agent kept reading";
  // 32 KiB of unwritten replies in one buffer, and the socket buffers.
  EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " KiB after";

  for (std::size_t i = 0; i < sent; ++i) ASSERT_EQ(filter->readLine(10s), "-1\r\n") << i;
  ASSERT_TRUE(filter->sendLine("jobStatus 2 Office"));
  EXPECT_EQ(filter->readLine(), "-1\r\n");
}

// At rest the agent sleeps: right after it starts, and right after a burst of filter work.
TEST(AgentProgram, UsesNoCpuWhileIdle) {
  RunningAgent agent;
  ASSERT_TRUE(agent.connect());
  // The socket comes up early in the start; what follows it (tray, settings, bus) takes a few
  // tenths of a second of CPU, which is not idling.
  std::this_thread::sleep_for(1s);
  // Far under the 10 ms a second that would show as load; the agent is meant to use none.
  constexpr double kMaxIdleMsPerSecond = 5;
  const double afterStart = agent.idleMillisecondsPerSecond(3s);
  RecordProperty("idle_ms_per_s_after_start", std::to_string(afterStart));
  EXPECT_LT(afterStart, kMaxIdleMsPerSecond) << "after start";

  std::vector<std::unique_ptr<FilterClient>> filters;
  for (int i = 0; i < 8; ++i) filters.push_back(agent.connect());
  for (int round = 0; round < 500; ++round) {
    for (auto& f : filters) {
      ASSERT_TRUE(f && f->sendLine("jobStatus " + std::to_string(round) + " Office"));
    }
    for (auto& f : filters) ASSERT_EQ(f->readLine(), "-1\r\n");
  }
  filters.clear();
  const double afterBurst = agent.idleMillisecondsPerSecond(3s);
  RecordProperty("idle_ms_per_s_after_burst", std::to_string(afterBurst));
  EXPECT_LT(afterBurst, kMaxIdleMsPerSecond) << "after a burst";
}

}  // namespace
}  // namespace qp::agent
