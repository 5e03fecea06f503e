// Against the private cupsd: the client itself, and the whole road from a submitted job to its
// row, with the real dispatch queues.
#include "agent/cups/libcups_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <tuple>

#include "agent/core/dispatch_scheduler.h"
#include "agent/core/quire_pad_controller.h"
#include "agent/core/tests/fakes.h"
#include "common/database/connection.h"
#include "dispatch/main_queue.h"
#include "dispatch/queue.h"
#include "testing/services.h"

extern char** environ;

namespace qp::agent {
namespace {

using namespace std::chrono_literals;

// `status` is the exit code, or -1 when the program could not be started or was ended by a signal.
// `text` holds standard output and standard error together, in the order written.
struct Output {
  int status = -1;
  std::string text;
};

// Runs a program with a fixed argument vector (no shell) and collects its output.
Output run(std::vector<std::string> args) {
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the copies made as its
  // descriptors 1 and 2.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own write end has to go before the read loop: while it is open, the loop never
  // sees the end of the stream.
  close(pipeFds[1]);
  Output out;
  char buffer[512];
  // Emptied before the wait, since a child that fills the pipe would block and never exit.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.text.append(buffer, n);
  close(pipeFds[0]);
  // After a failed spawn there is no child to wait for, and the status stays -1.
  if (rc == 0 && waitpid(pid, &out.status, 0) == pid) {
    out.status = WIFEXITED(out.status) ? WEXITSTATUS(out.status) : -1;
  }
  return out;
}

// The process id keeps the queues of test runs that share a cupsd apart.
std::string queueName(const char* kind) {
  return "qp_" + std::string(kind) + "_" + std::to_string(getpid());
}

// Gives each test four queues of its own, one for each course a job can take here: completing,
// hanging, failing and printing slowly.
class CupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QP_REQUIRE_CUPS();
    ok_ = queueName("ok");
    hang_ = queueName("hang");
    fail_ = queueName("fail");
    slow_ = queueName("slow");
    addQueue(ok_, "testbe:/ok", {});
    addQueue(slow_, "testbe:/sleep/2", {});
    addQueue(hang_, "testbe:/hang", {});
    // Under this policy a failing backend ends the job as aborted, instead of stopping the queue
    // or trying the job again.
    addQueue(fail_, "testbe:/fail", {"-o", "printer-error-policy=abort-job"});
  }
  void TearDown() override {
    for (const std::string& q : {ok_, hang_, fail_, slow_}) {
      // A name is still empty if SetUp() ended before assigning it, and then there is no queue to
      // delete.
      if (!q.empty()) run({"lpadmin", "-x", q});
    }
  }

  void addQueue(const std::string& name, const std::string& uri, std::vector<std::string> extra) {
    std::vector<std::string> args{"lpadmin", "-p", name, "-E", "-v", uri};
    args.insert(args.end(), extra.begin(), extra.end());
    Output out = run(args);
    ASSERT_EQ(out.status, 0) << out.text;
  }

  // Submits a small file; the job id from "request id is QUEUE-N (1 file(s))".
  static std::int32_t submit(const std::string& queue) {
    Output out = run({"lp", "-d", queue, "-t", "qp test", "/etc/hostname"});
    EXPECT_EQ(out.status, 0) << out.text;
    auto at = out.text.find(queue + "-");
    if (at == std::string::npos) return -1;
    // For queue "qp_ok_42" and the text "request id is qp_ok_42-17 (1 file(s))", the rest starts
    // at "17 (1"; stoi stops at the blank and gives 17.
    return std::stoi(out.text.substr(at + queue.size() + 1));
  }

  // A failed request, an unknown queue and an unlisted job all give nullopt, so a caller that
  // polls simply tries again.
  static std::optional<int> stateOf(LibCupsClient& cups, const std::string& queue,
                                    std::int32_t id) {
    for (const CupsJob& job : cups.jobs(queue).value_or(std::vector<CupsJob>{})) {
      if (job.id == id) return job.state;
    }
    return std::nullopt;
  }

  // Asks `done` at least once, before looking at the clock. The limit can be overrun by one pause
  // and one call of `done`, which may itself be a slow CUPS request.
  static bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  std::string ok_, hang_, fail_, slow_;
};

