/*
 * CPU cost is the difference between two readings of the process-wide clock: one stored at
 * construction, the other taken when a figure is asked for.
 */
#include "testing/cpu_usage.h"

#include <time.h>

#include <thread>

namespace qp::bench {

CpuUsage::CpuUsage() : start_(processTime()) {}

std::chrono::microseconds CpuUsage::processTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::nanoseconds(now.tv_nsec));
}

std::chrono::microseconds CpuUsage::spent() const {
  return processTime() - start_;
}

double CpuUsage::idleMillisecondsPerSecond(std::chrono::milliseconds duration) {
  const auto before = processTime();
  std::this_thread::sleep_for(duration);
  const auto used = processTime() - before;
  // Milliseconds of CPU over seconds asked for: 5 ms used across a 2 s sleep gives 2.5. The
  // divisor must not be zero.
  return std::chrono::duration<double, std::milli>(used).count() /
         std::chrono::duration<double>(duration).count();
}

void CpuUsage::report(benchmark::State& state, std::int64_t operations,
                      std::chrono::milliseconds idle) const {
  // Read before the idle measurement below, whose sleep would otherwise add its own CPU time to
  // the cost per operation.
  const double micros = static_cast<double>(spent().count());
  state.counters["cpu_us_per_op"] =
      benchmark::Counter(operations > 0 ? micros / static_cast<double>(operations) : 0);
  state.counters["idle_cpu_ms_per_s"] = benchmark::Counter(idleMillisecondsPerSecond(idle));
}

}  // namespace qp::bench
