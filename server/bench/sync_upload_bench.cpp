// Many agents uploading to the real server over loopback, beside the bound that durable storage
// puts on it: a bare loop of single-row SQLite commits with the same durability on the same disk.
// Then what hostile peers cost: uploads that all share the duplicate check's key, a new agent's
// session while many sessions are held open, and unfinished lines.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/database/connection.h"
#include "common/database/schema.h"
#include "common/sync/job_record.h"
#include "server/tests/held_sessions.h"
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

// The rows stored in one transaction straight into the database of a server not yet started.
bool storeRows(const std::filesystem::path& database, int count,
               const std::function<std::vector<qp::sync::RecordField>(int)>& rowAt) {
  std::filesystem::create_directories(database.parent_path());
  qp::db::Connection db(database);
  qp::db::createTablesIfMissing(db.handle());
  if (!db.exec("BEGIN;")) return false;
  for (int i = 0; i < count; ++i) {
    const auto row = rowAt(i);
    std::string names, slots;
    for (std::size_t c = 0; c < row.size(); ++c) {
      names += (c ? ", " : "") + row[c].column;
      slots += c ? ", ?" : "?";
    }
    qp::db::Statement insert(db, "INSERT INTO job (" + names + ") VALUES (" + slots + ");");
    for (std::size_t c = 0; c < row.size(); ++c)
      insert.bindText(static_cast<int>(c + 1), *row[c].value);
    if (!insert.run()) return false;
  }
  return db.exec("COMMIT;");
}

// Rows of one host that share the duplicate check's key (host, CUPS job id and time stamp) and
// differ in their document names.
std::vector<qp::sync::RecordField> sameKeyRow(int row) {
  auto fields = rowOf(0, row);
  fields[0].value = "7";
  return fields;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// An agent of one host uploads rows that all share host, CUPS job id and time stamp with the
// `range(0)` rows stored before, as a peer that means to slow the duplicate check down would: the
// round trip of each upload, and the server's CPU time per row.
void BM_ServerUploadSameKey(benchmark::State& state) {
  constexpr int kUploads = 200;
  const int stored = static_cast<int>(state.range(0));
  qp::bench::PeakMemory peak;
  double serverPeak = 0, startMs = 0;
  std::vector<double> roundTrips;
  std::chrono::microseconds serverCpu{0};
  for (auto _ : state) {
    state.PauseTiming();
    char pattern[] = "/tmp/qp-same-key.XXXXXX";
    const std::filesystem::path root = ::mkdtemp(pattern);
    if (!storeRows(root / "var/lib/quirePad/core.db", stored, sameKeyRow))
      state.SkipWithError("could not store the rows");
    const auto launched = std::chrono::steady_clock::now();
    qp::testing::ServerProcess server({}, root);
    const std::uint16_t port = server.waitForPort(std::chrono::seconds(60));
    if (port == 0) state.SkipWithError("the server did not start");
    startMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - launched)
                  .count();
    auto agent = qp::testing::RawConnection::connectTo(port);
    const auto before = server.cpuTime();
    state.ResumeTiming();
    for (int r = 0; r < kUploads; ++r) {
      // The same key as every stored row; another document name each.
      const auto sent = std::chrono::steady_clock::now();
      agent.send("put_job " + qp::sync::encodeJobRecord(sameKeyRow(stored + r)) + "\n");
      if (agent.readLines(1, std::chrono::seconds(30)) != "Okay\n") {
        state.SkipWithError("an upload failed");
        break;
      }
      roundTrips.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
              .count());
    }
    state.PauseTiming();
    serverCpu += server.cpuTime() - before;
    serverPeak = std::max(serverPeak, server.peakResidentMiB());
    agent.close();
    server.stop(SIGTERM);
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
  state.counters["upload_ms_median"] = median(roundTrips);
  state.counters["upload_ms_max"] = *std::max_element(roundTrips.begin(), roundTrips.end());
  state.counters["server_cpu_us_per_op"] =
      double(serverCpu.count()) / (double(kUploads) * double(state.iterations()));
  state.counters["server_start_ms"] = startMs;
  state.counters["server_peak_rss_MiB"] = serverPeak;
  peak.report(state);
}
// Rows of another key: the same uploads as any agent makes, for the baseline.
BENCHMARK(BM_ServerUploadSameKey)
    ->Arg(0)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// One agent session as the client runs it: the change time, one upload, "BYE". Its length, or
