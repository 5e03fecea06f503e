// Round trips through the agent's filter socket: an "addJob" with its archive followed by a
// "jobStatus" query (a standing batch applies, so no dialog opens), with 1 and 50 filter
// connections at once, beside the baseline of the socket library alone echoing a line. Each
// reports its peak memory, its CPU time per round trip (the whole process: the clients' threads
// as well as the listener's, for the baseline alike) and the CPU used in the second after it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent/app/tests/agent_fixture.h"
#include "agent/app/tests/filter_client.h"
#include "socket/quern_socket.h"
#include "testing/cpu_usage.h"
#include "testing/peak_memory.h"

namespace {

using namespace qp::agent::testing;

// The baseline: a listener on the same kind of socket that echoes each line it reads.
class LineEcho final : public quern::QuernSocketDelegate,
                       public std::enable_shared_from_this<LineEcho> {
 public:
  LineEcho() : QuernSocketDelegate({Op::DidAcceptNewSocket, Op::DidReadData, Op::DidDisconnect}) {}
  void start(const std::string& path) {
    listener_ = quern::QuernSocket::make(weak_from_this(), queue_);
    listener_->acceptOnPath(path);
  }
  void stop() {
    listener_->disconnect();
    std::lock_guard lock(mutex_);
    for (auto& c : connections_) c->disconnect();
  }
  std::size_t connections() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  void didAcceptNewSocket(const quern::QuernSocketPtr&, const quern::QuernSocketPtr& s) override {
    {
      std::lock_guard lock(mutex_);
      connections_.push_back(s);
    }
    s->readDataToData(quern::QuernSocket::CRLFData(), 15, 0);
  }
  void didReadData(const quern::QuernSocketPtr& s, quern::Bytes data, std::int64_t) override {
    s->writeData(std::move(data), -1, 7);
    s->readDataToData(quern::QuernSocket::CRLFData(), 15, 0);
  }
  void socketDidDisconnect(const quern::QuernSocketPtr& s,
                           const std::optional<quern::QuernSocketError>&) override {
    std::lock_guard lock(mutex_);
    std::erase(connections_, s);
  }

 private:
  dispatch::QueuePtr queue_ = dispatch::makeSerialQueue("socketQueue");
  quern::QuernSocketPtr listener_;
  std::mutex mutex_;
  std::vector<quern::QuernSocketPtr> connections_;
};

std::shared_ptr<LineEcho> echo;
std::string echoPath;
std::unique_ptr<AgentUnderTest> agent;
std::atomic<std::int64_t> nextJobId{1};
qp::bench::PeakMemory* peak = nullptr;
qp::bench::CpuUsage* cpu = nullptr;

// On the first thread: the peak memory counts from before `setUp`, the CPU time from after it, so
// that making a database or a listener is not counted as round trips.
void startFigures(const std::function<void()>& setUp) {
  peak = new qp::bench::PeakMemory;
  setUp();
  cpu = new qp::bench::CpuUsage;
}

// On the first thread, once every thread has left the loop and before the tear-down. The idle
// second starts once the listener has seen every client go (`connections` reaches 0), so that it
// is that of a listener with nothing to do; the closes count among the round trips' CPU time.
void reportFigures(benchmark::State& state, const std::function<std::size_t()>& connections) {
  eventually([&] { return connections() == 0; });
  peak->report(state);
  cpu->report(state, static_cast<std::int64_t>(state.iterations()) * state.threads());
  delete peak;
  delete cpu;
}

void BM_PlainLineRoundTrip(benchmark::State& state) {
  if (state.thread_index() == 0) {
    startFigures([] {
      echoPath = (std::filesystem::temp_directory_path() / "qp-bench-echo.sock").string();
      echo = std::make_shared<LineEcho>();
      echo->start(echoPath);
    });
  }
  FilterClient* client = nullptr;
  for (auto _ : state) {
    // Connected in the loop's first pass: the listener is up once every thread is in the loop.
    if (!client) client = new FilterClient(echoPath);
    client->sendLine("jobStatus 42 Office");
    if (!client->readLine()) state.SkipWithError("no echo");
  }
  delete client;
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    reportFigures(state, [] { return echo->connections(); });
    echo->stop();
    echo.reset();
  }
}

// Job archives are made once and get each job's id patched in: the id is written as a four-byte
// integer (marker 0x12) whose placeholder value is found once.
constexpr std::int64_t kPlaceholderId = 0x12345678;

struct JobTemplate {
  std::vector<std::uint8_t> archive = jobArchive(kPlaceholderId, "Office");
  std::size_t idAt = find();
  std::size_t find() const {
    const std::uint8_t pattern[] = {0x12, 0x12, 0x34, 0x56, 0x78};
    auto it = std::search(archive.begin(), archive.end(), std::begin(pattern), std::end(pattern));
    return static_cast<std::size_t>(it - archive.begin()) + 1;
  }
};

