// Jobs per second from addJob to a logged row, beside the bare durable insert that bounds it;
// and the time a billing-ID dialog takes to read its list.
//
// Every logged job costs one durable commit (the default rollback journal, synchronous=FULL, as
// the agent opens the file), so the bare insert of one job row per commit on the same disk is the
// physical bound. The road runs twice: with every task on this thread (the core's own cost), and
// on the real dispatch queues (adding the hops to the global queue and back). CUPS is a fake that
// reports each job completed at once.
//
// A new dialog's combo box asks its model for the row count and then for every row in turn (each
// index it makes asks for the count again): BM_BillingIdDialogList does the same on a fresh
// source, as many times as the agent opens dialogs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "agent/core/dispatch_scheduler.h"
#include "agent/core/qp_combo_box_data_source.h"
#include "agent/core/quire_pad_controller.h"
#include "agent/core/tests/fakes.h"
#include "agent/core/user_database.h"
#include "common/database/connection.h"
#include "common/database/schema.h"
#include "dispatch/main_queue.h"
#include "dispatch/queue.h"
#include "testing/cpu_usage.h"
#include "testing/peak_memory.h"

namespace qp::agent {
namespace {

namespace fs = std::filesystem;

fs::path freshDatabase(const char* name) {
  fs::path folder = fs::temp_directory_path() / ("qp_agent_bench_" + std::to_string(getpid()));
  fs::create_directories(folder);
  fs::path file = folder / (std::string(name) + ".db");
  fs::remove(file);
  fs::remove(file.string() + "-journal");
  return file;
}

JobDictionary jobDict(std::int32_t id) {
  return JobDictionary{
      {"cups_job_id", id},
      {"device_name", "Office"},
      {"document_name", "Quarterly report"},
      {"page_count", 12},
      {"copy_count", 2},
      {"colour", 1},
      {"duplex", 1},
      {"media", "iso_a4_210x297mm"},
      {"media_type", "stationery"},
      {"page_size_height", 842.0},
      {"page_size_width", 595.0},
      {"login_name", "ann"},
      {"host_name", "ws1.example"},
      {"app_name", "Writer"},
      {"device_uri", "ipp://printer.example/ipp/print"},
      {"job_time_stamp",
       std::chrono::floor<JobValue::Date::duration>(std::chrono::system_clock::now())},
  };
}

// CUPS answering that the job asked about has completed.
class InstantCups final : public CupsClient {
 public:
  std::optional<std::vector<CupsJob>> jobs(const std::string&) override {
    return std::vector<CupsJob>{{current.load(), static_cast<int>(CupsJobState::Completed)}};
  }
  bool cancelJob(const std::string&, std::int32_t) override { return true; }
  std::atomic<std::int32_t> current{0};
};

std::int64_t rowCount(const fs::path& file) {
  db::Connection db(file);
  db::Statement q(db, "SELECT count(*) FROM job;");
  return q.step() == db::Statement::Step::Row ? q.columnInt(0) : -1;
}

// The bound: one durable insert of a job row per commit, on a connection kept open.
void BM_BareDurableInsert(benchmark::State& state) {
  bench::PeakMemory peak;
  fs::path file = freshDatabase("bare");
  db::Connection db(file);
  db::createTablesIfMissing(db.handle());
  std::string names, marks;
  for (size_t i = 0; i < db::kJobColumns.size(); ++i) {
    names += (i ? ", " : "") + std::string(db::kJobColumns[i]);
    marks += (i ? ", ?" : "?") + std::to_string(i + 1);
  }
  db::Statement insert(db, "INSERT INTO job (" + names + ") VALUES (" + marks + ");");
  std::int32_t id = 0;
  for (auto _ : state) {
    JobDictionary d = jobDict(++id);
    for (size_t i = 0; i < db::kJobColumns.size(); ++i) {
      auto it = d.find(db::kJobColumns[i]);
      insert.bindText(static_cast<int>(i + 1), it == d.end() ? "B" : *logText(it->second));
    }
    if (!insert.run()) state.SkipWithError("insert failed");
    insert.reset();
  }
  state.SetItemsProcessed(state.iterations());
  peak.report(state);
}

struct Road {
  explicit Road(std::shared_ptr<Scheduler> scheduler, const fs::path& file)
      : controller(ports.with(clock, cups, std::move(scheduler)), file) {}
  fakes::FakePorts ports;
  SystemClock clock;
  std::shared_ptr<InstantCups> cups = std::make_shared<InstantCups>();
  quirePadController controller;

