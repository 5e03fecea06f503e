#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "dispatch/queue.h"
#include "dispatch/worker_pool.h"

namespace dispatch {
namespace {

// Waits for the queue to run everything submitted before this call.
void flush(const QueuePtr& queue) {
  queue->sync([] {});
}

// Producers on several threads mix asynchronous and synchronous submissions, and runs on the
// spot when the queue is free (falling back to async otherwise); every task must run alone and
// each producer's tasks in its order. Frequent sync calls make callers take the queue over from
// the pool, and from each other, all the time.
TEST(SerialQueue, RunsTasksOneAtATimeInSubmissionOrderFromManyThreads) {
  struct Case {
    std::size_t poolThreads;  // 0: the default pool
    int syncEvery;
    int nowEvery;  // 0: never
  };
  for (const Case& c : {Case{0, 100, 0}, Case{1, 100, 0}, Case{1, 3, 0}, Case{4, 2, 0},
                        Case{0, 100, 2}, Case{1, 5, 3}}) {
    SCOPED_TRACE(testing::Message() << "pool " << c.poolThreads << ", sync every " << c.syncEvery
                                    << ", now every " << c.nowEvery);
    auto pool = c.poolThreads ? std::make_shared<WorkerPool>(c.poolThreads) : nullptr;
    auto queue = makeSerialQueue("order", nullptr, pool);
    constexpr int kThreads = 6;
    constexpr int kPerThread = 3000;
    std::vector<std::vector<int>> seen(kThreads);  // per producer, in the order the queue ran them
    int running = 0;                               // plain int: only the queue touches it
    bool overlapped = false;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
      producers.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          auto task = [&, t, i] {
            overlapped |= ++running != 1;
            seen[t].push_back(i);
            --running;
          };
          if (i % c.syncEvery == c.syncEvery - 1) {
            queue->sync(task);
          } else if (c.nowEvery && i % c.nowEvery == 0) {
            if (!queue->runNowIfFree([&] { return task(), true; })) queue->async(task);
          } else {
            queue->async(task);
          }
        }
      });
    }
    for (auto& p : producers) p.join();
    flush(queue);
    EXPECT_FALSE(overlapped);
    for (int t = 0; t < kThreads; ++t) {
      ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
      for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "producer " << t;
    }
  }
}

TEST(SerialQueue, SyncRunsOnTheCallersThreadAfterEarlierTasks) {
  auto pool = std::make_shared<WorkerPool>(1);
  auto queue = makeSerialQueue("q", nullptr, pool);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::vector<int> order;
  queue->async([&, released] {
    released.wait();
    order.push_back(1);
  });
  queue->async([&] { order.push_back(2); });
  std::thread::id ranOn;
  std::thread caller([&] {
    queue->sync([&] {
      ranOn = std::this_thread::get_id();
      order.push_back(3);
    });
  });
  const auto callerId = caller.get_id();
  release.set_value();
  caller.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ranOn, callerId);
}

