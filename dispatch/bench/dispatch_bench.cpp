// Serial queue against a Boost.Asio strand, doing the same work in the same run: a burst of
// asynchronous submissions (each task bumps a counter that only the queue touches), and the round
// trip of one synchronous call from a thread outside the queue. Both run on four worker threads.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "dispatch/queue.h"
#include "dispatch/worker_pool.h"
#include "testing/peak_memory.h"

namespace {

constexpr std::size_t kThreads = 4;
constexpr int kBurst = 100000;

class StrandFixture {
 public:
  StrandFixture() : guard_(context_.get_executor()), strand_(context_.get_executor()) {
    for (std::size_t i = 0; i < kThreads; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~StrandFixture() {
    guard_.reset();
    for (auto& t : threads_) t.join();
  }
  template <typename F>
  void post(F&& f) {
    boost::asio::post(strand_, std::forward<F>(f));
  }
  // The strand has no synchronous call: post, then wait for the task to say it ran.
  template <typename F>
  void sync(F&& f) {
    std::promise<void> done;
    post([&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  boost::asio::io_context context_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  std::vector<std::thread> threads_;
};

void BM_SerialQueueAsync(benchmark::State& state) {
  qp::bench::PeakMemory peak;
  auto queue =
      dispatch::makeSerialQueue("bench", nullptr, std::make_shared<dispatch::WorkerPool>(kThreads));
  long counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) queue->async([&counter] { ++counter; });
    queue->sync([] {});
  }
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations() * kBurst);
  peak.report(state);
}
BENCHMARK(BM_SerialQueueAsync)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StrandAsync(benchmark::State& state) {
  qp::bench::PeakMemory peak;
  StrandFixture strand;
  long counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) strand.post([&counter] { ++counter; });
    strand.sync([] {});
  }
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations() * kBurst);
  peak.report(state);
}
BENCHMARK(BM_StrandAsync)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SerialQueueSyncRoundTrip(benchmark::State& state) {
  qp::bench::PeakMemory peak;
  auto queue =
      dispatch::makeSerialQueue("bench", nullptr, std::make_shared<dispatch::WorkerPool>(kThreads));
  long counter = 0;
  for (auto _ : state) queue->sync([&counter] { ++counter; });
  benchmark::DoNotOptimize(counter);
  peak.report(state);
}
BENCHMARK(BM_SerialQueueSyncRoundTrip)->UseRealTime();

void BM_StrandSyncRoundTrip(benchmark::State& state) {
  qp::bench::PeakMemory peak;
  StrandFixture strand;
  long counter = 0;
  for (auto _ : state) strand.sync([&counter] { ++counter; });
  benchmark::DoNotOptimize(counter);
  peak.report(state);
}
BENCHMARK(BM_StrandSyncRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