  // Intake, the user's billing ID, and the filter's "printedJob".
  void print(std::int32_t id) {
    cups->current = id;
    controller.addJob(jobDict(id), "Office");
    ports.dialogs.last().accept("Dept A");
    ports.dialogs.opened.clear();
    controller.printedJob(id, "Office");
  }
};

void BM_AddJobToLoggedRow_OneThread(benchmark::State& state) {
  bench::PeakMemory peak;
  fs::path file = freshDatabase("road");
  auto scheduler = std::make_shared<fakes::ManualScheduler>();
  Road road(scheduler, file);
  std::int32_t id = 0;
  for (auto _ : state) {
    road.print(++id);
    scheduler->runUntilIdle();
  }
  if (rowCount(file) != id || road.controller.jobCount() != 0) state.SkipWithError("rows lost");
  state.SetItemsProcessed(state.iterations());
  peak.report(state);
}

// The real queues: stops the run loop once the job table is empty again.
class StoppingScheduler final : public Scheduler {
 public:
  StoppingScheduler(dispatch::RunLoop& loop, std::function<bool()> done)
      : loop_(loop), done_(std::move(done)) {}
  void runOnMain(Task task) override {
    inner_.runOnMain([this, task = std::move(task)]() mutable {
      task();
      if (done_()) loop_.stop();
    });
  }
  void runOnMainAfter(Duration d, Task t) override { inner_.runOnMainAfter(d, std::move(t)); }
  void runOnGlobal(Task t) override { inner_.runOnGlobal(std::move(t)); }
  void runOnGlobalAfter(Duration d, Task t) override { inner_.runOnGlobalAfter(d, std::move(t)); }

 private:
  DispatchScheduler inner_;
  dispatch::RunLoop& loop_;
  std::function<bool()> done_;
};

void BM_AddJobToLoggedRow_DispatchQueues(benchmark::State& state) {
  bench::PeakMemory peak;
  fs::path file = freshDatabase("dispatch");
  dispatch::RunLoop loop;
  Road* road = nullptr;
  auto scheduler = std::make_shared<StoppingScheduler>(
      loop, [&road] { return road && road->controller.jobCount() == 0; });
  Road owned(scheduler, file);
  std::int32_t id = 0;
  for (auto _ : state) {
    road = nullptr;  // the first hop must not stop the loop before the job is recorded
    std::int32_t next = ++id;
    dispatch::mainQueue()->async([&, next] {
      owned.print(next);
      road = &owned;
    });
    loop.run();
  }
  if (rowCount(file) != id || owned.controller.jobCount() != 0) state.SkipWithError("rows lost");
  state.SetItemsProcessed(state.iterations());
  peak.report(state);
}

void BM_BillingIdDialogList(benchmark::State& state) {
  const auto count = static_cast<std::int32_t>(state.range(0));
  fs::path file = freshDatabase(("ids_" + std::to_string(count)).c_str());
  prepareUserDatabase(file);
  {
    db::Connection db(file);
    db.exec("BEGIN;");
    db::Statement insert(db, "INSERT INTO ids (txt) VALUES (?1);");
    // Mixed case and a spread of first letters, so that the order is neither the insertion
    // order nor the byte order.
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t n = (i * 7919) % count;
      insert.bindText(1, std::string(1, static_cast<char>((n % 2 ? 'a' : 'A') + n % 26)) +
                             "-dept-" + std::to_string(n));
      if (!insert.run()) state.SkipWithError("insert failed");
      insert.reset();
    }
    db.exec("COMMIT;");
  }
  bench::PeakMemory peak;
  bench::CpuUsage cpu;
  std::int64_t rowsRead = 0;
  for (auto _ : state) {
    QPComboBoxDataSource source(file);
    for (std::int32_t row = 0; row < source.numberOfItems(); ++row) {
      benchmark::DoNotOptimize(source.objectValueForItemAtIndex(row));
      ++rowsRead;
    }
  }
  if (rowsRead != state.iterations() * count) state.SkipWithError("rows lost");
  state.SetItemsProcessed(rowsRead);
  peak.report(state);
  cpu.report(state, state.iterations());
}

BENCHMARK(BM_BareDurableInsert)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_AddJobToLoggedRow_OneThread)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_AddJobToLoggedRow_DispatchQueues)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3)
    ->UseRealTime();
BENCHMARK(BM_BillingIdDialogList)
    ->Arg(1'000)
    ->Arg(5'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace qp::agent

BENCHMARK_MAIN();