TEST(SerialQueue, RunNowIfFreeRunsOnTheCallerOnlyWhileTheQueueIsFree) {
  auto pool = std::make_shared<WorkerPool>(1);
  auto queue = makeSerialQueue("q", nullptr, pool);

  // Free: runs here, as a task of the queue, and passes on the task's answer.
  for (bool answer : {true, false}) {
    std::thread::id ranOn;
    bool held = false;
    EXPECT_EQ(queue->runNowIfFree([&] {
      ranOn = std::this_thread::get_id();
      held = queue->isCurrent();
      return answer;
    }),
              answer);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(held);
  }

  // Busy: refused without running. Tasks submitted meanwhile wait for the running one.
  std::promise<void> release;
  std::promise<void> started;
  std::vector<int> order;
  queue->async([&, released = release.get_future().share()] {
    started.set_value();
    released.wait();
    order.push_back(1);
  });
  started.get_future().wait();
  bool ran = false;
  EXPECT_FALSE(queue->runNowIfFree([&] { return ran = true; }));
  EXPECT_FALSE(ran);
  release.set_value();
  flush(queue);

  // Tasks queued while the caller holds the queue run after it, in order, on the pool.
  EXPECT_TRUE(queue->runNowIfFree([&] {
    queue->async([&] { order.push_back(3); });
    order.push_back(2);
    return true;
  }));
  flush(queue);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  // A queue with a target would need its target free as well: never run on the spot.
  auto child = makeSerialQueue("child", queue);
  EXPECT_FALSE(child->runNowIfFree([&] { return ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(SerialQueue, NestedSyncAcrossQueuesAndBackWorksOnOneWorker) {
  auto pool = std::make_shared<WorkerPool>(1);
  auto a = makeSerialQueue("a", nullptr, pool);
  auto b = makeSerialQueue("b", nullptr, pool);
  std::vector<std::string> trail;
  std::promise<void> done;
  // Keep b busy with queued work so that the sync call cannot simply find it idle.
  for (int i = 0; i < 3; ++i) b->async([&] { trail.push_back("b-async"); });
  a->async([&] {
    b->sync([&] {
      trail.push_back("in b");
      a->sync([&] {
        trail.push_back("back in a");
        EXPECT_TRUE(a->isCurrent());
        EXPECT_TRUE(b->isCurrent());
        EXPECT_EQ(Queue::current(), a.get());
      });
    });
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(trail,
            (std::vector<std::string>{"b-async", "b-async", "b-async", "in b", "back in a"}));
}

// The only worker waits in a sync call for a queue that an outside thread holds. When that thread
// lets go, nothing may depend on a pool thread to pass the queue on: the waiter takes it itself.
TEST(SerialQueue, AWorkerWaitingForAQueueHeldElsewhereGetsItOnAOneWorkerPool) {
  auto pool = std::make_shared<WorkerPool>(1);
  auto a = makeSerialQueue("a", nullptr, pool);
  auto b = makeSerialQueue("b", nullptr, pool);
  std::promise<void> outsiderHoldsB;
  std::promise<void> done;
  std::vector<int> order;  // touched on b only
  std::thread outsider([&] {
    b->sync([&] {
      outsiderHoldsB.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker queues behind us
      b->async([&] { order.push_back(1); });                       // and so does an async task
      order.push_back(0);
    });
  });
  a->async([&, held = outsiderHoldsB.get_future()]() mutable {
    held.wait();
    b->sync([&] { order.push_back(2); });
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  outsider.join();
  flush(b);
  EXPECT_EQ(order, (std::vector<int>{0, 2, 1}));
}

// Outside threads and the pool's own workers nest sync calls along a chain of queues, entering it
// at different links (always in the same order, as any code that avoids lock-order cycles does)
// while asynchronous work flows. A worker often waits for a queue that an outsider holds; small
// pools must neither deadlock nor let two tasks of one queue overlap.
TEST(SerialQueue, NestedSyncChainsFromWorkersAndOutsidersNeverDeadlock) {
  for (std::size_t poolThreads : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "pool " << poolThreads);
    auto pool = std::make_shared<WorkerPool>(poolThreads);
    std::vector<QueuePtr> chain;
    for (int i = 0; i < 3; ++i) chain.push_back(makeSerialQueue("chain", nullptr, pool));
    std::vector<int> running(chain.size(), 0);  // each touched only on its own queue
    std::atomic<bool> overlapped{false};
    std::atomic<int> finished{0};
    // Enters queue `from` and every later one, nested.
    std::function<void(std::size_t)> enter = [&](std::size_t from) {
      if (from == chain.size()) return;
      chain[from]->sync([&, from] {
        if (++running[from] != 1) overlapped = true;
        std::this_thread::yield();  // widen the window in which others wait for this queue
        enter(from + 1);
        --running[from];
      });
    };
    constexpr int kRounds = 300;
    std::vector<std::thread> outsiders;
    for (int t = 0; t < 3; ++t) {
      outsiders.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          chain[i % 2]->async([&, i] {
            enter(i % 2 + 1);
            finished.fetch_add(1);
          });
          enter(i % chain.size());
        }
      });
    }
    for (auto& o : outsiders) o.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished.load() < 3 * kRounds && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(finished.load(), 3 * kRounds);
    EXPECT_FALSE(overlapped.load());
  }
}

TEST(SerialQueue, SyncToItselfFromItsOwnTaskRunsInline) {
  auto queue = makeSerialQueue("self");
  std::promise<int> result;
  queue->async([&] {
    int value = 0;
    queue->sync([&] { value = 42; });
    result.set_value(value);
  });
  EXPECT_EQ(result.get_future().get(), 42);
}

TEST(SerialQueue, QueueSpecificValuesFollowTargets) {
  static const int socketKey = 0;
  static const int otherKey = 0;
  int socketMark = 1;
  int targetMark = 2;
  auto target = makeSerialQueue("target");
  auto socketQueue = makeSerialQueue("socket", target);
  socketQueue->setSpecific(&socketKey, &socketMark);
  target->setSpecific(&otherKey, &targetMark);

  EXPECT_EQ(socketQueue->getSpecific(&socketKey), &socketMark);
  EXPECT_EQ(socketQueue->getSpecific(&otherKey), &targetMark);  // found on the target
  EXPECT_EQ(target->getSpecific(&socketKey), nullptr);          // never on a queue's targets' side
  EXPECT_EQ(Queue::currentSpecific(&socketKey), nullptr);       // no queue on this thread

  void* onSocket = nullptr;
  void* onTarget = &targetMark;
  socketQueue->sync([&] { onSocket = Queue::currentSpecific(&socketKey); });
  target->sync([&] { onTarget = Queue::currentSpecific(&socketKey); });
  EXPECT_EQ(onSocket, &socketMark);
  EXPECT_EQ(onTarget, nullptr);

  // Marking the target makes code running directly on it count as being on the socket queue.
  target->setSpecific(&socketKey, &socketMark);
  target->sync([&] { onTarget = Queue::currentSpecific(&socketKey); });
  EXPECT_EQ(onTarget, &socketMark);
  target->setSpecific(&socketKey, nullptr);
  target->sync([&] { onTarget = Queue::currentSpecific(&socketKey); });
  EXPECT_EQ(onTarget, nullptr);
}

TEST(SerialQueue, QueuesSharingATargetNeverRunBesideTheTargetsTasks) {
  auto target = makeSerialQueue("target");
  std::vector<QueuePtr> queues;
  for (int i = 0; i < 4; ++i) queues.push_back(makeSerialQueue("child", target));
  queues.push_back(target);
  int running = 0;  // plain int: everything below runs on the target, one at a time
  bool overlapped = false;
  std::vector<std::thread> producers;
  for (const auto& queue : queues) {
    producers.emplace_back([&, queue] {
      for (int i = 0; i < 2000; ++i) {
        auto task = [&] {
          overlapped |= ++running != 1;
          --running;
        };
        if (i % 50 == 0) {
          queue->sync(task);
        } else {
          queue->async(task);
        }
      }
    });
  }
  for (auto& p : producers) p.join();
  for (const auto& queue : queues) flush(queue);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, ATaskOfAQueueWithATargetHoldsBoth) {
  auto target = makeSerialQueue("target");
  auto child = makeSerialQueue("child", target);
  bool holdsBoth = false;
  child->sync([&] { holdsBoth = child->isCurrent() && target->isCurrent(); });
  EXPECT_TRUE(holdsBoth);
  std::promise<bool> viaAsync;
  child->async([&] { viaAsync.set_value(child->isCurrent() && target->isCurrent()); });
  EXPECT_TRUE(viaAsync.get_future().get());
  EXPECT_FALSE(child->isCurrent());
  EXPECT_EQ(Queue::current(), nullptr);
}

TEST(SerialQueue, AQueueIsKeptAliveByItsPendingTasks) {
  std::promise<void> ran;
  {
    auto queue = makeSerialQueue("short-lived");
    queue->async([&] { ran.set_value(); });
  }
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// The queues hold the pool, so the pool goes away on one of its own threads when the last queue
// has drained; that must neither hang nor lose work.
TEST(WorkerPool, CanBeReleasedByItsOwnLastTask) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  {
    auto pool = std::make_shared<WorkerPool>(2);
    EXPECT_EQ(pool->threadCount(), 2u);
    std::vector<QueuePtr> queues;
    for (int i = 0; i < 8; ++i) queues.push_back(makeSerialQueue("q", nullptr, pool));
    for (int n = 0; n < 1000; ++n) {
      for (auto& q : queues) q->async([ran] { ran->fetch_add(1, std::memory_order_relaxed); });
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ran->load() < 8000 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ran->load(), 8000);
}

// Tasks posted while a thread spins after its last task wake nobody: the spinner takes one. The
// others must still start on the sleeping threads, whatever the spinner's task does; here every
// task holds its thread until all of them run.
TEST(WorkerPool, TasksPostedToASpinningPoolStartBesideALongTask) {
  constexpr int kThreads = 4;
  auto pool = std::make_shared<WorkerPool>(kThreads);
  std::vector<QueuePtr> queues;
  for (int i = 0; i < kThreads; ++i) queues.push_back(makeSerialQueue("q", nullptr, pool));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> started{0};
    flush(queues[0]);  // a thread has just run a task, and spins
    for (const QueuePtr& queue : queues) {
      queue->async([&started, released] {
        started.fetch_add(1);
        while (started.load() < kThreads &&
               released.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        }
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (started.load() < kThreads && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool allStarted = started.load() == kThreads;
    if (!allStarted) release.set_value();
    for (const QueuePtr& queue : queues) flush(queue);
    ASSERT_TRUE(allStarted);
  }
}

// A pool thread runs what its task posted as soon as that task ends. A chain of such hops between
// two queues must still let a task posted from outside run, even on a single thread.
TEST(WorkerPool, AChainOfHopsOnOneThreadLetsOtherTasksIn) {
  auto pool = std::make_shared<WorkerPool>(1);
  QueuePtr ping = makeSerialQueue("ping", nullptr, pool);
  QueuePtr pong = makeSerialQueue("pong", nullptr, pool);
  QueuePtr other = makeSerialQueue("other", nullptr, pool);
  constexpr int kMaxHops = 200000;
  std::atomic<bool> otherRan{false};
  std::atomic<int> hops{0};
  std::promise<void> chainEnded;
  std::function<void(bool)> hop = [&](bool onPing) {
    if (otherRan.load() || hops.fetch_add(1) == kMaxHops) {
      chainEnded.set_value();
      return;
    }
    (onPing ? pong : ping)->async([&hop, onPing] { hop(!onPing); });
  };
  ping->async([&] { hop(true); });
  while (hops.load() < 10) std::this_thread::yield();
  other->async([&] { otherRan.store(true); });
  chainEnded.get_future().wait();
  EXPECT_TRUE(otherRan.load());
  EXPECT_LT(hops.load(), kMaxHops);
}

// What a queue's task posts does not wait for the rest of that queue's tasks, which may run long:
// here a task posted by the first of fifty 1 ms tasks runs on the pool's other thread before the
// last of them starts. (The test thread waits without sync(), which would drain the queue itself.)
TEST(WorkerPool, ATaskPostedByAQueuesTaskDoesNotWaitForTheQueuesOtherTasks) {
  auto pool = std::make_shared<WorkerPool>(2);
  QueuePtr busy = makeSerialQueue("busy", nullptr, pool);
  QueuePtr hop = makeSerialQueue("hop", nullptr, pool);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // both threads asleep
  std::atomic<bool> hopRan{false};
  std::promise<bool> hopRanBeforeLast;
  busy->async([&] { hop->async([&] { hopRan.store(true); }); });
  for (int i = 0; i < 50; ++i)
    busy->async([] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
  busy->async([&] { hopRanBeforeLast.set_value(hopRan.load()); });
  EXPECT_TRUE(hopRanBeforeLast.get_future().get());
  flush(hop);
}

// A task that waits for a queue held elsewhere hands over what it posted: here the queue's owner
// waits for exactly that task, which only the pool's third thread, asleep, can run.
TEST(WorkerPool, ATaskWaitingForAQueueHandsOverWhatItPosted) {
  auto pool = std::make_shared<WorkerPool>(3);
  QueuePtr held = makeSerialQueue("held", nullptr, pool);
  QueuePtr waiter = makeSerialQueue("waiter", nullptr, pool);
  QueuePtr hop = makeSerialQueue("hop", nullptr, pool);
  std::atomic<bool> holding{false};
  std::atomic<bool> hopRan{false};
  std::atomic<bool> hopRanInTime{false};
  held->async([&] {
    holding.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!hopRan.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    hopRanInTime.store(hopRan.load());
  });
  while (!holding.load()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the other threads asleep
  std::promise<void> waited;
  waiter->async([&] {
    hop->async([&] { hopRan.store(true); });
    held->sync([] {});
    waited.set_value();
  });
  waited.get_future().wait();
  EXPECT_TRUE(hopRanInTime.load());
  flush(hop);
}
}  // namespace
}  // namespace dispatch
