// Peak memory for benchmarks: every benchmark reports its peak resident set beside its speed.
//
//   static void BM_Thing(benchmark::State& state) {
//     qp::bench::PeakMemory peak;          // resets the process's high-water mark
//     for (auto _ : state) { ... }
//     peak.report(state);                  // adds the counter "peak_rss_MiB"
//   }
#pragma once

#include <benchmark/benchmark.h>

namespace qp::bench {

class PeakMemory {
 public:
  PeakMemory();  // resets the kernel's high-water mark of this process (/proc/self/clear_refs)
  void report(benchmark::State& state) const;
  static double currentPeakMiB();  // VmHWM of /proc/self/status
};

}  // namespace qp::bench
