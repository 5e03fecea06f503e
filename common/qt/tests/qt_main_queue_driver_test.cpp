#include "common/qt/qt_main_queue_driver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>
#include <vector>

#include "dispatch/queue.h"

namespace {

// Main-queue tasks posted from many threads run on the Qt thread, in each poster's order, while
// Qt's own events keep flowing; tasks that post further tasks are run too.
TEST(QtMainQueueDriverTest, RunsMainQueueTasksOnTheQtThreadInOrder) {
  qp::QtMainQueueDriver driver;
  driver.install();
  const auto qtThread = std::this_thread::get_id();

  constexpr int kThreads = 4;
  constexpr int kTasks = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> offThread{0};
  std::atomic<int> done{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kTasks; ++i) {
        dispatch::mainQueue()->async([&, t, i] {
          if (std::this_thread::get_id() != qtThread || !dispatch::isMainThread()) ++offThread;
          seen[t].push_back(i);
          if (i == kTasks - 1) dispatch::mainQueue()->async([&] { ++done; });
        });
      }
    });
  }
  bool timerFired = false;
  QTimer::singleShot(0, [&] { timerFired = true; });
  for (auto& p : posters) p.join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return done == kThreads; }, 5000));
  EXPECT_TRUE(timerFired);
  EXPECT_EQ(offThread, 0);
  for (const auto& s : seen) {
    ASSERT_EQ(s.size(), static_cast<std::size_t>(kTasks));
    EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
  }
}

// A synchronous call from another thread to the main queue completes once the Qt loop runs it.
TEST(QtMainQueueDriverTest, SyncCallsFromWorkersAreServedByTheLoop) {
  qp::QtMainQueueDriver driver;
  driver.install();
  std::atomic<bool> ran{false};
  std::thread worker([&] { dispatch::mainQueue()->sync([&] { ran = dispatch::isMainThread(); }); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return ran.load(); }, 5000));
  worker.join();
}

}  // namespace