TEST_F(CupsTest, ClientListsTheUsersJobsInEveryStateAndCancels) {
  LibCupsClient cups;
  std::int32_t done = submit(ok_);
  std::int32_t hanging = submit(hang_);
  ASSERT_GT(done, 0);
  ASSERT_GT(hanging, 0);

  // Finished jobs stay listed.
  EXPECT_TRUE(waitFor([&] { return stateOf(cups, ok_, done) == 9; }, 30s));
  auto state = stateOf(cups, hang_, hanging);
  ASSERT_TRUE(state);
  // The unfinished states expected here are 3 (pending), 4 (held) and 5 (processing); a job just
  // submitted need not have reached the backend yet.
  EXPECT_GE(*state, 3);
  EXPECT_LE(*state, 5);
  // Only the queue asked about.
  EXPECT_FALSE(stateOf(cups, hang_, done));

  // A global-queue thread has none of this thread's libcups settings: it must still reach the
  // same server.
  std::optional<std::vector<CupsJob>> fromThread;
  std::thread([&] { fromThread = cups.jobs(ok_); }).join();
  ASSERT_TRUE(fromThread);
  EXPECT_FALSE(fromThread->empty());

  EXPECT_TRUE(cups.cancelJob(hang_, hanging));
  EXPECT_TRUE(waitFor([&] { return stateOf(cups, hang_, hanging) == 7; }, 30s));
  EXPECT_FALSE(cups.cancelJob(ok_, 999999));
  // A queue CUPS does not know holds no job; a CUPS that does not answer tells nothing.
  EXPECT_EQ(cups.jobs("qp_no_such_queue"), std::vector<CupsJob>{});

  // No socket exists at this path, so connect() yields nothing: jobs() gives nullopt, unlike the
  // empty list for an unknown queue above.
  LibCupsClient nowhere("/nonexistent/cups.sock");
  EXPECT_EQ(nowhere.jobs(ok_), std::nullopt);
  EXPECT_FALSE(nowhere.cancelJob(ok_, done));
}

// Takes four jobs through the real clock, CUPS client and scheduler, with fakes for the other
// ports. The two jobs that complete must each leave one row; the aborted and the cancelled one
// must leave none.
TEST_F(CupsTest, PollsLogTheCompletedJobOnceDropTheAbortedOneAndCancelInCupsd) {
  auto folder =
      std::filesystem::temp_directory_path() / ("qp_cups_road_" + std::to_string(getpid()));
  // A folder left by an earlier run with the same process id would bring its old rows into the
  // count.
  std::filesystem::remove_all(folder);
  auto database = folder / "quirePad" / "core.db";

  fakes::FakePorts ports;
  SystemClock clock;
  auto controller = std::make_unique<quirePadController>(
      ports.with(clock, std::make_shared<LibCupsClient>(), std::make_shared<DispatchScheduler>()),
      database);
  fakes::FakeDialogs& dialogs = ports.dialogs;

  std::int32_t done = submit(ok_);
  std::int32_t aborted = submit(fail_);
  std::int32_t hanging = submit(hang_);
  std::int32_t slow = submit(slow_);  // still printing at the first poll: asked again 5 s on
  auto jobDict = [](std::int32_t id, const std::string& queue) {
    return JobDictionary{{"cups_job_id", id},
                         {"device_name", queue},
                         {"page_count", 1},
                         {"document_name", "qp test"}};
  };

  dispatch::RunLoop loop;
  auto deadline = std::chrono::steady_clock::now() + 90s;
  // Queues itself again every 100 ms rather than looping, so that other work on the main queue
  // runs in between. It stops the loop when the table is empty or after 90 s.
  std::function<void()> check = [&] {
    bool finished = controller->jobCount() == 0;
    if (finished || std::chrono::steady_clock::now() > deadline) {
      loop.stop();
      return;
    }
    dispatch::mainQueue()->after(100ms, [&] { check(); });
  };
  dispatch::mainQueue()->async([&] {
    for (auto [id, queue] :
         {std::pair{done, ok_}, {aborted, fail_}, {hanging, hang_}, {slow, slow_}}) {
      ASSERT_TRUE(controller->addJob(jobDict(id, queue), queue));
    }
    // One dialog per job, in the order added, so the index below picks the job: 0 completes, 1
    // aborts, 2 hangs, 3 is slow.
    ASSERT_EQ(dialogs.opened.size(), 4u);
    EXPECT_EQ(dialogs.opened[0].dialog->accept("Dept A"), 0);
    EXPECT_EQ(dialogs.opened[1].dialog->accept("Dept A"), 0);
    EXPECT_TRUE(dialogs.opened[2].dialog->cancel());
    EXPECT_EQ(dialogs.opened[3].dialog->accept("Dept B"), 0);
    controller->printedJob(done, ok_);
    controller->printedJob(aborted, fail_);
    controller->printedJob(slow, slow_);
    // While the polls run, the filter keeps asking.
    EXPECT_EQ(controller->jobStatus(done, ok_), kPrinted);
    EXPECT_EQ(controller->jobStatus(hanging, hang_), kCancelled);
    // Started only after the four jobs are added: an earlier check would find an empty table and
    // stop the loop at once.
    check();
  });
  loop.run();

  // The loop also stops at the deadline; this tells a finished run from one that ran out of time.
  EXPECT_EQ(controller->jobCount(), 0u);
  db::Connection db(database);
  db::Statement rows(db, "SELECT cups_job_id, device_name, billing_id FROM job ORDER BY id;");
  for (auto [id, queue, billingId] :
       {std::tuple{done, ok_, "Dept A"}, std::tuple{slow, slow_, "Dept B"}}) {
    ASSERT_EQ(rows.step(), db::Statement::Step::Row);
    EXPECT_EQ(rows.columnInt(0), id);
    EXPECT_EQ(rows.columnText(1), queue);
    EXPECT_EQ(rows.columnText(2), billingId);
  }
  EXPECT_EQ(rows.step(), db::Statement::Step::Done);  // once each, and not the aborted job

  LibCupsClient direct;
  // State 8 is aborted: this job was accepted and reported as printed like the others, yet CUPS's
  // own answer kept it out of the log.
  EXPECT_EQ(stateOf(direct, fail_, aborted), 8);
  EXPECT_EQ(stateOf(direct, hang_, hanging), 7);
  controller.reset();
  std::filesystem::remove_all(folder);
}

