// QuernSocket against plain blocking sockets on the same kind of pair: bulk throughput with
// 64 KiB writes (Unix-domain and TCP loopback) and line round trips. Beside the speed, each reports
// its peak memory, the CPU time of the whole process per operation (a 64 KiB chunk, a round trip)
// and the CPU it uses in the second of idling after the run, with the sockets still open.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "dispatch/queue.h"
#include "socket/quern_socket.h"
#include "testing/cpu_usage.h"
#include "testing/peak_memory.h"

namespace {

using quern::Bytes;
using quern::QuernSocket;
using quern::QuernSocketDelegate;
using quern::QuernSocketPtr;
using Op = QuernSocketDelegate::Op;

// The writers send whole chunks, so kBulkBytes must stay a multiple of kChunk: 256 MiB / 64 KiB =
// 4096 chunks. With a remainder the last chunk would overshoot the target and its surplus would
// count towards the next run.
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kBulkBytes = 256 * 1024 * 1024;
constexpr std::int64_t kChunksPerRun = kBulkBytes / kChunk;
constexpr int kRoundTrips = 2000;
// The newline at the end is what both echo sides and both pinging sides read up to; without it a
// round trip would never finish.
const std::string kLine = "jobStatus 1234 printer-name-of-some-length\n";

// The values double as the benchmarks' "tcp" argument, from which range(0) is cast back.
enum Kind { kUnix = 0, kTcp = 1 };

// The process ID keeps two benchmark processes running at once from sharing a socket file.
std::string socketPath() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("quern-bench-" + std::to_string(::getpid())))
          .string();
  return path;
}

// A connected pair of plain blocking descriptors of `kind`.
std::pair<int, int> plainPair(Kind kind) {
  const int family = kind == kUnix ? AF_UNIX : AF_INET;
  int listener = ::socket(family, SOCK_STREAM, 0);
  sockaddr_storage address{};
  socklen_t size;
  if (kind == kUnix) {
    // An earlier plain pair leaves its socket file behind, and bind refuses a path that exists, so
    // the path is unlinked before it is bound.
    auto* un = reinterpret_cast<sockaddr_un*>(&address);
    un->sun_family = AF_UNIX;
    ::unlink(socketPath().c_str());
    std::snprintf(un->sun_path, sizeof un->sun_path, "%s", socketPath().c_str());
    size = sizeof(sockaddr_un);
  } else {
    // The port stays zero, so the kernel picks a free one; getsockname below reads it back into
    // the address that the client connects to.
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof(sockaddr_in);
  }
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  // One thread can connect first and accept afterwards, because the kernel completes the
  // connection in the listener's backlog.
  int client = ::socket(family, SOCK_STREAM, 0);
  ::connect(client, reinterpret_cast<sockaddr*>(&address), size);
  int server = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  // Nagle's algorithm could hold a short line back until earlier bytes are acknowledged, and the
  // round trips would then time that wait.
  if (kind == kTcp) {
    int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return {client, server};
}

// A stream socket may take only part of a write, so this goes on from where the last one stopped.
// A failure aborts the process rather than giving a figure for less work.
void writeAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w <= 0) std::abort();
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Counts what arrives and answers as told; the benchmark thread waits for `done`.
class BenchDelegate : public QuernSocketDelegate {
 public:
  // In the bulk runs the client is a Pinger that is never given a read, so its role has no effect
  // there.
  enum class Role { BulkReader, Echo, Pinger };
  explicit BenchDelegate(Role role)
      : QuernSocketDelegate({Op::DidAcceptNewSocket, Op::NewSocketQueueForConnection,
                             Op::DidConnectToHost, Op::DidReadData}),
        role_(role) {}

  // With a shared queue the children work on the listener's queue, which is also the delegate
  // queue: callbacks then run without a hand-over between threads.
  dispatch::QueuePtr childQueue;
  // Null unless QuernPair chose a shared queue. It is set before the listener is made, so it is
  // read here without the lock.
  dispatch::QueuePtr newSocketQueueForConnectionFromAddress(const Bytes&,
                                                            const QuernSocketPtr&) override {
    return childQueue;
  }

  void didAcceptNewSocket(const QuernSocketPtr&, const QuernSocketPtr& child) override {
    std::lock_guard lock(mutex_);
    accepted_ = child;
    cv_.notify_all();
  }
  // QuernPair waits for this on Unix-domain pairs as well as on TCP.
  void didConnectToHost(const QuernSocketPtr&, const std::string&, std::uint16_t) override {
    std::lock_guard lock(mutex_);
    connected_ = true;
    cv_.notify_all();
  }
  // received_ and trips_ change here without the lock. That relies on reset being called only
  // between runs, when no bytes are under way.
  void didReadData(const QuernSocketPtr& sock, Bytes data, std::int64_t) override {
    switch (role_) {
      case Role::BulkReader:
        // Reads of what is available, a few always queued, as a bulk consumer would.
        sock->readDataWithTimeout(-1, 0);
        received_ += data.size();
        // A run sends exactly target_ bytes, so reaching it also means that nothing is left over
        // for the next run.
        if (received_ >= target_) signal();
        break;
      case Role::Echo:
        // The data still ends in its newline, as a read to a terminator takes the terminator too,
        // so the echo completes the client's own read.
        sock->writeData(std::move(data), -1, 0);
        sock->readDataToData(QuernSocket::LFData(), -1, 0);
        break;
      case Role::Pinger:
        // The benchmark sends the first line and replies 1 to 1999 each send another, which makes
        // 2000. The last reply queues neither a write nor a read, so the next run starts with
        // nothing pending.
        if (++trips_ < kRoundTrips) {
          sock->writeData(line_, -1, 0);
          sock->readDataToData(QuernSocket::LFData(), -1, 0);
        } else {
          signal();
        }
        break;
    }
  }

