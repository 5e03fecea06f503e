// No exception leaves a thread of the layer: a task or handler that throws is reported on stderr
// with its queue's label, and the thread, the queue and the source go on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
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

// Standard error sent to a file while it lives, so that a test can wait for a line: a task that
// throws on a concurrent queue may be reported after the tasks queued behind it have run.
class StderrFile {
 public:
  StderrFile() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  std::string text() const {
    std::fflush(stderr);
    std::string all;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(::fileno(file_), buffer, sizeof buffer, at);
      if (n <= 0) return all;
      all.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
  }

 private:
  std::FILE* file_;
  int saved_;
};

TEST(ThrowingTask, IsReportedWithItsQueueAndTheThreadGoesOn) {
  RunLoop loop;
  std::thread looper([&] { loop.run(); });
  // One thread only: if the throw took it, nothing after it would run.
  auto pool = std::make_shared<WorkerPool>(1);
  auto serial = makeSerialQueue("serial.thrower", nullptr, pool);
  auto other = makeSerialQueue("serial.other", nullptr, pool);
  StderrFile captured;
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
  for (const char* label : {"serial.thrower", "global.default", "main"}) {
    const std::string line = std::string("\"") + label + "\" threw: no paper";
    EXPECT_TRUE(eventually([&] { return captured.text().find(line) != std::string::npos; }))
        << captured.text();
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
