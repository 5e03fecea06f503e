// No exception leaves a thread of the layer: a task or handler that throws is reported on stderr
// with its queue's label, and the thread, the queue and the source go on.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "dispatch/main_queue.h"
#include "dispatch/queue.h"
#include "dispatch/source.h"
#include "dispatch/tests/source_test_support.h"
#include "dispatch/worker_pool.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;

TEST(ThrowingTask, IsReportedWithItsQueueAndTheThreadGoesOn) {
  RunLoop loop;
  std::thread looper([&] { loop.run(); });
  // One thread only: if the throw took it, nothing after it would run.
  auto pool = std::make_shared<WorkerPool>(1);
  auto serial = makeSerialQueue("serial.thrower", nullptr, pool);
  auto other = makeSerialQueue("serial.other", nullptr, pool);
  ::testing::internal::CaptureStderr();
  for (const QueuePtr& queue : {serial, globalQueue(), mainQueue()}) {
    SCOPED_TRACE(queue->label());
    std::promise<void> after;
    queue->async([] { throw std::runtime_error("no paper"); });
    queue->async([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
    // A synchronous call that throws hands the queue back all the same.
    queue->sync([] { throw 42; });
    int ran = 0;
    queue->sync([&] { ++ran; });
    EXPECT_EQ(ran, 1);
  }
  std::promise<void> otherRan;
  other->async([&] { otherRan.set_value(); });
  EXPECT_EQ(otherRan.get_future().wait_for(10s), std::future_status::ready);
  const std::string report = ::testing::internal::GetCapturedStderr();
  for (const char* label : {"serial.thrower", "global.default", "main"}) {
    EXPECT_NE(report.find(std::string("\"") + label + "\" threw: no paper"), std::string::npos)
        << report;
  }
  loop.stop();
  looper.join();
}

// A handler that throws must not leave its source stuck between runs: it fires again, and cancel()
// still reaches the cancel handler.
TEST(ThrowingTask, AHandlerThatThrowsLeavesItsSourceWorking) {
  auto queue = makeSerialQueue("timers");
  auto timer = TimerSource::make(queue);
  std::atomic<int> runs{0};
  timer->setEventHandler([&] {
    runs.fetch_add(1);
    throw std::logic_error("bad tick");
  });
  std::promise<void> cancelled;
  timer->setCancelHandler([&] {
    cancelled.set_value();
    throw std::logic_error("bad cancel");
  });
  ::testing::internal::CaptureStderr();
  timer->setTimer(1ms, 1ms);
  timer->resume();
  EXPECT_TRUE(eventually([&] { return runs.load() >= 3; }));
  timer->cancel();
  EXPECT_EQ(cancelled.get_future().wait_for(10s), std::future_status::ready);
  queue->sync([] {});
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("\"timers\" threw: bad tick"), std::string::npos);
  EXPECT_NE(report.find("\"timers\" threw: bad cancel"), std::string::npos);
}

}  // namespace
}  // namespace dispatch
