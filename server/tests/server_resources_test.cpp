// What the running server holds, whatever its peers do: no CPU at rest, bounded memory for a peer
// that never reads, and its descriptors back after running out of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "common/database/connection.h"
#include "common/descriptor_limit.h"
#include "server/tests/held_sessions.h"
#include "server/tests/server_process.h"
#include "testing/raw_connection.h"
#include "testing/recording_log.h"
#include "testing/sanitizer_build.h"

namespace qp::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kBanner = "quirePad Server\nProtocol: 1.01\n";

// A TCP socket connecting to the server on loopback; with `wait`, the connection is made or
// given up within it (-1), without, it is left to complete while the caller goes on. A
// `receiveBuffer` in bytes keeps what the kernel takes in for this side small, as a peer that
// means to hold the server's memory would.
// A peer of many connections spreads them over hosts, `host` naming one loopback address of its
// own each, so that the server's share of sessions per host does not refuse them.
int connectSocket(std::uint16_t port, std::optional<std::chrono::milliseconds> wait,
                  int receiveBuffer = 0, int host = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  if (host > 0) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 0x10000 + static_cast<std::uint32_t>(host));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  if (receiveBuffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (wait) {
    const timeval limit{wait->count() / 1000,
                        static_cast<suseconds_t>(wait->count() % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
      (wait || errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends `text` over and over and never reads a reply, until the server has taken nothing for a
// second; false when it still takes requests after `limit`.
bool sendUntilRefused(int fd, std::string_view text, std::chrono::seconds limit) {
  std::string chunk;
  while (chunk.size() < 64 * 1024) chunk += text;
  std::size_t offset = 0;
  auto taken = std::chrono::steady_clock::now();
  for (const auto end = taken + limit; std::chrono::steady_clock::now() < end;) {
    if (std::chrono::steady_clock::now() - taken > 1s) return true;
    pollfd writable{fd, POLLOUT, 0};
    if (::poll(&writable, 1, 50) <= 0) continue;
    const ssize_t sent =
        ::send(fd, chunk.data() + offset, chunk.size() - offset, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN) return false;
    if (sent > 0) {
      offset = (offset + static_cast<std::size_t>(sent)) % chunk.size();
      taken = std::chrono::steady_clock::now();
    }
  }
  return false;
}

// CPU time per second the server uses over `window`.
double idleMillisecondsPerSecond(const ServerProcess& server,
                                 std::chrono::milliseconds window = 2500ms) {
  const auto before = server.cpuTime();
  std::this_thread::sleep_for(window);
  return std::chrono::duration<double, std::milli>(server.cpuTime() - before).count() /
         std::chrono::duration<double>(window).count();
}

bool answersHelo(std::uint16_t port) {
  RawConnection connection(connectSocket(port, 1s));
  return connection.isOpen() && connection.send("helo\n") && connection.readLines(2, 2s) == kBanner;
}

// Stores 200,000 billing IDs of 15 characters; the "get_ids" reply they make.
std::string storeLongIdList(const std::filesystem::path& database) {
  db::Connection db(database);
  std::string reply;
  if (!db.exec("BEGIN;")) return reply;
  db::Statement insert(db, "INSERT INTO ids (txt) VALUES (?1);");
  for (int id = 0; id < 200'000; ++id) {
    const std::string text = "billing-" + std::to_string(1'000'000 + id);
    insert.bindText(1, text);
    if (!insert.run()) return {};
    insert.reset();
    (reply += reply.empty() ? "" : ",") += text;
  }
  return db.exec("COMMIT;") ? reply + "\n" : std::string();
}

// The reply to "get_ids" as an agent asks for it, after the change time.
std::optional<std::string> idListOf(std::uint16_t port) {
  RawConnection agent(connectSocket(port, 1s));
  if (!agent.isOpen() || !agent.send("get_ids_timestamp\nget_ids\n") || !agent.readLines(1, 10s))
    return std::nullopt;
  return agent.readLines(1, 30s);
}

class ServerResources : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = server_.waitForPort();
    ASSERT_NE(port_, 0) << server_.standardError();
    ASSERT_TRUE(answersHelo(port_));  // threads and buffers made on first use are there
  }

  ServerProcess server_;
  std::uint16_t port_ = 0;
};

TEST_F(ServerResources, UsesNoCpuAtRestAfterStartAndAfterWork) {
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(idleMillisecondsPerSecond(server_), 2.0);

  std::vector<std::thread> agents;
  for (int agent = 0; agent < 10; ++agent) {
    agents.emplace_back([this, agent] {
      RawConnection connection = RawConnection::connectTo(port_);
      connection.send("get_ids_timestamp\nget_ids\n");
      connection.readLines(2);
      for (int row = 0; row < 5; ++row) {
        connection.send("put_job cups_job_id=" + std::to_string(row) + ",host_name=host" +
                        std::to_string(agent) + "\n");
        connection.readLines(1, 30s);
      }
      connection.send("BYE\n");
      connection.waitClosed(5s);
    });
  }
  for (auto& agent : agents) agent.join();
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(idleMillisecondsPerSecond(server_), 2.0);
}

// Under a sanitizer the allocator holds freed memory back, so resident memory tells nothing there.
constexpr bool kMemoryComparable = QP_SANITIZED == 0;

// A peer that sends requests and never reads the replies: once its replies fill the connection,
// the server reads no more of its requests, so its memory stops growing.
TEST_F(ServerResources, APeerThatNeverReadsHoldsBoundedMemory) {
  const double before = server_.residentMiB();
  const int peer = connectSocket(port_, 1s);
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(sendUntilRefused(peer, "helo\n", 30s));
  if (kMemoryComparable) {
    EXPECT_LT(server_.peakResidentMiB() - before, 64.0);
  }
  ::close(peer);
  EXPECT_TRUE(answersHelo(port_));
}

// A long billing-ID list is written whole, but a peer that does not take it gets no other reply
// until it does: many such peers hold at most one list each, however often they ask.
TEST_F(ServerResources, PeersThatNeverReadALongIdListHoldOneListEach) {
  if (!kMemoryComparable) GTEST_SKIP() << "resident memory under a sanitizer";
  ASSERT_FALSE(storeLongIdList(server_.database()).empty());
  const double before = server_.residentMiB();
  std::vector<RawConnection> peers;
  std::string requests;
  for (int i = 0; i < 20; ++i) requests += "get_ids\n";
  for (int i = 0; i < 10; ++i) {
    peers.emplace_back(connectSocket(port_, 1s, 0, i / 16 + 1));
    ASSERT_TRUE(peers.back().send(requests));
  }
  // The lists are built one after another on the main queue; once the server has answered what
  // it reads, it rests.
  EXPECT_TRUE(eventually([&] { return idleMillisecondsPerSecond(server_, 500ms) < 5.0; }, 60s));
  // Ten lists of 3 MB queued twenty times over would be 600 MB.
  EXPECT_LT(server_.peakResidentMiB() - before, 160.0);
  peers.clear();
  EXPECT_TRUE(answersHelo(port_));
}

// Peers that ask for a long billing-ID list and never read it share one copy: the server grows by
// about one list, however many of them wait.
TEST_F(ServerResources, PeersThatNeverReadALongIdListShareOneCopyOfIt) {
  const std::string list = storeLongIdList(server_.database());
  ASSERT_FALSE(list.empty());
  // One list read whole first, so that building it counts in the baseline.
  ASSERT_EQ(idListOf(port_), list);
  const double before = server_.peakResidentMiB();

  constexpr int kPeers = 200;
  std::vector<RawConnection> peers;
  std::vector<pollfd> replies;
  for (int i = 0; i < kPeers; ++i) {
    const int fd = connectSocket(port_, 1s, 4096, i / 16 + 1);
    peers.emplace_back(fd);
    ASSERT_TRUE(peers.back().send("get_ids\n"));
    replies.push_back({fd, POLLIN, 0});
  }
  // Every peer has the start of its reply waiting, unread.
  EXPECT_TRUE(eventually([&] { return ::poll(replies.data(), replies.size(), 0) == kPeers; }, 60s));
  const double listMiB = static_cast<double>(list.size()) / (1 << 20);
  const double grown = server_.peakResidentMiB() - before;
  RecordProperty("peak_growth_mib", std::to_string(grown));
  if (kMemoryComparable) {
    EXPECT_LT(grown, 5 * listMiB) << kPeers << " peers, lists of " << listMiB << " MiB";
  }
  EXPECT_EQ(idListOf(port_), list);  // while they wait
}

// Peers that each send all but the end of a line of nearly a mebibyte: what the sessions hold
// stays within the server's budget (64 MiB), the sessions holding the most being closed past it,
// and agents are served meanwhile.
TEST_F(ServerResources, UnfinishedLinesHoldNoMoreThanTheBudget) {
  constexpr std::size_t kPeers = 160;
  const double before = server_.residentMiB();
  HeldSessions::Options options;
  options.count = kPeers;
  options.hosts = HeldSessions::spreadHosts(32);
  options.opening = std::string(1'048'000, 'x');
  options.reconnect = false;
  HeldSessions held(port_, options);
  // What the kernel takes in for both ends may hold a line whole: the server reads them all.
  EXPECT_TRUE(eventually([&] { return held.closedByServer() >= kPeers - 64; }, 60s))
      << held.closedByServer() << " closed";
  RecordProperty("peak_growth_mib", std::to_string(server_.peakResidentMiB() - before));
  if (kMemoryComparable) {
    EXPECT_LT(server_.peakResidentMiB() - before, 100.0);
  }
  EXPECT_TRUE(answersHelo(port_));
}

// Out of descriptors, the server refuses what it cannot take and serves again once connections
// close, with its descriptors back where they were.
TEST_F(ServerResources, OutlivesRunningOutOfDescriptors) {
  if (qp::testing::kTypeChecksNeedDescriptors)
    GTEST_SKIP() << "the type checks of the sanitizer build need descriptors of their own";
  RecordingLog log;
  raiseDescriptorLimit(log);  // this side holds 1,500 connections
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_cur < 2000) GTEST_SKIP() << "this process may open only " << own.rlim_cur;
  std::this_thread::sleep_for(300ms);  // the first connection's descriptor is closed
  const std::size_t before = server_.openDescriptors();
  const rlimit limit{1024, 1024};
  ASSERT_EQ(::prlimit(server_.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  std::vector<RawConnection> silent;
  for (int i = 0; i < 1500; ++i)
    silent.emplace_back(connectSocket(port_, std::nullopt, 0, i / 16 + 1));
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(server_.running()) << server_.standardError();
  silent.clear();

  EXPECT_TRUE(eventually([&] { return answersHelo(port_); }, 30s));
  RawConnection agent(connectSocket(port_, 1s));
  ASSERT_TRUE(agent.send("put_job page_count=1\n"));
  EXPECT_EQ(agent.readLines(), "Okay\n");
  agent.close();
  EXPECT_TRUE(eventually([&] { return server_.openDescriptors() <= before + 2; }, 30s))
      << server_.openDescriptors() << " descriptors open, " << before << " before";
}

}  // namespace
}  // namespace qp::testing
