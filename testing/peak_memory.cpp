#include "testing/peak_memory.h"

#include <fstream>
#include <string>

namespace qp::bench {

PeakMemory::PeakMemory() {
  // "5" resets the peak resident set size (VmHWM) to the current one.
  std::ofstream("/proc/self/clear_refs") << "5";
}

double PeakMemory::currentPeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // kB
  return 0;
}

void PeakMemory::report(benchmark::State& state) const {
  state.counters["peak_rss_MiB"] = benchmark::Counter(currentPeakMiB());
}

}  // namespace qp::bench