  // The condition is checked before sleeping, so a callback that came before this call is not
  // missed. The other two waits work the same way.
  QuernSocketPtr waitAccepted() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return accepted_ != nullptr; });
    return accepted_;
  }
  void waitConnected() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return connected_; });
  }
  // Must come before the first write of a run: called later, it could wipe out a done_ already
  // signalled and leave waitDone waiting for ever. A Pinger counts trips, so its target is passed
  // as 0.
  void reset(std::size_t target) {
    std::lock_guard lock(mutex_);
    received_ = 0;
    trips_ = 0;
    target_ = target;
    done_ = false;
  }
  void waitDone() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  // Takes the lock itself, so a caller must not hold mutex_, which is not recursive.
  void signal() {
    std::lock_guard lock(mutex_);
    done_ = true;
    cv_.notify_all();
  }

  Role role_;
  std::mutex mutex_;
  std::condition_variable cv_;
  QuernSocketPtr accepted_;
  bool connected_ = false;
  bool done_ = false;
  std::size_t received_ = 0;
  std::size_t target_ = 0;
  int trips_ = 0;
  // Built once, so that the trips do not each pay for building the line.
  std::shared_ptr<const Bytes> line_ = std::make_shared<const Bytes>(kLine.begin(), kLine.end());
};

// A listener, a client connected to it and the child it became.
struct QuernPair {
  std::shared_ptr<BenchDelegate> serverDelegate, clientDelegate;
  QuernSocketPtr listener, client, server;

  QuernPair(Kind kind, bool sharedQueue, BenchDelegate::Role serverRole,
            BenchDelegate::Role clientRole) {
    serverDelegate = std::make_shared<BenchDelegate>(serverRole);
    clientDelegate = std::make_shared<BenchDelegate>(clientRole);
    auto serverQueue = dispatch::makeSerialQueue("server");
    auto clientQueue = dispatch::makeSerialQueue("client");
    // The queue must be in place before the listener accepts, since the delegate is asked for it
    // as a connection comes in.
    if (sharedQueue) serverDelegate->childQueue = serverQueue;
    listener = QuernSocket::make(serverDelegate, serverQueue, sharedQueue ? serverQueue : nullptr);
    client = QuernSocket::make(clientDelegate, clientQueue, sharedQueue ? clientQueue : nullptr);
    if (kind == kUnix) {
      listener->acceptOnPath(socketPath());
      client->connectToPath(socketPath());
    } else {
      listener->acceptOnInterface("127.0.0.1", 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      // The listener was given port 0, so the port to connect to is the one it actually got.
      address.sin_port = htons(listener->localPort());
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const auto* raw = reinterpret_cast<const std::uint8_t*>(&address);
      client->connectToAddress(Bytes(raw, raw + sizeof address));
    }
    // The two callbacks run on different queues and may come in either order, so both are awaited
    // before either end is used.
    server = serverDelegate->waitAccepted();
    clientDelegate->waitConnected();
    // The same option as plainPair sets, so that the two round-trip figures compare like with
    // like.
    if (kind == kTcp) {
      for (const QuernSocketPtr& s : {client, server}) {
        // The block refers to s by reference, so this relies on performBlock returning only after
        // the block has run.
        s->performBlock([&] {
          int on = 1;
          ::setsockopt(s->socketFD(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        });
      }
    }
  }
  ~QuernPair() {
    // The sockets are parted from their delegates before the members go, while reads may still be
    // queued on them.
    for (const QuernSocketPtr& s : {client, server, listener}) s->synchronouslySetDelegate({});
  }
};

void BM_BulkQuern(benchmark::State& state) {
  qp::bench::PeakMemory peak;
  QuernPair pair(static_cast<Kind>(state.range(0)), state.range(1) != 0,
                 BenchDelegate::Role::BulkReader, BenchDelegate::Role::Pinger);
  auto chunk = std::make_shared<const Bytes>(kChunk, std::uint8_t{'b'});
  // Each completed read queues another, so these four keep the reader supplied through all runs.
  for (int i = 0; i < 4; ++i) pair.server->readDataWithTimeout(-1, 0);
  // Started once the pair is connected, which keeps the set-up out of the CPU time per operation.
  qp::bench::CpuUsage cpu;
  for (auto _ : state) {
    pair.serverDelegate->reset(kBulkBytes);
    // The writes are queued without waiting in between, up to 4096 at once, all naming the one
    // chunk instead of 256 MiB of separate buffers.
    for (std::size_t sent = 0; sent < kBulkBytes; sent += kChunk)
      pair.client->writeData(chunk, -1, 0);
    pair.serverDelegate->waitDone();
  }
  cpu.report(state, state.iterations() * kChunksPerRun);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkBytes));
  peak.report(state);
}

void BM_BulkPlain(benchmark::State& state) {
  qp::bench::PeakMemory peak;
  auto [client, server] = plainPair(static_cast<Kind>(state.range(0)));
  std::vector<char> out(kChunk, 'b'), in(kChunk);
  qp::bench::CpuUsage cpu;
  for (auto _ : state) {
    // Writing needs a thread of its own: with nobody reading, a blocking write stalls as soon as
    // the socket buffers are full.
    std::thread writer([&, fd = client] {
      for (std::size_t sent = 0; sent < kBulkBytes; sent += kChunk)
        writeAll(fd, out.data(), kChunk);
    });
    std::size_t got = 0;
    while (got < kBulkBytes) {
      ssize_t r = ::read(server, in.data(), in.size());
      if (r <= 0) std::abort();
      got += static_cast<std::size_t>(r);
    }
    writer.join();
  }
  // Reported before the closes, because the idle second is measured with the sockets open.
  cpu.report(state, state.iterations() * kChunksPerRun);
  ::close(client);
  ::close(server);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBulkBytes));
  peak.report(state);
}

