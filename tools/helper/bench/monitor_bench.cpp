// One monitor pass over 1,000 PPDs, beside what the disk allows: reading every file, and reading
// and rewriting every file with a plain copy and rename (without and with the fsync that a safe
// replacement needs).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "testing/peak_memory.h"
#include "tools/helper/QPEH.h"
#include "tools/ppd/ppd_edits.h"
#include "tools/ppd/ppd_folder.h"
#include "tools/ppd/tests/fakes.h"
#include "tools/ppd/tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using qp::ppd::testing::readFile;
using qp::ppd::testing::writeFile;

constexpr int kFiles = 1000;

class PpdFolder {
 public:
  explicit PpdFolder(bool alreadyEdited) : paths_(root_.path()) {
    contents_ = readFile(QP_FIXTURE_DIR "/generic-ps.ppd");
    if (contents_.empty()) std::abort();
    if (alreadyEdited) qp::ppd::editPrefilters(contents_);
    refill();
  }
  // Puts every file back as it was before a pass.
  void refill() {
    for (int i = 0; i < kFiles; ++i)
      writeFile(paths_.ppdFolder() / ("printer" + std::to_string(i) + ".ppd"), contents_);
  }
  const qp::Paths& paths() const { return paths_; }
  std::size_t fileSize() const { return contents_.size(); }

 private:
  qp::ppd::testing::TempFolder root_;
  qp::Paths paths_;
  std::string contents_;
};

void onePass(const qp::Paths& paths) {
  qp::ppd::testing::FakeLog log;
  qp::ppd::testing::FakeSignaller processes;
  std::ostringstream progress;
  // A new controller has no stored date, so its first look always runs a pass. Its clock runs a
  // minute ahead, so that the files just written count as settled, as in a real PPD folder.
  qp::helper::QPEH controller({paths, log, processes, progress, [] {
                                 return std::chrono::system_clock::now() + std::chrono::minutes(1);
                               }});
  controller.handleConsistencyMonitor();
  benchmark::DoNotOptimize(progress);
}

void BM_MonitorPass_NoChange(benchmark::State& state) {
  PpdFolder folder(/*alreadyEdited=*/true);
  qp::bench::PeakMemory peak;
  for (auto _ : state) onePass(folder.paths());
  peak.report(state);
  state.counters["file_bytes"] = static_cast<double>(folder.fileSize());
}
BENCHMARK(BM_MonitorPass_NoChange)->Unit(benchmark::kMillisecond);

void BM_MonitorPass_ThreeLinesEach(benchmark::State& state) {
  PpdFolder folder(/*alreadyEdited=*/false);
  qp::bench::PeakMemory peak;
  for (auto _ : state) {
    onePass(folder.paths());
    state.PauseTiming();
    folder.refill();
    state.ResumeTiming();
  }
  peak.report(state);
}
BENCHMARK(BM_MonitorPass_ThreeLinesEach)->Unit(benchmark::kMillisecond);

// The plainest whole-file read: one fstat, reads until the end.
std::string plainRead(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) std::abort();
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  for (ssize_t got; filled < bytes.size() &&
                    (got = ::read(fd, bytes.data() + filled, bytes.size() - filled)) > 0;)
    filled += static_cast<std::size_t>(got);
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

// Baselines over the same folder.
void BM_Baseline_ReadEveryFile(benchmark::State& state) {
  PpdFolder folder(/*alreadyEdited=*/true);
  qp::bench::PeakMemory peak;
  for (auto _ : state)
    for (const fs::path& file : qp::ppd::listPpdFiles(folder.paths().ppdFolder()))
      benchmark::DoNotOptimize(plainRead(file));
  peak.report(state);
}
BENCHMARK(BM_Baseline_ReadEveryFile)->Unit(benchmark::kMillisecond);

void catAndRename(const fs::path& file, bool sync) {
  const std::string bytes = plainRead(file);
  const std::string temporary = file.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  if (sync) ::fsync(fd);
  ::close(fd);
  std::rename(temporary.c_str(), file.c_str());
}

void BM_Baseline_CatAndRename(benchmark::State& state) {
  const bool sync = state.range(0) != 0;
  PpdFolder folder(/*alreadyEdited=*/false);
  qp::bench::PeakMemory peak;
  for (auto _ : state)
    for (const fs::path& file : qp::ppd::listPpdFiles(folder.paths().ppdFolder()))
      catAndRename(file, sync);
  peak.report(state);
}
BENCHMARK(BM_Baseline_CatAndRename)
    ->ArgName("fsync")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
