#include "dispatch/source.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/queue.h"
#include "dispatch/worker_pool.h"
#include "dispatch/tests/source_test_support.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;
using test_support::descriptorsOf;
using test_support::eventually;
using test_support::openFileOf;
using test_support::SocketPair;

TEST(ReadSource, ReportsBytesAvailableAndCoalescesEventsWhileSuspended) {
  SocketPair pair;
  auto queue = makeSerialQueue("socket");
  auto source = ReadSource::make(pair.ours(), queue);
  std::vector<std::uint64_t> reports;  // touched on the queue only
  std::atomic<int> runs{0};
  source->setEventHandler([&] {
    EXPECT_TRUE(queue->isCurrent());
    reports.push_back(source->data());
    char buffer[64];
    while (read(pair.ours(), buffer, sizeof buffer) > 0) {
    }
    runs.fetch_add(1);
  });
  // Three writes before the first resume arrive as one run.
  pair.send("abc");
  pair.send("defg");
  pair.send("hi");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(runs.load(), 0);  // sources start suspended
  source->resume();
  ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
  pair.send("0123456789");
  ASSERT_TRUE(eventually([&] { return runs.load() == 2; }));
  pair.closePeer();  // end of stream: readable with nothing to read, reported as 0 bytes
  ASSERT_TRUE(eventually([&] { return runs.load() >= 3; }));
  source->cancel();
  queue->sync([] {});
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[0], 9u);
  EXPECT_EQ(reports[1], 10u);
  EXPECT_EQ(reports[2], 0u);
}

TEST(ReadSource, FiresAgainWhileDataIsLeftUnread) {
  SocketPair pair;
  auto queue = makeSerialQueue("socket");
  auto source = ReadSource::make(pair.ours(), queue);
  std::vector<std::uint64_t> reports;
  std::atomic<int> runs{0};
  source->setEventHandler([&] {
    reports.push_back(source->data());
    char byte;
    if (runs.fetch_add(1) < 3) {
      EXPECT_EQ(read(pair.ours(), &byte, 1), 1);  // one byte per run
    }
  });
  pair.send("abcd");
  source->resume();
  ASSERT_TRUE(eventually([&] { return runs.load() >= 4; }));
  source->cancel();
  queue->sync([] {});
  EXPECT_EQ(reports[0], 4u);
  EXPECT_EQ(reports[1], 3u);
  EXPECT_EQ(reports[2], 2u);
  EXPECT_EQ(reports[3], 1u);
}

// Another reader takes the bytes an event announced while the peer keeps writing: whatever the
// timing, the source reports bytes, or nothing, but 0 (the end of the stream) only after the peer
// has closed.
TEST(ReadSource, ReportsNoEndOfStreamWhileAnotherReaderRacesItForTheBytes) {
  SocketPair pair;
  auto queue = makeSerialQueue("socket");
  auto source = ReadSource::make(pair.ours(), queue);
  std::atomic<bool> peerClosed{false};
  std::atomic<int> earlyEnds{0};
  std::atomic<bool> endSeen{false};
  auto takeAll = [fd = pair.ours()] {
    char buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  };
  source->setEventHandler([&] {
    if (source->data() == 0) {
      if (!peerClosed.load()) earlyEnds.fetch_add(1);
      endSeen = true;
      source->suspend();
      return;
    }
    takeAll();
  });
  source->resume();
  std::atomic<bool> stop{false};
  std::thread rival([&] {
    while (!stop.load()) takeAll();
  });
  const auto until = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < until) {
    const char byte = 'x';
    (void)::send(pair.peer(), &byte, 1, MSG_NOSIGNAL);
  }
  peerClosed = true;
  pair.closePeer();
  EXPECT_TRUE(eventually([&] { return endSeen.load(); }));
  stop = true;
  rival.join();
  EXPECT_EQ(earlyEnds.load(), 0);
  source->cancel();
  source->resume();
  queue->sync([] {});
}

