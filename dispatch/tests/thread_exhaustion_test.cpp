// Running out of threads: a pool that could start only some of its threads runs every task on
// those, a pool that could start none is an error of the call that asked for it, and a reactor
// that cannot start its thread fails the sources that needed it and leaves delayed tasks to a
// thread of the blocking pool. Nothing aborts. Each case runs in a fresh child process, since the
// limit must hold from the start of the layer.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "dispatch/queue.h"
#include "dispatch/source.h"
#include "dispatch/tests/child_checks.h"
#include "dispatch/worker_pool.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;
using test_support::delayedTask;
using test_support::failureOf;
using test_support::ranWhenDue;

// Threads of this process whose real user is `uid`.
rlim_t threadsOf(uid_t uid) {
  const std::string owner = "Uid:\t" + std::to_string(uid) + "\t";
  rlim_t n = 0;
  DIR* dir = opendir("/proc/self/task");
  CHILD_CHECK(dir != nullptr);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind(owner, 0) == 0) ++n;
    }
  }
  closedir(dir);
  return n;
}

// Lets this process start `more` threads and no more. The limit counts every thread of the real
// user and root is exempt from it, so the process first becomes a user that nothing else runs as
// (one per process, as tests run side by side). A sanitizer's own thread, which the C library does
// not know of, stays root and does not count.
void allowThreads(rlim_t more) {
  const uid_t uid = 1500000000 + static_cast<uid_t>(getpid());
  CHILD_CHECK(setresuid(uid, uid, uid) == 0);
  const rlim_t limit = threadsOf(uid) + more;
  const rlimit cap{limit, limit};
  CHILD_CHECK(setrlimit(RLIMIT_NPROC, &cap) == 0);
}

// The errno value of the std::system_error that `make` throws; 0 when it throws none.
template <typename F>
int errorOf(F make) {
  try {
    make();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  return 0;
}

void theLayerWorksOnWithTheThreadsItGot() {
  // A sanitizer runtime starts a thread of its own at the first thread creation: before the count.
  std::thread([] {}).join();
  // A thread of the blocking pool, started while threads are plentiful; it waits idle for new
  // tasks far longer than this case runs.
  std::promise<void> started;
  globalQueue()->async([&] { started.set_value(); });
  started.get_future().wait();
  allowThreads(1);

  // Eight threads asked for, one given: every task still runs, asynchronous or synchronous, on
  // queues of their own or on a target.
  auto pool = std::make_shared<WorkerPool>(8);
  CHILD_CHECK(pool->threadCount() == 1);
  std::vector<QueuePtr> queues;
  for (int i = 0; i < 4; ++i) queues.push_back(makeSerialQueue("tight", nullptr, pool));
  queues.push_back(makeSerialQueue("tight.targeted", queues[0]));
  constexpr int kTasks = 1000;
  std::atomic<int> ran{0};
  for (int i = 0; i < kTasks; ++i) queues[i % queues.size()]->async([&] { ran.fetch_add(1); });
  for (const QueuePtr& queue : queues) queue->sync([] {});  // after the queue's earlier tasks
  CHILD_CHECK(ran.load() == kTasks);

  // None left: a pool, the default one included, is an error of the call that asked for it, and
  // the reactor's start one of the source that needed it.
  CHILD_CHECK(errorOf([] { WorkerPool none(2); }) == EAGAIN);
  CHILD_CHECK(errorOf([] { makeSerialQueue("default pool"); }) == EAGAIN);
  auto timer = TimerSource::make(queues[1]);
  timer->setEventHandler([] {});
  timer->setTimer(1ms);
  CHILD_CHECK(failureOf(timer) == EAGAIN);
  // A delayed task waits on the blocking pool's thread instead.
  const auto start = test_support::Clock::now();
  auto delayed = delayedTask(queues[2], 20ms);
  CHILD_CHECK(ranWhenDue(delayed, start + 20ms));
  std::_Exit(0);  // no teardown while the pool still runs: this process only reports
}

TEST(ThreadExhaustion, TheLayerWorksOnWithTheThreadsItGotAndReportsWhatItCouldNotStart) {
  if (geteuid() != 0)
    GTEST_SKIP() << "only root can make the child a user of its own, whose threads it can count";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
  EXPECT_EXIT(theLayerWorksOnWithTheThreadsItGot(), ::testing::ExitedWithCode(0),
              "dispatch: a timer on queue \"tight\" could not be set \\(Resource temporarily "
              "unavailable\\)");
}

}  // namespace
}  // namespace dispatch
