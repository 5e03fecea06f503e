// The sync client against a server that answers with a long billing-ID list changed "in 2099":
// how long the agent's main queue stands still while the list comes in and is stored, how long
// that takes, what the agent holds meanwhile, and how many of three sessions fetch the list.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>

#include "agent/sync/sync_controller.h"
#include "agent/sync/tests/fake_service_browser.h"
#include "common/database/schema.h"
#include "common/sync/sync_text.h"
#include "dispatch/main_queue.h"
#include "testing/main_queue_stall.h"
#include "testing/peak_memory.h"
#include "testing/raw_connection.h"
#include "testing/recording_log.h"
#include "testing/run_main_queue.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each ID is "id" plus ten digits, so IDs are distinct and, with its comma, each takes 13 bytes.
// The first has no comma but the LF makes up for it: 3 IDs give 12 + 13 + 13 + 1 = 39 = 3 * 13
// bytes.
std::string listOf(std::int64_t count) {
  std::string list;
  list.reserve(static_cast<std::size_t>(count) * 13);
  char id[32];
  for (std::int64_t i = 0; i < count; ++i) {
    std::snprintf(id, sizeof id, "%sid%010lld", i ? "," : "", static_cast<long long>(i));
    list += id;
  }
  return list + "\n";
}

// Gives -1 when the count cannot be read, which keeps a failed query apart from an empty table.
std::int64_t localIds(const std::filesystem::path& database) {
  qp::db::Connection db(database);
  qp::db::Statement count(db, "SELECT count(*) FROM ids;");
  return count.step() == qp::db::Statement::Step::Row ? count.columnInt(0) : -1;
}

void BM_ImportIdList(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  const std::string list = listOf(count);
  qp::bench::PeakMemory peak;
  double stall = 0, importSeconds = 0;
  int fetched = 0;
  std::int64_t stored = 0;
  for (auto _ : state) {
    char pattern[] = "/tmp/qp-import-bench.XXXXXX";
    // mkdtemp writes the folder's name over the X's, so the pattern must be a writable array,
    // filled afresh in each pass.
    const std::filesystem::path folder = ::mkdtemp(pattern);
    const auto database = folder / "core.db";
    {
      // The controller does not create tables, so they must exist before it opens the file. The
      // job table stays empty, so a session has nothing to upload and goes straight to BYE.
      qp::db::Connection db(database);
      qp::db::createTablesIfMissing(db.handle());
    }
    dispatch::RunLoop loop;
    qp::testing::RecordingLog log;
    auto browser = std::make_shared<qp::agent::FakeBrowser::Calls>();
    auto controller = qp::agent::SyncController::syncController(
        database, std::make_unique<qp::agent::FakeBrowser>(browser), log);
    controller->setServiceName("central");
    controller->setServiceDomain("local.");
    controller->run();
    qp::testing::RawListener listener;
    std::atomic<int> sessions{0};
    auto server = std::async(std::launch::async, [&] {
      for (int s = 0; s < 3; ++s) {
        qp::testing::RawConnection agent = listener.accept(60s);
        if (agent.readLines(1, 60s) != "get_ids_timestamp\n") break;
        // A change time ahead of the clock is compared with the last one taken for inequality, not
        // with the date of the last import. Once the first session has stored or refused the list,
        // the same answer no longer leads to get_ids.
        agent.send("2099-01-01 00:00:00 +0000\n");
        for (auto line = agent.readLines(1, 60s); line; line = agent.readLines(1, 60s)) {
          if (*line == "get_ids\n") {
            ++fetched;
            agent.send(list);
          } else if (*line == "BYE\n") {
            break;
          } else {
            agent.send("Okay\n");
          }
        }
        // The session counts only after this wait for the client's close, because syncHandler does
        // nothing while the controller still holds a socket.
        agent.waitClosed(5s);
        ++sessions;
      }
    });
    const auto start = Clock::now();
    {
      qp::testing::MainQueueStall probe;
      // Takes the place of the DNS-SD daemon. The name must equal the service name set above, and
      // found must precede resolved, or the controller ignores the addresses; resolving starts the
      // first session at once.
      browser->delegate->serviceFound("central");
      browser->delegate->serviceResolved("central", {qp::agent::loopbackAddress(listener.port())});
      qp::testing::runMainQueueUntil(
          loop, [&] { return sessions == 1; }, 300s);
      // Covers the first session alone, from discovery through transfer and import to the close.
      importSeconds = std::chrono::duration<double>(Clock::now() - start).count();
      for (int s = 2; s <= 3; ++s) {
        // Starts the session directly instead of waiting for the controller's timer.
        controller->syncHandler();
        qp::testing::runMainQueueUntil(
            loop, [&] { return sessions == s; }, 300s);
      }
      stall = std::max(stall, double(probe.longest().count()));
      qp::testing::runMainQueueUntil(
          loop, [] { return false; }, 100ms);  // the last probes
    }
    // Joins the server thread, so its writes to the plain int `fetched` are complete before the
    // counters read it.
    server.get();
    controller->stop();
    // The disconnect callback that drops the socket arrives on the main queue, so the queue has to
    // run on before the controller is released.
    qp::testing::runMainQueueUntil(
        loop, [&] { return !controller->sessionRunning(); }, 10s);
    controller.reset();
    stored = localIds(database);
    std::filesystem::remove_all(folder);
  }
  state.counters["main_stall_ms_max"] = stall;
  state.counters["import_s"] = importSeconds;
  state.counters["ids_stored"] = double(stored);
  state.counters["lists_fetched_of_3"] = fetched;
  state.counters["list_MB"] = double(list.size()) / 1e6;
  peak.report(state);
}
// 1,000,000 IDs is the longest list the importer accepts. 4,900,000 make 63.7 MB, which still fits
// the client's 64 MiB reply limit but is refused by count, so that run shows the cost of a refusal
// and stores no IDs.
BENCHMARK(BM_ImportIdList)
    ->Arg(1'000'000)
    ->Arg(4'900'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The baseline: the same IDs stored in one transaction straight into SQLite on this thread, as
// the client stored a list before, on the main thread.
void BM_BareListInsert(benchmark::State& state) {
  const std::int64_t count = state.range(0);
  const std::string list = listOf(count);
  qp::bench::PeakMemory peak;
  for (auto _ : state) {
    state.PauseTiming();
    char pattern[] = "/tmp/qp-import-bare.XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    qp::db::Connection db(folder / "core.db");
    qp::db::createTablesIfMissing(db.handle());
    state.ResumeTiming();
    db.exec("BEGIN IMMEDIATE;");
    qp::db::Statement insert(db, "INSERT OR IGNORE INTO ids (txt) VALUES (?1);");
    // The walk takes the line without its LF, which would otherwise become part of the last ID.
    qp::sync::forEachListId(std::string_view(list).substr(0, list.size() - 1),
                            [&](std::string_view id) {
                              // SQLite refuses new bindings on a statement that has been stepped
                              // and not reset.
                              insert.reset();
                              insert.bindText(1, id);
                              return insert.run();
                            });
    if (!db.exec("COMMIT;")) state.SkipWithError("the list was not stored");
    state.PauseTiming();
    db.close();
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  peak.report(state);
}
// The longer list has no counterpart here, since the client stores none of it.
BENCHMARK(BM_BareListInsert)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