// Readers on the source's queue may take bytes an event was for (as a read served at once does),
// and the event is then checked before it is reported; new bytes may arrive meanwhile. They must
// be reported as bytes, never as the end of the stream, which would end a live connection.
TEST(ReadSource, BytesArrivingWhileAnEventIsCheckedAreNoEndOfStream) {
  SocketPair pair;
  auto queue = makeSerialQueue("socket");
  auto source = ReadSource::make(pair.ours(), queue);
  std::atomic<bool> closing{false};
  std::atomic<int> falseEnds{0};
  std::atomic<bool> ended{false};
  auto drain = [&] {
    char buffer[256];
    while (read(pair.ours(), buffer, sizeof buffer) > 0) {
    }
  };
  source->setEventHandler([&] {
    if (source->data() > 0) return drain();
    if (!closing.load()) falseEnds.fetch_add(1);
    ended = true;
  });
  source->resume();
  std::thread writer([&] {
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < until && !ended.load())
      ::send(pair.peer(), "x", 1, MSG_NOSIGNAL);
    closing = true;
    pair.closePeer();
  });
  while (!closing.load()) queue->sync(drain);
  writer.join();
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
  source->cancel();
  queue->sync([] {});
  EXPECT_EQ(falseEnds.load(), 0);
}

TEST(ReadSource, CountsAPendingConnectionOnAListenerAsOne) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  auto queue = makeSerialQueue("listener");
  auto source = ReadSource::make(listener, queue);
  std::promise<std::uint64_t> data;
  source->setEventHandler([&] {
    close(accept(listener, nullptr, nullptr));
    data.set_value(source->data());
    source->suspend();
  });
  source->resume();
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(data.get_future().get(), 1u);
  source->cancel();
  queue->sync([] {});
  close(client);
  close(listener);
}

// epoll cannot watch a regular file; reading one never blocks, so its source is always ready.
TEST(ReadSource, ARegularFileIsAlwaysReady) {
  char path[] = "/tmp/dispatch-source-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  ASSERT_EQ(write(fd, "hello", 5), 5);
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  auto queue = makeSerialQueue("file");
  auto source = ReadSource::make(fd, queue);
  std::vector<std::uint64_t> reports;
  std::promise<void> twice;
  source->setEventHandler([&] {
    reports.push_back(source->data());
    if (reports.size() == 2) {
      source->cancel();
      twice.set_value();
    }
  });
  source->resume();
  twice.get_future().get();
  queue->sync([] {});
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{5, 5}));
  close(fd);
}

TEST(Source, SuspendAndResumeNest) {
  SocketPair pair;
  auto queue = makeSerialQueue("socket");
  auto source = ReadSource::make(pair.ours(), queue);
  std::atomic<int> runs{0};
  source->setEventHandler([&] {
    char buffer[16];
    while (read(pair.ours(), buffer, sizeof buffer) > 0) {
    }
    runs.fetch_add(1);
  });
  source->resume();
  source->suspend();
  source->suspend();
  pair.send("x");
  source->resume();  // still suspended once
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(runs.load(), 0);
  source->resume();  // the data that waited is reported now
  ASSERT_TRUE(eventually([&] { return runs.load() == 1; }));
  // A handler that suspends its own source hears nothing until resumed.
  source->setEventHandler([&] {
    char buffer[16];
    while (read(pair.ours(), buffer, sizeof buffer) > 0) {
    }
    runs.fetch_add(1);
    source->suspend();
  });
  pair.send("y");
  ASSERT_TRUE(eventually([&] { return runs.load() == 2; }));
  pair.send("z");
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(runs.load(), 2);
  source->resume();
  ASSERT_TRUE(eventually([&] { return runs.load() == 3; }));
  source->cancel();
  queue->sync([] {});
}

TEST(Source, ReadAndWriteSourcesOnOneDescriptorAreIndependent) {
  SocketPair pair;
  auto queue = makeSerialQueue("socket");
  auto reader = ReadSource::make(pair.ours(), queue);
  auto writer = WriteSource::make(pair.ours(), queue);
  std::atomic<int> reads{0};
  std::atomic<std::uint64_t> room{0};
  reader->setEventHandler([&] {
    char buffer[16];
    while (read(pair.ours(), buffer, sizeof buffer) > 0) {
    }
    reads.fetch_add(1);
  });
  writer->setEventHandler([&] {
    room = writer->data();
    writer->suspend();  // as a write engine does once it has nothing more to send
  });
  reader->resume();
  writer->resume();
  ASSERT_TRUE(eventually([&] { return room.load() > 0; }));
  EXPECT_EQ(reads.load(), 0);
  pair.send("data");
  ASSERT_TRUE(eventually([&] { return reads.load() == 1; }));
  reader->cancel();
  writer->cancel();
  queue->sync([] {});
}

