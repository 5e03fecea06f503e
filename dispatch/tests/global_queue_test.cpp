/*
 * Tests the global queues and the BlockingPool behind them, using tasks that block on purpose. A
 * Gate holds tasks inside their threads so a test can count how many run at once, then lets them
 * finish. Tasks capture the test's locals by reference, so the tests wait for a completion count,
 * a future or a closing sync before they end. Most waits give up after ten seconds, which turns a
 * stuck pool into a failed expectation instead of a hang.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "dispatch/blocking_pool.h"
#include "dispatch/queue.h"

namespace dispatch {
namespace {

// A gate that blocked tasks wait at until the test opens it.
class Gate {
 public:
  // Arrivals and the opening share one condition variable, so each notify must reach all sleepers,
  // and each sleeper rechecks its own predicate. Once open, the gate stays open and later callers
  // pass straight through.
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Counts arrivals, not current waiters: waiting_ never goes down. Returns false if fewer than n
  // arrive in time.
  bool waitForWaiters(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= n; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// Waits up to ten seconds for `counter` to reach `n`.
bool eventuallyAll(const std::atomic<int>& counter, int n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (counter.load() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(GlobalQueue, BlockedTasksNeitherDelayEachOtherNorSerialQueues) {
  // More blocked tasks than cores on most machines: they all run at once because the pool grows.
  constexpr int kBlocked = 10;
  Gate gate;
  std::atomic<int> finished{0};
  for (int i = 0; i < kBlocked; ++i) {
    globalQueue()->async([&] {
      gate.wait();
      // The task's last use of the captured locals, so a count of kBlocked means no task still
      // needs them.
      finished.fetch_add(1);
    });
  }
  ASSERT_TRUE(gate.waitForWaiters(kBlocked));

  // Serial queues on the default pool, and one more global task, still run promptly.
  std::vector<std::future<void>> ran;
  for (int i = 0; i < 8; ++i) {
    // Shared with the task, so the promise outlives this loop iteration and even a wait that times
    // out.
    auto done = std::make_shared<std::promise<void>>();
    ran.push_back(done->get_future());
    makeSerialQueue("serial")->async([done] { done->set_value(); });
  }
  auto extra = std::make_shared<std::promise<void>>();
  ran.push_back(extra->get_future());
  globalQueue(Priority::Low)->async([extra] { extra->set_value(); });
  for (auto& f : ran) {
    EXPECT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  gate.open();
  EXPECT_TRUE(eventuallyAll(finished, kBlocked));
}

TEST(GlobalQueue, ThePoolStopsGrowingAtItsCapAndQueuesTheRest) {
  constexpr int kCap = static_cast<int>(BlockingPool::kMaxThreads);
  // Six tasks more than the pool has threads for; they can start only after the gate opens.
  constexpr int kTasks = kCap + 6;
  Gate gate;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < kTasks; ++i) {
    globalQueue(Priority::Background)->async([&] {
      started.fetch_add(1);
      gate.wait();
      finished.fetch_add(1);
    });
  }
  ASSERT_TRUE(gate.waitForWaiters(kCap));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a thread too many
  // started is raised before the gate, so one thread beyond the cap would show here as kCap + 1.
  EXPECT_EQ(started.load(), kCap);
  EXPECT_EQ(BlockingPool::instance().threadCount(), BlockingPool::kMaxThreads);
  gate.open();
  EXPECT_TRUE(eventuallyAll(finished, kTasks));
}

bool eventuallyNoThreads(BlockingPool& pool) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool.threadCount() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(GlobalQueue, IdleThreadsGoAfterTheIdleTimeAndANewTaskStartsOneAgain) {
  // On the heap: a pool whose threads did not go must outlive them, so it is then left behind.
  auto* pool = new BlockingPool(std::chrono::milliseconds(100));
  Gate gate;
  std::atomic<int> finished{0};
  for (int i = 0; i < 3; ++i) {
    pool->post(0, [&] {
      gate.wait();
      finished.fetch_add(1);
    });
  }
  ASSERT_TRUE(gate.waitForWaiters(3));
  EXPECT_EQ(pool->threadCount(), 3u);
  gate.open();
  EXPECT_TRUE(eventuallyAll(finished, 3));
  ASSERT_TRUE(eventuallyNoThreads(*pool));

  std::promise<void> ran;
  // The thread count has just been seen at zero, so this task can run only if post starts a
  // thread.
  pool->post(0, [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_TRUE(eventuallyNoThreads(*pool));
  delete pool;
}

TEST(GlobalQueue, IsConcurrentAndSyncRunsInlineOnIt) {
  auto queue = globalQueue(Priority::High);
  EXPECT_TRUE(queue->isConcurrent());
  // One queue object per priority: asking again for High yields the same pointer, while Default
  // yields another.
  EXPECT_NE(queue, globalQueue(Priority::Default));
  EXPECT_EQ(queue, globalQueue(Priority::High));
  std::thread::id ranOn;
  queue->sync([&] {
    ranOn = std::this_thread::get_id();
    EXPECT_EQ(Queue::current(), queue.get());
  });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  std::promise<Queue*> current;
  queue->async([&] { current.set_value(Queue::current()); });
  EXPECT_EQ(current.get_future().get(), queue.get());
}

TEST(GlobalQueue, SerialQueueTargetingAGlobalQueueStaysSerial) {
  auto queue = makeSerialQueue("on-global", globalQueue());
  int running = 0;
  bool overlapped = false;
  for (int i = 0; i < 5000; ++i) {
    queue->async([&] {
      // A task running alone raises the count from 0 to 1; one that overlaps another could see 2.
      // The |= keeps an overlap recorded through later tasks.
      overlapped |= ++running != 1;
      --running;
    });
  }
  // Runs after the 5000 tasks queued before it, so the plain variables can then be read here.
  queue->sync([] {});
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace dispatch
