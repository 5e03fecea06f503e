// Serial queue against a Boost.Asio strand, doing the same work in the same run, both on four
// worker threads: a burst of asynchronous submissions (each task bumps a counter that only the
// queue touches), the round trip of one synchronous call from a thread outside the queue, and the
// same round trip behind a few asynchronous tasks, so that the call meets a busy queue. Each
// reports its CPU time per operation (every thread of the process) and the CPU the process uses in
// the second of idling after the run, with the runner's threads still there.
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
#include "testing/cpu_usage.h"
#include "testing/peak_memory.h"

namespace {

constexpr std::size_t kThreads = 4;
constexpr int kBurst = 100000;

class SerialQueueRunner {
 public:
  template <typename F>
  void async(F&& f) {
    queue_->async(std::forward<F>(f));
  }
  template <typename F>
  void sync(F&& f) {
    queue_->sync(std::forward<F>(f));
  }

 private:
  dispatch::QueuePtr queue_ =
      dispatch::makeSerialQueue("bench", nullptr, std::make_shared<dispatch::WorkerPool>(kThreads));
};

class StrandRunner {
 public:
  StrandRunner() : guard_(context_.get_executor()), strand_(context_.get_executor()) {
    for (std::size_t i = 0; i < kThreads; ++i) threads_.emplace_back([this] { context_.run(); });
  }
  ~StrandRunner() {
    guard_.reset();
    for (auto& t : threads_) t.join();
  }
  template <typename F>
  void async(F&& f) {
    boost::asio::post(strand_, std::forward<F>(f));
  }
  // A strand has no synchronous call: post, then wait for the task to say it ran.
  template <typename F>
  void sync(F&& f) {
    std::promise<void> done;
    async([&] {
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

template <typename Runner>
void BM_AsyncBurst(benchmark::State& state) {
  qp::bench::PeakMemory peak;
  qp::bench::CpuUsage cpu;
  Runner runner;
  long counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) runner.async([&counter] { ++counter; });
    runner.sync([] {});
  }
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations() * kBurst);
  peak.report(state);
  cpu.report(state, state.iterations() * kBurst);
}

// state.range(0): asynchronous tasks submitted before each synchronous call.
template <typename Runner>
void BM_SyncRoundTrip(benchmark::State& state) {
  qp::bench::PeakMemory peak;
  qp::bench::CpuUsage cpu;
  Runner runner;
  long counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < state.range(0); ++i) runner.async([&counter] { ++counter; });
    runner.sync([&counter] { ++counter; });
  }
  benchmark::DoNotOptimize(counter);
  peak.report(state);
  cpu.report(state, state.iterations() * (state.range(0) + 1));
}

BENCHMARK_TEMPLATE(BM_AsyncBurst, SerialQueueRunner)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_AsyncBurst, StrandRunner)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SyncRoundTrip, SerialQueueRunner)->Arg(0)->Arg(8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_SyncRoundTrip, StrandRunner)->Arg(0)->Arg(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