// The default pool's spinning threads take the reactor's events, and its own thread naps meanwhile.
// Events must still come when every thread of that pool is held by work of its own: a source on
// another pool is then served by the reactor's thread, its descriptor's events and its timers
// alike.
TEST(Source, EventsStillComeWhileEveryThreadOfTheDefaultPoolIsHeld) {
  SocketPair pair;
  // A burst of events first, so that the default pool's threads spin and poll.
  auto warm = makeSerialQueue("warm");
  auto warmSource = ReadSource::make(pair.ours(), warm);
  std::atomic<int> warmRuns{0};
  warmSource->setEventHandler([&] {
    char buffer[16];
    while (read(pair.ours(), buffer, sizeof buffer) > 0) {
    }
    warmRuns.fetch_add(1);
  });
  warmSource->resume();
  for (int i = 1; i <= 20; ++i) {
    pair.send("w");
    ASSERT_TRUE(eventually([&] { return warmRuns.load() >= i; }));
  }
  warmSource->cancel();
  warm->sync([] {});

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<std::size_t> held{0};
  const std::size_t threads = WorkerPool::defaultPool()->threadCount();
  std::vector<QueuePtr> holders;
  for (std::size_t i = 0; i < threads; ++i) {
    holders.push_back(makeSerialQueue("holder"));
    holders.back()->async([&, released] {
      held.fetch_add(1);
      released.wait();
    });
  }
  ASSERT_TRUE(eventually([&] { return held.load() == threads; }));

  auto queue = makeSerialQueue("elsewhere", nullptr, std::make_shared<WorkerPool>(1));
  auto reader = ReadSource::make(pair.ours(), queue);
  auto timer = TimerSource::make(queue);
  std::atomic<bool> read{false}, fired{false};
  reader->setEventHandler([&] { read = true; });
  timer->setEventHandler([&] { fired = true; });
  reader->resume();
  timer->setTimer(5ms);
  timer->resume();
  pair.send("x");
  const bool bothCame = eventually([&] { return read.load() && fired.load(); });
  release.set_value();
  EXPECT_TRUE(bothCame);
  reader->cancel();
  timer->cancel();
  queue->sync([] {});
  for (const QueuePtr& holder : holders) holder->sync([] {});
}

// The way a socket tears down a connection: both sources cancelled, each cancel handler lowers a
// shared counter, the last one closes the descriptor; the owner's copy is then the only one left.
TEST(Source, CancelHandlersRunOnceAndTheDescriptorIsClosedExactlyOnce) {
  for (bool suspendWriter : {false, true}) {
    SCOPED_TRACE(suspendWriter ? "write source suspended" : "both running");
    SocketPair pair;
    const int fd = pair.release();
    const std::string socketFile = openFileOf(fd);
    ASSERT_NE(socketFile, "");
    auto queue = makeSerialQueue("socket");
    auto reader = ReadSource::make(fd, queue);
    auto writer = WriteSource::make(fd, queue);
    int remaining = 2;  // touched on the queue only
    std::atomic<int> cancelRuns{0};
    std::atomic<int> closes{0};
    std::atomic<bool> handlerRunning{false};
    std::atomic<bool> cancelledDuringHandler{false};
    auto onCancel = [&] {
      EXPECT_TRUE(queue->isCurrent());
      EXPECT_FALSE(handlerRunning.load());
      cancelRuns.fetch_add(1);
      if (--remaining == 0) {
        EXPECT_EQ(close(fd), 0);
        closes.fetch_add(1);
      }
    };
    reader->setCancelHandler(onCancel);
    writer->setCancelHandler(onCancel);
    reader->setEventHandler([&] {
      handlerRunning = true;
      // Cancel from inside the running handler: the cancel handler must wait for it to return.
      reader->cancel();
      writer->cancel();
      reader->cancel();  // repeated cancels change nothing
      std::this_thread::sleep_for(10ms);
      cancelledDuringHandler = true;
      handlerRunning = false;
    });
    writer->setEventHandler([&] { writer->suspend(); });
    reader->resume();
    if (!suspendWriter) writer->resume();
    pair.send("go");
    ASSERT_TRUE(eventually([&] { return cancelRuns.load() == 2; }));
    queue->sync([] {});
    std::this_thread::sleep_for(20ms);  // a second run would show up here
    EXPECT_TRUE(cancelledDuringHandler.load());
    EXPECT_EQ(cancelRuns.load(), 2);
    EXPECT_EQ(closes.load(), 1);
    EXPECT_TRUE(reader->isCancelled());
    pair.closePeer();
    EXPECT_EQ(descriptorsOf(socketFile), 0);
  }
}