// A job cancelled in CUPS from elsewhere while its dialog waits: once the table is at its bound,
// the agent finds the job ended and drops its record, and takes the next job.
TEST_F(CupsTest, JobCancelledElsewhereLeavesTheFullTable) {
  auto folder =
      std::filesystem::temp_directory_path() / ("qp_cups_ended_" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  fakes::FakePorts ports;
  SystemClock clock;
  auto cups = std::make_shared<LibCupsClient>();
  // With room for one waiting job, the first job alone fills the table.
  auto controller = std::make_unique<quirePadController>(
      ports.with(clock, cups, std::make_shared<DispatchScheduler>()),
      folder / "quirePad" / "core.db", JobTableLimits{.waitingJobs = 1});
  const std::int32_t gone = submit(hang_);
  const std::int32_t next = submit(hang_);
  auto jobDict = [&](std::int32_t id) {
    return JobDictionary{{"cups_job_id", id}, {"device_name", hang_}};
  };

  dispatch::RunLoop loop;
  // Runs one step on the main queue and returns when it is done. Waiting for it is what makes
  // capturing `step` by reference sound.
  auto onMain = [&](const std::function<void()>& step) {
    dispatch::mainQueue()->async([&] {
      step();
      loop.stop();
    });
    loop.run();
  };
  onMain([&] { ASSERT_TRUE(controller->addJob(jobDict(gone), hang_)); });
  ASSERT_TRUE(cups->cancelJob(hang_, gone));
  // The job must have ended in CUPS before the next addJob() meets the full table, or a look at it
  // then could still find it alive.
  ASSERT_TRUE(waitFor([&] { return stateOf(*cups, hang_, gone) == 7; }, 30s));
  onMain([&] { EXPECT_FALSE(controller->addJob(jobDict(next), hang_)); });  // at the bound
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Starts at 1 so that the loop is entered; the real count is read on the main queue.
  std::size_t left = 1;
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    // The main queue runs only inside onMain(), so each pass also lets work queued there in the
    // meantime run.
    onMain([&] { left = controller->jobCount(); });
  }
  EXPECT_EQ(left, 0u);
  // The very job refused at the bound is now taken, as the ended one has given up its place.
  onMain([&] { EXPECT_TRUE(controller->addJob(jobDict(next), hang_)); });
  // Two dialogs for three addJob() calls: the refused one opened none.
  EXPECT_EQ(ports.dialogs.opened.size(), 2u);
  cups->cancelJob(hang_, next);
  // Destroyed on the main queue, where its other calls were made, and before the folder with its
  // database is removed.
  onMain([&] { controller.reset(); });
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qp::agent