// Each pass sends a new job and at once asks for its status on the same connection. The path is
// asked for in the first pass: only then has the first thread's set-up surely finished.
void jobRoundTrips(benchmark::State& state, const std::function<std::string()>& socketPath) {
  const JobTemplate job;
  std::string request = "addJob " + std::to_string(job.archive.size()) + "\r\n";
  const std::size_t idAt = request.size() + job.idAt;
  request.append(job.archive.begin(), job.archive.end());
  const std::size_t lineAt = request.size();
  FilterClient* client = nullptr;
  for (auto _ : state) {
    if (!client) client = new FilterClient(socketPath());
    const std::int64_t id = 0x10000000 + nextJobId++;
    for (int b = 0; b < 4; ++b) request[idAt + b] = static_cast<char>(id >> (24 - 8 * b));
    request.resize(lineAt);
    request += "jobStatus " + std::to_string(id) + " Office\r\n";
    client->send(request);
    if (client->readLine() != "1\r\n") state.SkipWithError("unexpected status reply");
  }
  delete client;
  state.SetItemsProcessed(state.iterations());
}

void BM_AddJobAndStatusRoundTrip(benchmark::State& state) {
  if (state.thread_index() == 0) {
    startFigures([] {
      // Every job sent stays authorised in the table: its bound would refuse the later ones.
      agent = std::make_unique<AgentUnderTest>(
          qp::filter::FilterServer::Options{},
          qp::agent::JobTableLimits{.jobs = std::numeric_limits<std::size_t>::max()});
      agent->setPreference("batch", qp::PreferenceValue::Array{qp::PreferenceValue::Dictionary{
                                        {"scope", "Global"}, {"id", "ACME-1"}}});
      agent->listen();
    });
  }
  jobRoundTrips(state, [] { return agent->socketPath(); });
  if (state.thread_index() == 0) {
    reportFigures(state, [] { return agent->server().connectionCount(); });
    agent.reset();
  }
}

// The protocol layer alone: the same listener and main-queue hand-offs, with a job table that
// only remembers each job, to tell the protocol's share from the job road's.
class TableJobs final : public qp::filter::FilterJobs {
 public:
  void addJob(const qp::archive::Dictionary& root, const std::string& device) override {
    const auto& job = *root.at("jobDict").asDictionary();
    if (const auto* id = job.at("cups_job_id").asInteger())
      table_.insert(std::to_string(*id) + device);
  }
  std::int32_t jobStatus(std::int32_t jobId, const std::string& device) override {
    return table_.count(std::to_string(jobId) + device) ? 1 : -1;
  }
  void printedJob(std::int32_t, const std::string&) override {}

 private:
  std::unordered_set<std::string> table_;
};

struct ProtocolOnly {
  MainQueueThread main;
  TableJobs jobs;
  ::qp::testing::RecordingLog log;
  std::shared_ptr<qp::filter::FilterServer> server =
      qp::filter::FilterServer::make(jobs, dispatch::mainQueue(), log);
  std::string path = (std::filesystem::temp_directory_path() / "qp-bench-filter.sock").string();
  ProtocolOnly() { server->listen(path); }
  ~ProtocolOnly() { server->close(); }
};
std::unique_ptr<ProtocolOnly> protocolOnly;

void BM_AddJobAndStatusRoundTripWithoutJobRoad(benchmark::State& state) {
  if (state.thread_index() == 0) {
    startFigures([] { protocolOnly = std::make_unique<ProtocolOnly>(); });
  }
  jobRoundTrips(state, [] { return protocolOnly->path; });
  if (state.thread_index() == 0) {
    reportFigures(state, [] { return protocolOnly->server->connectionCount(); });
    protocolOnly.reset();
  }
}

}  // namespace

BENCHMARK(BM_PlainLineRoundTrip)->Threads(1)->Threads(50)->UseRealTime();
BENCHMARK(BM_AddJobAndStatusRoundTrip)->Threads(1)->Threads(50)->UseRealTime();
BENCHMARK(BM_AddJobAndStatusRoundTripWithoutJobRoad)->Threads(1)->Threads(50)->UseRealTime();

// The machine's speed drifts by tens of percent within minutes, so unless the command line says
// otherwise the baseline and the agent run in turns, nine times each, and their medians are
// reported.
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  const auto given = [&](std::string_view flag) {
    return std::any_of(args.begin() + 1, args.end(),
                       [&](const char* a) { return std::string_view(a).starts_with(flag); });
  };
  std::string repetitions = "--benchmark_repetitions=9";
  std::string interleaving = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  if (!given("--benchmark_repetitions")) {
    args.push_back(repetitions.data());
    if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleaving.data());
    if (!given("--benchmark_report_aggregates_only")) args.push_back(aggregates.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