void BM_RoundTripQuern(benchmark::State& state) {
  qp::bench::PeakMemory peak;
  QuernPair pair(static_cast<Kind>(state.range(0)), state.range(1) != 0, BenchDelegate::Role::Echo,
                 BenchDelegate::Role::Pinger);
  // Only the first read is queued here; the Echo role queues the next after each line.
  pair.server->readDataToData(QuernSocket::LFData(), -1, 0);
  qp::bench::CpuUsage cpu;
  for (auto _ : state) {
    pair.clientDelegate->reset(0);
    pair.client->writeData(Bytes(kLine.begin(), kLine.end()), -1, 0);
    pair.client->readDataToData(QuernSocket::LFData(), -1, 0);
    pair.clientDelegate->waitDone();
  }
  cpu.report(state, state.iterations() * kRoundTrips);
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
  peak.report(state);
}

void BM_RoundTripPlain(benchmark::State& state) {
  qp::bench::PeakMemory peak;
  auto [client, server] = plainPair(static_cast<Kind>(state.range(0)));
  // The echo side reads a line byte run at a time, as a plain line server would with a buffer.
  std::thread echo([fd = server] {
    std::string pending;
    char buffer[4096];
    for (;;) {
      ssize_t r = ::read(fd, buffer, sizeof buffer);
      if (r <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(r));
      std::size_t end;
      // One read may bring several lines or part of one: "ab\ncd" sends back "ab\n" and keeps "cd"
      // until its newline comes.
      while ((end = pending.find('\n')) != std::string::npos) {
        writeAll(fd, pending.data(), end + 1);
        pending.erase(0, end + 1);
      }
    }
  });
  std::string pending;
  char buffer[4096];
  qp::bench::CpuUsage cpu;
  for (auto _ : state) {
    for (int i = 0; i < kRoundTrips; ++i) {
      writeAll(client, kLine.data(), kLine.size());
      while (pending.find('\n') == std::string::npos) {
        ssize_t r = ::read(client, buffer, sizeof buffer);
        if (r <= 0) std::abort();
        pending.append(buffer, static_cast<std::size_t>(r));
      }
      pending.erase(0, pending.find('\n') + 1);
    }
  }
  cpu.report(state, state.iterations() * kRoundTrips);
  ::shutdown(client, SHUT_RDWR);
  // The shutdown ends the echo thread's blocking read, which lets it return. It must be joined
  // before its descriptor is closed.
  echo.join();
  ::close(client);
  ::close(server);
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
  peak.report(state);
}

void plainKinds(benchmark::internal::Benchmark* b) {
  // Much of the work happens on other threads, so rates are taken from wall-clock time, not from
  // the CPU time of the benchmark thread.
  b->ArgName("tcp")->Arg(kUnix)->Arg(kTcp)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void quernKinds(benchmark::internal::Benchmark* b) {
  // The order of the names is that of range(0) and range(1); the product gives four runs for each
  // benchmark.
  b->ArgNames({"tcp", "shared_queue"})
      ->ArgsProduct({{kUnix, kTcp}, {0, 1}})
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_BulkPlain)->Apply(plainKinds);
BENCHMARK(BM_BulkQuern)->Apply(quernKinds);
BENCHMARK(BM_RoundTripPlain)->Apply(plainKinds);
BENCHMARK(BM_RoundTripQuern)->Apply(quernKinds);

}  // namespace

BENCHMARK_MAIN();