// nothing when the server closed it first.
std::optional<double> agentSession(std::uint16_t port, const char* from, int row) {
  const auto start = std::chrono::steady_clock::now();
  auto agent = qp::testing::RawConnection::connectTo(port, from);
  if (!agent.send("get_ids_timestamp\n") || !agent.readLines(1, std::chrono::seconds(5)))
    return std::nullopt;
  agent.send("put_job " + qp::sync::encodeJobRecord(rowOf(99, row)) + "\n");
  if (agent.readLines(1, std::chrono::seconds(5)) != "Okay\n") return std::nullopt;
  agent.send("BYE\n");
  if (!agent.waitClosed(std::chrono::seconds(5))) return std::nullopt;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// New agents, one every 100 ms, while `range(0)` sessions are held from `range(1)` addresses (0:
// the agents' own address), each sending a line every `range(2)` ms (0: silent) and made again as
// soon as the server closes it.
void BM_NewAgentSessionWhileHeld(benchmark::State& state) {
  constexpr int kAgents = 20;
  const auto held = static_cast<std::size_t>(state.range(0));
  const auto hosts = static_cast<std::size_t>(state.range(1));
  const auto trickle = state.range(2);
  if (!qp::testing::raiseOwnDescriptorLimit(held + 64)) {
    state.SkipWithError("too few descriptors");
    return;
  }
  qp::bench::PeakMemory peak;
  double serverPeak = 0;
  std::vector<double> sessions;
  int refused = 0;
  std::chrono::microseconds serverCpu{0};
  for (auto _ : state) {
    state.PauseTiming();
    qp::testing::ServerProcess server;
    const std::uint16_t port = server.waitForPort();
    if (port == 0) state.SkipWithError("the server did not start");
    qp::testing::HeldSessions::Options options;
    options.count = held;
    options.hosts = hosts ? qp::testing::HeldSessions::spreadHosts(hosts)
                          : std::vector<std::string>{"127.0.0.1"};
    if (trickle) options.trickle = std::chrono::milliseconds(trickle);
    qp::testing::HeldSessions holders(port, options);
    qp::testing::eventually([&] { return holders.open() >= held; });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto before = server.cpuTime();
    state.ResumeTiming();
    for (int a = 0; a < kAgents; ++a) {
      if (const auto length = agentSession(port, "127.0.0.1", a))
        sessions.push_back(*length);
      else
        ++refused;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    state.PauseTiming();
    serverCpu += server.cpuTime() - before;
    serverPeak = std::max(serverPeak, server.peakResidentMiB());
    state.counters["held_open"] = double(holders.open());
    server.stop(SIGKILL);
    state.ResumeTiming();
  }
  state.counters["session_ms_median"] = median(sessions);
  state.counters["session_ms_max"] =
      sessions.empty() ? 0 : *std::max_element(sessions.begin(), sessions.end());
  state.counters["refused"] = refused;
  state.counters["server_cpu_us_per_op"] =
      double(serverCpu.count()) / (double(kAgents) * double(state.iterations()));
  state.counters["server_peak_rss_MiB"] = serverPeak;
  peak.report(state);
}
BENCHMARK(BM_NewAgentSessionWhileHeld)
    ->ArgNames({"held", "hosts", "trickle_ms"})
    ->Args({0, 1, 0})
    ->Args({1000, 40, 0})
    ->Args({1024, 32, 2000})
    ->Args({32, 0, 2000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// `range(0)` sessions from 32 addresses, each sending all but the end of a line of 1,048,000
// bytes: the server's peak resident memory, and whether a new agent is served meanwhile.
void BM_UnfinishedLines(benchmark::State& state) {
  const auto held = static_cast<std::size_t>(state.range(0));
  if (!qp::testing::raiseOwnDescriptorLimit(held + 64)) {
    state.SkipWithError("too few descriptors");
    return;
  }
  qp::bench::PeakMemory peak;
  double serverBefore = 0, serverPeak = 0, serverAfter = 0, agentMs = -1;
  for (auto _ : state) {
    state.PauseTiming();
    qp::testing::ServerProcess server;
    const std::uint16_t port = server.waitForPort();
    if (port == 0) state.SkipWithError("the server did not start");
    agentSession(port, "127.0.0.1", 0);  // threads and buffers made on first use are there
    serverBefore = server.residentMiB();
    state.ResumeTiming();
    {
      qp::testing::HeldSessions::Options options;
      options.count = held;
      options.hosts = qp::testing::HeldSessions::spreadHosts(32);
      options.opening = std::string(1'048'000, 'x');
      qp::testing::HeldSessions holders(port, options);
      qp::testing::eventually([&] { return holders.opened() >= held; }, std::chrono::seconds(3));
      std::this_thread::sleep_for(std::chrono::seconds(1));
      agentMs = agentSession(port, "127.0.0.1", 1).value_or(-1);
      serverPeak = server.peakResidentMiB();
      state.counters["lines_sent_whole"] = double(holders.opened());
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    serverAfter = server.residentMiB();
    state.PauseTiming();
    server.stop(SIGKILL);
    state.ResumeTiming();
  }
  state.counters["server_rss_before_MiB"] = serverBefore;
  state.counters["server_peak_rss_MiB"] = serverPeak;
  state.counters["server_rss_after_MiB"] = serverAfter;
  state.counters["agent_session_ms"] = agentMs;  // -1: not served
  peak.report(state);
}
BENCHMARK(BM_UnfinishedLines)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A database of `range(0)` rows from before fingerprints, each row another document: the first
// start, which takes a fingerprint of every row, beside the next start over the same file.
void BM_ServerStartOverOldRows(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  qp::bench::PeakMemory peak;
  double firstMs = 0, nextMs = 0, serverPeak = 0;
  const auto startMs = [&](const std::filesystem::path& root) {
    const auto launched = std::chrono::steady_clock::now();
    qp::testing::ServerProcess server({}, root);
    if (server.waitForPort(std::chrono::seconds(300)) == 0) return -1.0;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - launched)
            .count();
    serverPeak = std::max(serverPeak, server.peakResidentMiB());
    server.stop(SIGTERM);
    return ms;
  };
  for (auto _ : state) {
    state.PauseTiming();
    char pattern[] = "/tmp/qp-old-rows.XXXXXX";
    const std::filesystem::path root = ::mkdtemp(pattern);
    const std::filesystem::path database = root / "var/lib/quirePad/core.db";
    std::filesystem::create_directories(database.parent_path());
    {
      qp::db::Connection db(database);
      qp::db::createTablesIfMissing(db.handle());
      qp::db::Statement fill(
          db,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) INSERT "
          "INTO job (cups_job_id, page_count, job_time_stamp, document_name, login_name, "
          "host_name, billing_id) SELECT i % 5000, 1 + i % 20, '2015-03-01 09:00:00 +0000', "
          "'document ' || i, 'user' || (i % 300), 'host' || (i % 100), 'project,42' FROM n;");
      fill.bindInt(1, rows);
      if (!fill.run()) state.SkipWithError("could not store the rows");
    }
    state.ResumeTiming();
    firstMs = startMs(root);
    state.PauseTiming();
    nextMs = startMs(root);
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
  state.counters["first_start_ms"] = firstMs;  // -1: not listening within 300 s
  state.counters["next_start_ms"] = nextMs;
  state.counters["server_peak_rss_MiB"] = serverPeak;
  peak.report(state);
}
BENCHMARK(BM_ServerStartOverOldRows)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
