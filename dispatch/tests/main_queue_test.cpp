#include "dispatch/main_queue.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/queue.h"
#include "dispatch/source.h"

namespace dispatch {
namespace {

TEST(MainQueue, RunsOnlyOnTheThreadOfItsRunLoop) {
  RunLoop loop;
  std::vector<std::thread::id> ranOn;  // touched only on the main queue
  std::vector<int> order;
  std::thread::id loopThread;
  std::thread looper([&] {
    loopThread = std::this_thread::get_id();
    loop.run();
  });
  // From many threads, asynchronously and synchronously; a worker's sync waits for the loop.
  std::vector<std::thread> submitters;
  for (int t = 0; t < 3; ++t) {
    submitters.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        mainQueue()->async([&] { ranOn.push_back(std::this_thread::get_id()); });
      }
      mainQueue()->sync([&] { ranOn.push_back(std::this_thread::get_id()); });
    });
  }
  auto worker = makeSerialQueue("worker");
  worker->sync([&] {
    mainQueue()->sync([&] {
      EXPECT_TRUE(isMainThread());
      EXPECT_TRUE(mainQueue()->isCurrent());
      EXPECT_FALSE(worker->isCurrent());  // held by the waiting worker thread, not this one
      order.push_back(1);
      // On the main thread a nested sync to the main queue runs inline.
      mainQueue()->sync([&] { order.push_back(2); });
    });
  });
  for (auto& s : submitters) s.join();
  mainQueue()->async([&] { loop.stop(); });
  looper.join();
  EXPECT_FALSE(isMainThread());
  ASSERT_EQ(ranOn.size(), 603u);
  for (auto id : ranOn) EXPECT_EQ(id, loopThread);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainQueue, AQueueTargetingTheMainQueueRunsOnTheLoopsThread) {
  RunLoop loop;
  auto child = makeSerialQueue("ui-child", mainQueue());
  std::thread::id loopThread;
  std::vector<std::thread::id> ranOn;
  std::thread looper([&] {
    loopThread = std::this_thread::get_id();
    loop.run();
  });
  for (int i = 0; i < 10; ++i) child->async([&] { ranOn.push_back(std::this_thread::get_id()); });
  child->sync([&] {
    EXPECT_TRUE(mainQueue()->isCurrent());
    ranOn.push_back(std::this_thread::get_id());
  });
  mainQueue()->async([&] { loop.stop(); });
  looper.join();
  ASSERT_EQ(ranOn.size(), 11u);
  for (auto id : ranOn) EXPECT_EQ(id, loopThread);
}

TEST(MainQueue, KeepsTasksUntilADriverIsInstalled) {
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) mainQueue()->async([&] { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 0);
  RunLoop loop;
  mainQueue()->async([&] { loop.stop(); });
  loop.run();
  EXPECT_EQ(ran.load(), 5);
}

// A minimal driver of the kind a GUI toolkit adapter provides: it only records the wake-up and
// drains later, from its own loop.
class CountingDriver : public MainQueueDriver {
 public:
  void wakeUp() override { wakeUps.fetch_add(1); }
  std::atomic<int> wakeUps{0};
};

TEST(MainQueue, DriverIsWokenOncePerBatchAndDrainsOnItsOwnTerms) {
  CountingDriver driver;
  setMainQueueDriver(&driver);
  EXPECT_TRUE(isMainThread());
  int ran = 0;
  for (int i = 0; i < 3; ++i) mainQueue()->async([&] { ++ran; });
  EXPECT_EQ(driver.wakeUps.load(), 1);  // no wake-up storm while one is pending
  EXPECT_EQ(ran, 0);                    // never inline
  // A task that submits another: the new one waits for the next wake-up instead of running in the
  // same drain, so the driver's own events get their turn.
  mainQueue()->async([&] { mainQueue()->async([&] { ran += 10; }); });
  drainMainQueue();
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(driver.wakeUps.load(), 2);
  drainMainQueue();
  EXPECT_EQ(ran, 13);
  setMainQueueDriver(nullptr);
}

// A modal dialog runs an event loop inside a main-queue task, and that loop drains the queue too:
// the outer drain must then neither wait for the tasks the inner one took nor run them again.
TEST(MainQueue, ATaskThatDrainsTheQueueItselfLeavesNothingToRunTwice) {
  CountingDriver driver;
  setMainQueueDriver(&driver);
  std::vector<std::string> ran;
  mainQueue()->async([&] {
    ran.push_back("modal");
    drainMainQueue();
    ran.push_back("modal closed");
  });
  mainQueue()->async([&] { ran.push_back("b"); });
  mainQueue()->async([&] { ran.push_back("c"); });
  drainMainQueue();
  EXPECT_EQ(ran, (std::vector<std::string>{"modal", "b", "c", "modal closed"}));
  drainMainQueue();
  EXPECT_EQ(ran.size(), 4u);
  setMainQueueDriver(nullptr);
}

TEST(MainQueue, SignalSourceStopsTheRunLoop) {
  RunLoop loop;
  // Made before any thread of our own, so that every thread blocks the signal.
  auto source = SignalSource::make(SIGUSR1, mainQueue());
  std::atomic<std::uint64_t> count{0};
  source->setEventHandler([&] {
    EXPECT_TRUE(isMainThread());
    count = source->data();
    loop.stop();
  });
  source->resume();
  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(getpid(), SIGUSR1);
  });
  loop.run();
  sender.join();
  EXPECT_EQ(count.load(), 1u);
  source->cancel();
}

}  // namespace
}  // namespace dispatch
