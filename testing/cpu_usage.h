// CPU time for benchmarks: beside its speed, every benchmark reports what each operation cost the
// processor and what the process burns once the work is over.
//
//   static void BM_Thing(benchmark::State& state) {
//     qp::bench::CpuUsage cpu;             // starts counting this process's CPU time
//     for (auto _ : state) { ... }
//     cpu.report(state, operations);       // "cpu_us_per_op", then idles 1 s: "idle_cpu_ms_per_s"
//   }
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace qp::bench {

class CpuUsage {
 public:
  CpuUsage();  // starts from the process's CPU time now
  // CPU time of the whole process (every thread, user and system) since construction.
  std::chrono::microseconds spent() const;
  // Adds "cpu_us_per_op" (CPU time since construction over `operations`) and, after letting the
  // process sit idle for `idle`, "idle_cpu_ms_per_s" (CPU time per second of that idling).
  void report(benchmark::State& state, std::int64_t operations,
              std::chrono::milliseconds idle = std::chrono::seconds(1)) const;

  static std::chrono::microseconds processTime();  // CLOCK_PROCESS_CPUTIME_ID
  // CPU time per second that the process uses while the caller sleeps for `duration`.
  static double idleMillisecondsPerSecond(std::chrono::milliseconds duration);

 private:
  std::chrono::microseconds start_;
};

}  // namespace qp::bench
