// A task posted to an idle queue starts promptly, whatever its poster does next: a pool thread that
// posts keeps the task for itself to run after its own, and must not hold it while it computes,
// blocks in the kernel or waits for that very task outside the layer. Each case waits for the
// posted task at most kGiveUp, on a small pool and on the default one, with the pool's other
// threads asleep. A task held for its poster starts only when the poster gives up, in every
// round; a prompt start comes within kPrompt, but a loaded machine may be slow to give a woken
// thread a processor now and then, so a case passes when most of its rounds start within kPrompt
// and every one of them long before the poster gives up.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/queue.h"
#include "dispatch/worker_pool.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPrompt = 20ms;
constexpr auto kGiveUp = 300ms;  // what the poster spends at most waiting for the posted task
constexpr auto kLate = kGiveUp / 2;
constexpr int kRounds = 5;

// The posted task's start, as the poster waits for it.
class Started {
 public:
  Started() {
    if (::pipe(pipe_) != 0) ADD_FAILURE() << "no pipe";
  }
  ~Started() {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  void mark() {
    {
      std::lock_guard lock(mutex_);
      at_ = Clock::now();
      flag_ = true;
    }
    changed_.notify_all();
    const char byte = 1;
    if (::write(pipe_[1], &byte, 1) != 1) ADD_FAILURE() << "pipe write";
  }
  bool seen() const {
    std::lock_guard lock(mutex_);
    return flag_;
  }
  Clock::time_point at() const {
    std::lock_guard lock(mutex_);
    return flag_ ? at_ : Clock::time_point::max();
  }

  // The ways a poster may spend its time until the task started (or kGiveUp passed).
  void compute() const {
    const auto end = Clock::now() + kGiveUp;
    while (!seen() && Clock::now() < end) {
    }
  }
  void blockInTheKernel() const {
    pollfd p{pipe_[0], POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kGiveUp).count()));
  }
  void waitOnAConditionVariable() const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kGiveUp, [&] { return flag_; });
  }

 private:
  int pipe_[2] = {-1, -1};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool flag_ = false;
  Clock::time_point at_;
};

struct Case {
  const char* poster;
  // Runs on queue `a`, posting `post` (the task on queue b) at some point.
  std::function<void(const QueuePtr& a, const std::function<void()>& post, const Started&)> run;
};

const Case kCases[] = {
    {"computes",
     [](const QueuePtr&, const std::function<void()>& post, const Started& started) {
       post();
       started.compute();
     }},
    {"blocks in a system call",
     [](const QueuePtr&, const std::function<void()>& post, const Started& started) {
       post();
       started.blockInTheKernel();
     }},
    {"waits on a condition variable for the task",
     [](const QueuePtr&, const std::function<void()>& post, const Started& started) {
       post();
       started.waitOnAConditionVariable();
     }},
    {"is followed by a long task on its own queue",
     [](const QueuePtr& a, const std::function<void()>& post, const Started& started) {
       a->async([&started] { started.compute(); });
       post();
     }},
};

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// How long the task posted in `c` waits to start.
Clock::duration startDelay(const Case& c, const std::shared_ptr<WorkerPool>& pool) {
  QueuePtr a = makeSerialQueue("poster", nullptr, pool);
  QueuePtr b = makeSerialQueue("posted", nullptr, pool);
  std::this_thread::sleep_for(10ms);  // every thread of the pool asleep
  Started started;
  std::promise<Clock::time_point> posted;
  auto post = [&] {
    posted.set_value(Clock::now());
    b->async([&] { started.mark(); });
  };
  a->async([&] { c.run(a, post, started); });
  const Clock::time_point postedAt = posted.get_future().get();
  a->sync([] {});
  b->sync([] {});
  return started.at() - postedAt;
}

TEST(PoolLiveness, ATaskPostedToAnIdleQueueStartsWhateverItsPosterDoesNext) {
  for (std::size_t threads : {2u, 0u}) {
    auto pool = threads ? std::make_shared<WorkerPool>(threads) : WorkerPool::defaultPool();
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << (threads ? "a pool of 2" : "the default pool")
                                      << ", the poster " << c.poster);
      std::vector<Clock::duration> delays;
      std::string shown;
      for (int round = 0; round < kRounds; ++round) {
        delays.push_back(startDelay(c, pool));
        shown += " " + std::to_string(milliseconds(delays.back()));
      }
      std::sort(delays.begin(), delays.end());
      EXPECT_LT(delays[kRounds / 2], kPrompt) << "started after (ms):" << shown;
      EXPECT_LT(delays.back(), kLate) << "started after (ms):" << shown;
    }
  }
}

}  // namespace
}  // namespace dispatch