TEST(Source, OwnerMayCloseItsDescriptorOnceTheCancelHandlerRan) {
  SocketPair pair;
  auto queue = makeSerialQueue("socket");
  const int fd = pair.release();
  auto source = ReadSource::make(fd, queue);
  std::promise<void> cancelled;
  source->setCancelHandler([&] { cancelled.set_value(); });
  source->setEventHandler([] {});
  source->resume();
  source->cancel();
  cancelled.get_future().get();
  EXPECT_EQ(close(fd), 0);  // still ours to close: the source never closes what it watches
  queue->sync([] {});
}

TEST(Source, LettingGoOfASourceCancelsIt) {
  auto queue = makeSerialQueue("q");
  std::promise<void> cancelled;
  SocketPair pair;  // open until the cancel handler has run, as the owner's side of the contract
  {
    auto source = ReadSource::make(pair.ours(), queue);
    source->setCancelHandler([&] { cancelled.set_value(); });
    source->resume();
  }
  cancelled.get_future().get();
  queue->sync([] {});
}

TEST(TimerSource, OneShotRepeatingReArmedAndCancelled) {
  auto queue = makeSerialQueue("timers");
  // One-shot: fires once.
  auto once = TimerSource::make(queue);
  std::atomic<int> onceRuns{0};
  once->setEventHandler([&] { onceRuns.fetch_add(1); });
  once->setTimer(5ms);
  once->resume();
  // Re-armed far away before it fires: never fires in the test's time.
  auto moved = TimerSource::make(queue);
  std::atomic<int> movedRuns{0};
  moved->setEventHandler([&] { movedRuns.fetch_add(1); });
  moved->setTimer(10ms);
  moved->setTimer(std::chrono::hours(1));
  moved->resume();
  // Re-armed closer: fires soon although first set for an hour.
  auto closer = TimerSource::make(queue);
  std::atomic<int> closerRuns{0};
  closer->setEventHandler([&] { closerRuns.fetch_add(1); });
  closer->setTimer(std::chrono::hours(1));
  closer->resume();
  closer->setTimer(1ms);
  // Repeating, cancelled after a few runs.
  auto repeating = TimerSource::make(queue);
  std::atomic<std::uint64_t> ticks{0};
  std::atomic<int> repeatingRuns{0};
  std::atomic<int> cancelRuns{0};
  repeating->setEventHandler([&] {
    ticks.fetch_add(repeating->data());
    if (repeatingRuns.fetch_add(1) == 4) repeating->cancel();
  });
  repeating->setCancelHandler([&] { cancelRuns.fetch_add(1); });
  repeating->setTimer(1ms, 2ms);
  repeating->resume();

  ASSERT_TRUE(eventually([&] { return cancelRuns.load() == 1; }));
  ASSERT_TRUE(eventually([&] { return onceRuns.load() == 1 && closerRuns.load() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(onceRuns.load(), 1);
  EXPECT_EQ(closerRuns.load(), 1);
  EXPECT_EQ(movedRuns.load(), 0);
  EXPECT_EQ(repeatingRuns.load(), 5);
  EXPECT_GE(ticks.load(), 5u);
  for (auto& t : {once, moved, closer}) t->cancel();
  queue->sync([] {});
}

TEST(TimerSource, ExpirationsWhileSuspendedArriveAsOneRunWithTheirCount) {
  auto queue = makeSerialQueue("timers");
  auto timer = TimerSource::make(queue);
  std::promise<std::uint64_t> first;
  std::atomic<int> runs{0};
  timer->setEventHandler([&] {
    if (runs.fetch_add(1) == 0) first.set_value(timer->data());
  });
  timer->setTimer(1ms, 2ms);
  std::this_thread::sleep_for(40ms);  // still suspended: expirations pile up
  timer->resume();
  EXPECT_GE(first.get_future().get(), 5u);
  timer->cancel();
  queue->sync([] {});
}

TEST(Queue, AfterRunsTheTaskOnTheQueueOnceTheDelayPassed) {
  auto queue = makeSerialQueue("later");
  const auto start = std::chrono::steady_clock::now();
  std::promise<std::chrono::steady_clock::duration> ran;
  after(30ms, queue, [&] {
    EXPECT_TRUE(queue->isCurrent());
    ran.set_value(std::chrono::steady_clock::now() - start);
  });
  EXPECT_GE(ran.get_future().get(), 30ms);
}

}  // namespace
}  // namespace dispatch
