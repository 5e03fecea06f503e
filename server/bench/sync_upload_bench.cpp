// Many agents uploading to the real server over loopback, beside the bound that durable storage
// puts on it: a bare loop of single-row SQLite commits with the same durability on the same disk.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "common/database/connection.h"
#include "common/database/schema.h"
#include "common/sync/job_record.h"
#include "server/tests/server_process.h"
#include "testing/cpu_usage.h"
#include "testing/peak_memory.h"
#include "testing/raw_connection.h"

namespace {

constexpr int kClients = 50;
constexpr int kRowsPerClient = 200;
constexpr int kRows = kClients * kRowsPerClient;

// The record an agent sends for its row `row`, tagged so every row can be told apart.
std::vector<qp::sync::RecordField> rowOf(int client, int row) {
  return {{"cups_job_id", std::to_string(row)},
          {"page_count", "3"},
          {"copy_count", "1"},
          {"page_size_height", "842.0"},
          {"page_size_width", "595.0"},
          {"colour", "0"},
          {"job_time_stamp", "2015-03-01 09:00:00 +0000"},
          {"duplex", "1"},
          {"device_uri", "ipp://printer.local/ipp/print"},
          {"media", "iso_a4_210x297mm"},
          {"media_type", "stationery"},
          {"device_name", "Office"},
          {"document_name", "client " + std::to_string(client) + " row " + std::to_string(row)},
          {"login_name", "user" + std::to_string(client)},
          {"host_name", "host" + std::to_string(client)},
          {"app_name", "Writer"},
          {"billing_id", "project,42"}};
}

// Besides its own figures (the agents' side), the server's CPU time per row and what it burns in
// the second after the last agent has gone.
void BM_ServerUpload50Clients(benchmark::State& state) {
  qp::bench::PeakMemory peak;
  qp::bench::CpuUsage cpu;
  double serverPeak = 0, serverIdle = 0;
  std::chrono::microseconds serverCpu{0};
  for (auto _ : state) {
    state.PauseTiming();
    qp::testing::ServerProcess server;
    const std::uint16_t port = server.waitForPort();
    if (port == 0) state.SkipWithError("the server did not start");
    const auto serverStart = server.cpuTime();
    state.ResumeTiming();

    std::vector<std::thread> clients;
    std::atomic<int> failures{0};
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        // Each client a host of its own, as agents are, on a loopback address of its own.
        const std::string host = "127.1.0." + std::to_string(c + 1);
        auto connection = qp::testing::RawConnection::connectTo(port, host.c_str());
        connection.send("get_ids_timestamp\n");
        if (!connection.readLines()) ++failures;
        for (int r = 0; r < kRowsPerClient; ++r) {
          connection.send("put_job " + qp::sync::encodeJobRecord(rowOf(c, r)) + "\n");
          if (connection.readLines(1, std::chrono::seconds(30)) != "Okay\n") ++failures;
        }
        connection.send("BYE\n");
        connection.waitClosed(std::chrono::seconds(5));
      });
    }
    for (auto& t : clients) t.join();

    state.PauseTiming();
    const auto serverDone = server.cpuTime();
    serverCpu += serverDone - serverStart;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    serverIdle = std::max(serverIdle, double((server.cpuTime() - serverDone).count()) / 1000.0);
    serverPeak = std::max(serverPeak, server.peakResidentMiB());
    qp::db::Connection db(server.database());
    qp::db::Statement check(db, "SELECT count(*), count(DISTINCT document_name) FROM job;");
    check.step();
    if (failures != 0 || check.columnInt(0) != kRows || check.columnInt(1) != kRows)
      state.SkipWithError("rows lost or doubled");
    server.stop(SIGTERM);
    state.ResumeTiming();
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["server_peak_rss_MiB"] = serverPeak;
  state.counters["server_cpu_us_per_op"] =
      double(serverCpu.count()) / (double(kRows) * double(state.iterations()));
  state.counters["server_idle_cpu_ms_per_s"] = serverIdle;
  peak.report(state);
  cpu.report(state, std::int64_t(kRows) * state.iterations());
}
BENCHMARK(BM_ServerUpload50Clients)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The same rows, one durable commit each, straight into SQLite on the same disk.
void BM_BareSqliteInsert(benchmark::State& state) {
  qp::bench::PeakMemory peak;
  qp::bench::CpuUsage cpu;
  char pattern[] = "/tmp/qp-bare-insert.XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(folder / "core.db");
    qp::db::Connection db(folder / "core.db");
    qp::db::createTablesIfMissing(db.handle());
    state.ResumeTiming();
    const auto columns = rowOf(0, 0);
    std::string names, slots;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      names += (i ? ", " : "") + columns[i].column;
      slots += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    for (int c = 0; c < kClients; ++c) {
      for (int r = 0; r < kRowsPerClient; ++r) {
        qp::db::Statement insert(db, "INSERT INTO job (" + names + ") VALUES (" + slots + ");");
        const auto row = rowOf(c, r);
        for (std::size_t i = 0; i < row.size(); ++i)
          insert.bindText(static_cast<int>(i + 1), *row[i].value);
        if (!insert.run()) state.SkipWithError("insert failed");
      }
    }
  }
  std::filesystem::remove_all(folder);
  state.counters["rows_per_s"] =
      benchmark::Counter(double(kRows) * double(state.iterations()), benchmark::Counter::kIsRate);
  peak.report(state);
  cpu.report(state, std::int64_t(kRows) * state.iterations());
}
BENCHMARK(BM_BareSqliteInsert)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
