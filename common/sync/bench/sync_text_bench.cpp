// The billing-ID list reply, the one long line of the protocol (up to the agent's 64 MiB cap):
// its walk item by item, as the agent stores it, beside decoding it whole. A line of commas alone
// is the worst case, one empty ID per byte.
#include <benchmark/benchmark.h>

#include <string>

#include "common/sync/sync_text.h"
#include "testing/peak_memory.h"

namespace qp::sync {
namespace {

void BM_WalkIdList(benchmark::State& state) {
  const std::string line(static_cast<std::size_t>(state.range(0)), ',');
  bench::PeakMemory peak;
  for (auto _ : state) {
    std::size_t bytes = 0;
    forEachListId(line, [&](std::string_view id) {
      bytes += id.size() + 1;
      return true;
    });
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  peak.report(state);
}
BENCHMARK(BM_WalkIdList)->Arg(1 << 20)->Arg(16 << 20);

void BM_DecodeIdList(benchmark::State& state) {
  const std::string line(static_cast<std::size_t>(state.range(0)), ',');
  bench::PeakMemory peak;
  for (auto _ : state) benchmark::DoNotOptimize(decodeIdList(line).size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  peak.report(state);
}
BENCHMARK(BM_DecodeIdList)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
}  // namespace qp::sync

BENCHMARK_MAIN();
