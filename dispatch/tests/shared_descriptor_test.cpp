// A connection costs one descriptor: sources watch the descriptor they were given, the sources on
// one descriptor share its registration, and every timer waits behind one timerfd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "dispatch/queue.h"
#include "dispatch/source.h"
#include "dispatch/tests/source_test_support.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;
using test_support::descriptorsOf;
using test_support::eventually;
using test_support::openFileOf;
using test_support::SocketPair;

void drainReads(int fd) {
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

// The two sources of a connection, as a socket sets them up: the reader takes what arrives, the
// writer stops after each report until resumed. Cancel both before it goes.
struct ReaderAndWriter {
  ReaderAndWriter(int fd, const QueuePtr& queue)
      : reader(ReadSource::make(fd, queue)), writer(WriteSource::make(fd, queue)) {
    reader->setEventHandler([this, fd] {
      drainReads(fd);
      reads.fetch_add(1);
    });
    writer->setEventHandler([this] {
      writes.fetch_add(1);
      writer->suspend();
    });
  }
  std::shared_ptr<ReadSource> reader;
  std::shared_ptr<WriteSource> writer;
  std::atomic<int> reads{0};
  std::atomic<int> writes{0};
};

TEST(SharedDescriptor, ASocketWithItsSourcesAndManyTimersCostsNoDescriptorOfItsOwn) {
  SocketPair pair;
  const std::string socketFile = openFileOf(pair.ours());
  auto queue = makeSerialQueue("connection");
  ReaderAndWriter connection(pair.ours(), queue);
  std::vector<std::shared_ptr<TimerSource>> timers;
  std::atomic<int> ticks{0};
  for (int i = 0; i < 50; ++i) {
    auto timer = TimerSource::make(queue);
    timer->setEventHandler([&] { ticks.fetch_add(1); });
    timer->setTimer(1ms, 1ms);
    timer->resume();
    timers.push_back(timer);
  }
  connection.reader->resume();
  connection.writer->resume();
  pair.send("x");
  ASSERT_TRUE(
      eventually([&] { return connection.reads.load() >= 1 && connection.writes.load() >= 1; }));
  ASSERT_TRUE(eventually([&] { return ticks.load() >= 100; }));
  EXPECT_EQ(descriptorsOf(socketFile), 1);              // the owner's, and nothing else
  EXPECT_LE(descriptorsOf("anon_inode:[timerfd]"), 1);  // the reactor's, for all fifty
  for (auto& timer : timers) timer->cancel();
  connection.reader->cancel();
  connection.writer->cancel();
  queue->sync([] {});
}

// The sources on one descriptor share its registration; what one of them does to its interest
// (suspend, cancel) must not take the other's away.
TEST(SharedDescriptor, ASourceKeepsWatchingWhileTheOtherOnItsDescriptorComesAndGoes) {
  SocketPair pair;
  auto queue = makeSerialQueue("connection");
  ReaderAndWriter connection(pair.ours(), queue);
  std::promise<void> writerCancelled;
  connection.writer->setCancelHandler([&] { writerCancelled.set_value(); });
  connection.reader->resume();
  connection.writer->resume();
  ASSERT_TRUE(eventually([&] { return connection.writes.load() == 1; }));
  pair.send("a");
  ASSERT_TRUE(eventually([&] { return connection.reads.load() == 1; }));
  connection.writer->resume();  // writable all along: fires again while the reader waits
  ASSERT_TRUE(eventually([&] { return connection.writes.load() == 2; }));
  connection.writer->cancel();
  connection.writer->resume();
  writerCancelled.get_future().get();
  pair.send("b");
  ASSERT_TRUE(eventually([&] { return connection.reads.load() == 2; }));
  // A new writer on the same descriptor joins the reader's registration.
  auto second = WriteSource::make(pair.ours(), queue);
  std::atomic<int> secondWrites{0};
  second->setEventHandler([&] {
    secondWrites.fetch_add(1);
    second->suspend();
  });
  second->resume();
  ASSERT_TRUE(eventually([&] { return secondWrites.load() == 1; }));
  pair.send("c");
  ASSERT_TRUE(eventually([&] { return connection.reads.load() == 3; }));
  EXPECT_EQ(connection.writes.load(), 2);
  connection.reader->cancel();
  second->cancel();
  second->resume();
  queue->sync([] {});
}

// The owner closes the descriptor in the last cancel handler; a socket made next usually gets the
// same number, and its sources must hear of its events only.
TEST(SharedDescriptor, ADescriptorNumberUsedAgainServesOnlyItsNewSources) {
  auto queue = makeSerialQueue("connection");
  auto first = std::make_unique<SocketPair>();
  const int fd = first->release();
  auto old = ReadSource::make(fd, queue);
  std::atomic<int> oldRuns{0};
  old->setEventHandler([&] { oldRuns.fetch_add(1); });  // leaves the bytes: it runs until cancelled
  std::promise<int> closed;
  old->setCancelHandler([&] {
    close(fd);
    closed.set_value(oldRuns.load());
  });
  old->resume();
  first->send("stale");  // readable while the old source goes
  old->cancel();
  const int oldRunsBeforeClose = closed.get_future().get();
  first.reset();

  SocketPair second;
  auto fresh = ReadSource::make(second.ours(), queue);
  std::vector<std::uint64_t> reports;  // on the queue only
  std::atomic<int> runs{0};
  fresh->setEventHandler([&] {
    reports.push_back(fresh->data());
    drainReads(second.ours());
    runs.fetch_add(1);
  });
  fresh->resume();
  second.send("new");
  ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
  fresh->cancel();
  queue->sync([] {});
  EXPECT_EQ(oldRuns.load(), oldRunsBeforeClose);
  EXPECT_EQ(reports, std::vector<std::uint64_t>{3});
}

// Timers in one schedule still fire in deadline order, whatever the order they were set in.
TEST(SharedDescriptor, TimersSetInAnyOrderFireInDeadlineOrder) {
  auto queue = makeSerialQueue("timers");
  std::vector<int> fired;  // on the queue only
  std::vector<std::shared_ptr<TimerSource>> timers;
  constexpr int kTimers = 8;
  // Deadlines from one origin, so that a slow build setting them up cannot reorder them.
  const auto origin = std::chrono::steady_clock::now() + 20ms;
  for (int i = kTimers - 1; i >= 0; --i) {
    auto timer = TimerSource::make(queue);
    timer->setEventHandler([&fired, i] { fired.push_back(i); });
    timer->setTimer(origin + 3ms * i - std::chrono::steady_clock::now());
    timer->resume();
    timers.push_back(timer);
  }
  ASSERT_TRUE(eventually([&] {
    bool all = false;
    queue->sync([&] { all = fired.size() == kTimers; });
    return all;
  }));
  for (int i = 0; i < kTimers; ++i) EXPECT_EQ(fired[i], i);
  for (auto& timer : timers) timer->cancel();
  queue->sync([] {});
}

// What the layer cannot watch fails the one source: it cancels itself, and the cancel handler
// (on the target queue, as after cancel()) learns why.
TEST(SourceFailure, ADescriptorEpollRefusesCancelsTheSourceWithTheError) {
  auto queue = makeSerialQueue("failing");
  auto source = ReadSource::make(-1, queue);
  std::promise<int> failure;
  std::atomic<int> events{0};
  source->setEventHandler([&] { events.fetch_add(1); });
  source->setCancelHandler([&] {
    EXPECT_TRUE(queue->isCurrent());
    failure.set_value(source->failure());
  });
  EXPECT_EQ(source->failure(), 0);
  source->resume();
  EXPECT_EQ(failure.get_future().get(), EBADF);
  EXPECT_TRUE(source->isCancelled());
  EXPECT_EQ(events.load(), 0);
  queue->sync([] {});
}

}  // namespace
}  // namespace dispatch
