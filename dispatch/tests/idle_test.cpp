// At rest, nothing runs: once its work is done every thread of the layer (pool workers, the
// reactor, the blocking pool, the run loop) sleeps until woken. A thread that keeps polling shows
// up as CPU time while the process has nothing to do.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "dispatch/main_queue.h"
#include "dispatch/queue.h"
#include "dispatch/source.h"
#include "dispatch/tests/source_test_support.h"

namespace dispatch {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::SocketPair;

std::chrono::microseconds processCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::nanoseconds(now.tv_nsec));
}

TEST(Idle, AfterABurstOfWorkTheLayerUsesNoProcessor) {
  RunLoop loop;
  std::thread looper([&] { loop.run(); });
  std::atomic<long> done{0};

  // Queues of every kind.
  std::vector<QueuePtr> queues;
  for (int q = 0; q < 4; ++q) queues.push_back(makeSerialQueue("burst"));
  for (int i = 0; i < 20000; ++i) queues[i % 4]->async([&] { done.fetch_add(1); });
  for (int i = 0; i < 200; ++i) globalQueue()->async([&] { done.fetch_add(1); });
  for (int i = 0; i < 200; ++i) mainQueue()->async([&] { done.fetch_add(1); });

  // A connection's sources and timers, one of them left armed far in the future.
  SocketPair pair;
  auto reader = ReadSource::make(pair.ours(), queues[0]);
  reader->setEventHandler([&] {
    char buffer[256];
    while (read(pair.ours(), buffer, sizeof buffer) > 0) done.fetch_add(1);
  });
  reader->resume();
  for (int i = 0; i < 100; ++i) pair.send("ping");
  auto ticking = TimerSource::make(queues[1]);
  std::atomic<int> ticks{0};
  ticking->setEventHandler([&] { ticks.fetch_add(1); });
  ticking->setTimer(1ms, 1ms);
  ticking->resume();
  auto distant = TimerSource::make(queues[2]);
  distant->setEventHandler([] {});
  distant->setTimer(std::chrono::hours(1));
  distant->resume();

  ASSERT_TRUE(eventually([&] { return done.load() >= 20400 && ticks.load() >= 20; }));
  ticking->cancel();
  for (auto& queue : queues) queue->sync([] {});
  mainQueue()->sync([] {});
  std::this_thread::sleep_for(50ms);  // far beyond any spin after the last work

  const auto before = processCpuTime();
  std::this_thread::sleep_for(1s);
  const auto idle = processCpuTime() - before;
  // A thread that polls or spins on would use hundreds of milliseconds here; a sleeping layer uses
  // next to nothing. The bound leaves room for a sanitizer's own background thread.
  EXPECT_LT(idle, 20ms) << "the idle process used " << idle.count() << " us of CPU in 1 s";

  reader->cancel();
  distant->cancel();
  for (auto& queue : queues) queue->sync([] {});
  loop.stop();
  looper.join();
}

}  // namespace
}  // namespace dispatch
