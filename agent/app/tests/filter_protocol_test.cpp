// The filter protocol end to end: a client on the real Unix socket, the agent's listener and the
// real job road behind it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>

#include "agent/app/tests/agent_fixture.h"
#include "agent/app/tests/filter_client.h"
#include "agent/filter/filter_line.h"
#include "agent/filter/peer_policy.h"
#include "testing/heap_in_use.h"

namespace qp::agent::testing {
namespace {

using namespace std::chrono_literals;
using ::qp::testing::heapInUse;

// Seconds; the real agent waits 15. Long enough that a slow sanitizer build never misses it between
// two lines the test sends back to back.
constexpr double kShortTimeout = 1.0;

class FilterProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(agent.listen()); }
  std::unique_ptr<FilterClient> connect() {
    auto client = std::make_unique<FilterClient>(agent.socketPath());
    EXPECT_TRUE(client->connected());
    return client;
  }
  // Sends the job, then at once asks for its status on the same connection.
  std::optional<std::string> addJobAndAsk(FilterClient& c, const std::vector<std::uint8_t>& archive,
                                          const std::string& statusLine) {
    std::string bytes = addJobLine(archive);
    bytes.append(archive.begin(), archive.end());
    bytes += statusLine + "\r\n";
    c.send(bytes);
    return c.readLine();
  }

  AgentUnderTest agent{serverOptions([](auto& o) { o.lineTimeoutSeconds = kShortTimeout; })};
};

TEST_F(FilterProtocolTest, UnknownJobIsMinusOneAndTheConnectionReadsOn) {
  auto c = connect();
  c->sendLine("jobStatus 42 Office");
  EXPECT_EQ(c->readLine(), "-1\r\n");
  c->sendLine("jobStatus 43 Office");
  EXPECT_EQ(c->readLine(), "-1\r\n");
}

// An archive of exactly 512 bytes, sent with its status query in one write: the job is recorded
// before the status is read, so the reply is never -1.
TEST_F(FilterProtocolTest, JobSentWithItsStatusQueryIsAlwaysKnown) {
  std::vector<std::uint8_t> archive;
  for (std::size_t pad = 1; archive.size() != 512; ++pad) {
    archive = archive::testing::ArchiveWriter::job(
        {{"device_name", "Office"}, {"padding", std::string(pad, 'p')}}, {{"cups_job_id", 7}});
    ASSERT_LE(archive.size(), 512u);
  }
  auto c = connect();
  EXPECT_EQ(addJobAndAsk(*c, archive, "jobStatus 7 Office"), "0\r\n");  // the dialog waits
  EXPECT_EQ(agent.dialogs().opened, 1);
}

TEST_F(FilterProtocolTest, StatusFollowsTrackingAndBatches) {
  agent.setPreference("nonTrackedDevices", PreferenceValue::Array{"Plotter"});
  agent.setPreference("batch", PreferenceValue::Array{PreferenceValue::Dictionary{
                                   {"scope", "Global"}, {"id", "ACME-1"}}});
  auto c = connect();
  EXPECT_EQ(addJobAndAsk(*c, jobArchive(1, "Plotter"), "jobStatus 1 Plotter"), "1\r\n");
  EXPECT_EQ(addJobAndAsk(*c, jobArchive(2, "Office"), "jobStatus 2 Office"), "1\r\n");
  EXPECT_EQ(agent.dialogs().opened, 0);
}

// The printer name is whatever follows one character after the job id.
TEST_F(FilterProtocolTest, PrinterNameRules) {
  struct Case {
    std::int64_t jobId;
    std::string device;  // as the archive names it ("" for none)
    std::string line;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {10, "", "jobStatus 10", "0\r\n"},
      {11, "", "jobStatus 11 ", "0\r\n"},
      {12, "ffice", "jobStatus 12Office", "0\r\n"},
      {13, "ffice", "jobStatus 13 Office", "-1\r\n"},
      {14, "Lab Printer", "jobStatus 14 Lab Printer", "0\r\n"},
  };
  auto c = connect();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    EXPECT_EQ(addJobAndAsk(*c, jobArchive(k.jobId, k.device), k.line), k.reply);
  }
}

TEST_F(FilterProtocolTest, MalformedLinesLeaveTheConnectionOpenAndIdle) {
  const std::vector<std::string> lines = {
      "addJob 0",
      "addJob",
      "addJob none",
      "jobStatus Office",
      "hello 1 Office",
      "jobStatus 1 \xFF\xFE",
      "JOBSTATUS 1 Office",
  };
  std::vector<std::unique_ptr<FilterClient>> clients;
  for (const std::string& line : lines) {
    clients.push_back(connect());
    clients.back()->sendLine(line);
    clients.back()->sendLine("jobStatus 1 Office");  // never read: the connection is idle
  }
  // Past the line time-out: an idle connection is not waiting for a line, so it stays open.
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kShortTimeout * 2000)));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(clients[i]->silentAndOpen(std::chrono::milliseconds(50)));
  }
  EXPECT_EQ(agent.server().connectionCount(), lines.size());
}

TEST_F(FilterProtocolTest, RemoveJobClosesAndKeepsTheJob) {
  auto c = connect();
  ASSERT_EQ(addJobAndAsk(*c, jobArchive(5, "Office"), "jobStatus 5 Office"), "0\r\n");
  c->sendLine("removeJob 5 Office");
  EXPECT_TRUE(c->closedByPeer());
  EXPECT_EQ(agent.status(5, "Office"), 0);
}

TEST_F(FilterProtocolTest, PrintedJobClosesAndIsHandledOnTheMainQueue) {
  agent.setPreference("batch", PreferenceValue::Array{PreferenceValue::Dictionary{
                                   {"scope", "Global"}, {"id", "ACME-1"}}});
  auto c = connect();
  ASSERT_EQ(addJobAndAsk(*c, jobArchive(6, "Office"), "jobStatus 6 Office"), "1\r\n");
  c->sendLine("printedJob 6 Office");
  EXPECT_TRUE(c->closedByPeer());
  // Printed and tracked: the job now waits for the print system to finish it.
  EXPECT_TRUE(eventually([&] { return agent.status(6, "Office") == 3; }));
}

TEST_F(FilterProtocolTest, SilentConnectionIsClosedAfterTheLineTimeout) {
  auto c = connect();
  ASSERT_TRUE(eventually([&] { return agent.server().connectionCount() == 1; }));
  EXPECT_TRUE(c->closedByPeer(std::chrono::seconds(10)));
  EXPECT_TRUE(eventually([&] { return agent.server().connectionCount() == 0; }));
}

TEST_F(FilterProtocolTest, BadArchivesAreLoggedAndTheConnectionGoesOn) {
  archive::testing::ArchiveWriter w;
  const auto arrayRoot = w.finish(w.rawArray({w.text("x")}));
  const std::vector<std::vector<std::uint8_t>> bodies = {
      std::vector<std::uint8_t>(40, 0xAB),
      arrayRoot,
  };
  auto c = connect();
  for (const auto& body : bodies) {
    EXPECT_EQ(addJobAndAsk(*c, body, "jobStatus 1 Office"), "-1\r\n");
  }
  EXPECT_GT(agent.log().count("ERROR: bad job archive"), 0u);
}

// A peer that never ends its line is cut off once the line passes the agent's limit, instead of
// growing the agent's buffer without bound.
TEST_F(FilterProtocolTest, OverlongLineClosesTheConnection) {
  auto c = connect();
  c->send(std::string(filter::kMaxLineBytes + 100, 'x'));
  EXPECT_TRUE(c->closedByPeer());
}

TEST_F(FilterProtocolTest, CloseEndsEveryConnection) {
  std::vector<std::unique_ptr<FilterClient>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(connect());
  clients[1]->sendLine("hello");  // one of them idle
  ASSERT_TRUE(eventually([&] { return agent.server().connectionCount() == 3; }));
  agent.server().close();
  for (auto& c : clients) EXPECT_TRUE(c->closedByPeer());
  EXPECT_TRUE(eventually([&] { return agent.server().connectionCount() == 0; }));
  EXPECT_FALSE(FilterClient(agent.socketPath()).connected());
}

// A peer that asks and never reads: the agent stops reading it once its unwritten replies reach
// the bound, instead of queuing replies without end, and the connection holds little more than the
// bound meanwhile (each reply was a queued write of its own, 1.8 MB a connection); once the peer
// reads, every request is answered and the connection goes on.
TEST_F(FilterProtocolTest, APeerThatDoesNotReadIsNoLongerRead) {
  auto c = connect();
  ASSERT_TRUE(c->sendLine("jobStatus 41 Office"));
  ASSERT_EQ(c->readLine(), "-1\r\n");
  const std::string request = "jobStatus 42 Office\r\n";
  constexpr std::size_t kCap = 16 * 1024 * 1024;
  std::size_t heapBefore = 0;
  std::size_t held = 0;
  const std::size_t sent = c->floodWithoutReading(
      request, kCap, 500ms, [&] { held = heapInUse() - heapBefore; },
      [&] { heapBefore = heapInUse(); });
  ASSERT_LT(sent * request.size(), kCap) << "the agent read on without bound";
  RecordProperty("heap_held_by_a_non_reader_bytes", std::to_string(held));
  EXPECT_LT(held, 128u * 1024) << sent << " requests taken";
  for (std::size_t i = 0; i < sent; ++i) {
    const auto reply = c->readLine(10s);
    ASSERT_EQ(reply, "-1\r\n") << "reply " << i << " of " << sent;
  }
  c->sendLine("jobStatus 43 Office");
  EXPECT_EQ(c->readLine(), "-1\r\n");
}

// A line that announces more than the agent reads of a job closes the connection at once, rather
// than leaving the filter waiting for a reply that would never come; the refusals are logged once.
TEST_F(FilterProtocolTest, AJobLargerThanTheBoundClosesTheConnection) {
  for (const std::string line : {"addJob 65537", "addJob 1048576", "addJob 99999999999999999999"}) {
    SCOPED_TRACE(line);
    auto c = connect();
    c->sendLine(line);
    c->send("jobStatus 1 Office\r\n");
    EXPECT_TRUE(c->closedByPeer());
  }
  EXPECT_EQ(agent.log().count("ERROR: Refused a print job of more than 65536 bytes"), 1u);
}

// A job whose fields take the most a decoded archive may hold, in a few kilobytes that share one
// text between all of them.
std::vector<std::uint8_t> jobOfTheLargestDecodedSize(std::int64_t jobId) {
  archive::testing::ArchiveWriter w;
  const auto shared = w.text(std::string(120, 's'));
  std::vector<std::pair<archive::testing::ArchiveWriter::Uid, archive::testing::ArchiveWriter::Uid>>
      fields = {{w.text("cups_job_id"), w.integer(static_cast<std::uint64_t>(jobId))},
                {w.text("device_name"), w.text("Office")}};
  for (int i = 0; i < 124; ++i) fields.emplace_back(w.text("f" + std::to_string(i)), shared);
  return w.finish(w.dictionary({{w.text("jobDict"), w.dictionary(fields)}}));
}

// A line of the greatest length the agent reads: `line`, filled up after its number.
std::string longestLine(const std::string& line) {
  return line + " " + std::string(filter::kMaxLineBytes - line.size() - 3, 'x') + "\r\n";
}

// What a connection holds stays under 128 KiB whatever its peer sends, and the connection goes on
// afterwards: a body at the bound held back by its last byte (one of a megabyte was held so, 256
// MiB at the bound on connections), alone (read on the main queue) and beside another (read on a
// queue of its own); and jobs that decode to the most a job may hold, on lines of the greatest
// length, sent while the main queue is busy so that they wait for it (four waited, each as large).
TEST_F(FilterProtocolTest, WhatAConnectionHoldsStaysBoundedWhateverItsPeerSends) {
  constexpr std::size_t kBound = 128 * 1024;
  const std::string bodyAtTheBound = "addJob " + std::to_string(filter::kMaxJobBytes) + "\r\n" +
                                     std::string(filter::kMaxJobBytes - 1, 'z');
  std::unique_ptr<FilterClient> other;
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "a body at the bound beside another" : "a body at the bound alone");
    if (beside) {
      other = connect();
      other->sendLine("hello");  // open and idle
      ASSERT_TRUE(eventually([&] { return agent.server().connectionCount() == 1; }));
    }
    auto c = connect();
    const std::size_t before = heapInUse();
    ASSERT_TRUE(c->send(bodyAtTheBound));
    ASSERT_TRUE(c->allTaken());
    const std::size_t held = heapInUse() - before;
    RecordProperty(beside ? "heap_held_by_a_body_at_the_bound_beside"
                          : "heap_held_by_a_body_at_the_bound_alone",
                   std::to_string(held));
    EXPECT_LT(held, kBound);
    ASSERT_TRUE(c->send("z"));  // not an archive: logged, and the connection reads on
    EXPECT_EQ(addJobAndAsk(*c, jobArchive(50 + beside, "Office"),
                           "jobStatus " + std::to_string(50 + beside) + " Office"),
              "0\r\n");
  }

  SCOPED_TRACE("jobs of the largest decoded size while the main queue is busy");
  const auto big = jobOfTheLargestDecodedSize(60);
  std::string bigJob = longestLine("addJob " + std::to_string(big.size()));
  bigJob.append(big.begin(), big.end());
  auto c = connect();
  ASSERT_EQ(addJobAndAsk(*c, jobArchive(61, "Office"), "jobStatus 61 Office"), "0\r\n");
  std::promise<void> release;
  dispatch::mainQueue()->async([busy = release.get_future().share()] { busy.wait(); });
  std::size_t before = 0, held = 0;
  const std::size_t sent = c->floodWithoutReading(
      bigJob, 16 * 1024 * 1024, 500ms,
      [&] {
        held = heapInUse() - before;
        release.set_value();
      },
      [&] { before = heapInUse(); });
  ASSERT_LT(sent * bigJob.size(), 16u * 1024 * 1024) << "the agent read on without bound";
  RecordProperty("heap_held_by_jobs_waiting", std::to_string(held));
  EXPECT_LT(held, kBound);
  c->send(statusQuery(60));
  EXPECT_EQ(c->readLine(10s), "0\r\n");
}

// A peer holds a connection only for a bounded time, whatever it does: one read no more after a
// line the agent does not take, one that leaves a job's body unfinished, and one that leaves its
// replies unread (and so is read no more either) are each closed after the idle time-out.
TEST(FilterIdleTest, ConnectionsThatHoldAnUnfinishedRequestOrReadNothingAreClosed) {
  AgentUnderTest agent(serverOptions([](auto& o) { o.idleTimeoutSeconds = kShortTimeout; }));
  ASSERT_TRUE(agent.listen());
  FilterClient unknownLine(agent.socketPath());
  ASSERT_TRUE(unknownLine.sendLine("hello 1 Office"));
  FilterClient shortBody(agent.socketPath());
  ASSERT_TRUE(shortBody.send("addJob 100\r\n" + std::string(10, 'x')));
  FilterClient nonReader(agent.socketPath());
  const std::size_t sent =
      nonReader.floodWithoutReading("jobStatus 42 Office\r\n", 16 * 1024 * 1024, 500ms);
  EXPECT_TRUE(unknownLine.hungUp(10s));
  EXPECT_TRUE(shortBody.hungUp(10s));
  EXPECT_TRUE(nonReader.hungUp(10s)) << sent << " requests taken";
  EXPECT_TRUE(eventually([&] { return agent.server().connectionCount() == 0; }));
}

// A peer that sends its requests and then shuts down its sending side gets every reply it asked
// for, then the close: the agent writes what it owes before it closes. The main queue is held until
// the agent has read what the peer sent, so that the replies are all made after the end of the
// stream; alone, the connection is served on the main queue, beside another on a queue of its own.
TEST_F(FilterProtocolTest, APeerThatStopsSendingGetsItsRepliesThenTheClose) {
  // Replies made while one is being written wait for it, and go out after the end of the stream.
  std::string twentyQueries, twentyReplies;
  for (int id = 1; id <= 20; ++id) {
    twentyQueries += statusQuery(id);
    twentyReplies += "-1\r\n";
  }
  const struct {
    const char* what;
    std::function<std::string(int jobId)> request;
    std::string replies;
  } cases[] = {
      {"a job and its status query",
       [&](int jobId) { return addJobRequest(jobId) + statusQuery(jobId); }, "0\r\n"},
      {"twenty status queries", [&](int) { return twentyQueries; }, twentyReplies},
      {"a status query and part of a line", [](int) { return statusQuery(4) + "jobSta"; },
       "-1\r\n"},
      {"a status query and part of a job",
       [&](int jobId) { return statusQuery(5) + addJobRequest(jobId).substr(0, 40); }, "-1\r\n"},
  };
  int jobId = 100;
  for (bool beside : {false, true}) {
    std::unique_ptr<FilterClient> other;
    if (beside) {
      other = connect();
      other->sendLine("hello");  // open and idle
      ASSERT_TRUE(eventually([&] { return agent.server().connectionCount() == 1; }));
    }
    for (const auto& c : cases) {
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(::testing::Message()
                     << c.what << (beside ? " beside another" : " alone") << ", round " << round);
        std::promise<void> release;
        dispatch::mainQueue()->async([held = release.get_future().share()] { held.wait(); });
        auto client = connect();
        client->send(c.request(++jobId));
        client->stopSending();
        std::this_thread::sleep_for(20ms);
        release.set_value();
        std::string replies;
        while (auto line = client->readLine()) replies += *line;
        EXPECT_EQ(replies, c.replies);
        EXPECT_TRUE(client->closedByPeer());
      }
    }
  }
}

// A peer that asks more than the agent keeps replies for, stops sending and only then reads: the
// replies that waited for it and those to the requests still unread go out after the end of the
// stream, and then the close.
TEST_F(FilterProtocolTest, APeerThatStopsSendingAndOnlyThenReadsGetsEveryReply) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto client = connect();
    const std::size_t sent = client->floodWithoutReading(statusQuery(42), 16 * 1024 * 1024, 300ms);
    client->stopSending();
    std::size_t replies = 0;
    while (auto line = client->readLine()) {
      if (*line != "-1\r\n") break;
      ++replies;
    }
    EXPECT_EQ(replies, sent);
    EXPECT_TRUE(client->closedByPeer());
  }
}

// Peers that send a line the agent does not know and then go: the agent closes its side of each,
// whether or not a read is waiting on it, and keeps no descriptor of theirs.
TEST_F(FilterProtocolTest, PeersThatCloseWhileIdleLeaveNoDescriptor) {
  connect()->sendLine("hello");  // the first connection sets up what the socket layer keeps
  ASSERT_TRUE(eventually([&] { return agent.server().connectionCount() == 0; }));
  const std::size_t before = openDescriptors();
  for (int i = 0; i < 100; ++i) {
    auto c = connect();
    c->sendLine(i % 2 ? "hello 1 Office" : "addJob none");
  }
  EXPECT_TRUE(eventually([&] { return agent.server().connectionCount() == 0; }))
      << agent.server().connectionCount() << " connections left";
  EXPECT_TRUE(eventually([&] { return openDescriptors() <= before; }))
      << openDescriptors() << " descriptors, " << before << " before";
  RecordProperty("descriptors_before", std::to_string(before));
  RecordProperty("descriptors_after", std::to_string(openDescriptors()));
}

// Connections that stay open (after an unknown line they are never read again) are served up to a
// bound; one beyond it is closed unread, the refusals are logged once, and a place freed by a peer
// that leaves is taken by the next.
TEST(FilterConnectionBoundTest, ConnectionsBeyondTheBoundAreClosedUntilOneLeaves) {
  AgentUnderTest agent(serverOptions([](auto& o) {
    o.lineTimeoutSeconds = kShortTimeout;
    o.maxConnections = 3;
  }));
  ASSERT_TRUE(agent.listen());
  std::vector<std::unique_ptr<FilterClient>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<FilterClient>(agent.socketPath()));
    held.back()->sendLine("hello");  // read no more, open until the peer goes
  }
  ASSERT_TRUE(eventually([&] { return agent.server().connectionCount() == 3; }));
  for (int i = 0; i < 5; ++i) {
    FilterClient extra(agent.socketPath());
    extra.sendLine("jobStatus 42 Office");
    EXPECT_TRUE(extra.closedByPeer()) << "connection " << i << " beyond the bound";
  }
  EXPECT_EQ(agent.server().connectionCount(), 3u);
  EXPECT_EQ(agent.log().count("Refused a filter connection: 3 connections are open already"), 1u);

  held.pop_back();
  ASSERT_TRUE(eventually([&] { return agent.server().connectionCount() == 2; }));
  FilterClient next(agent.socketPath());
  next.sendLine("jobStatus 42 Office");
  EXPECT_EQ(next.readLine(), "-1\r\n");
}

// A peer under another user id, in a child process: what it got back, as its exit status.
enum PeerOutcome { kReplied = 10, kClosedWithoutReply = 11, kNoAnswer = 12, kNoConnection = 13 };

int peerAs(uid_t uid, const std::string& path, const std::string& request) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setuid(uid) != 0) ::_exit(1);
    FilterClient c(path);
    if (!c.connected()) ::_exit(kNoConnection);
    c.send(request);  // may fail: a refused peer can send nothing more
    const auto reply = c.readLine(std::chrono::seconds(10));
    if (reply) ::_exit(kReplied);
    ::_exit(c.closedByPeer(std::chrono::milliseconds(0)) ? kClosedWithoutReply : kNoAnswer);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only root, the agent's own user and the print filter's user are served: another user's peer is
// closed as it connects, its job is never recorded, and the refusal goes to the system log.
TEST(FilterPeerTest, PeersOfOtherUsersAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  const auto nobody = filter::userId("nobody");
  const auto lp = filter::userId("lp");
  ASSERT_TRUE(nobody && lp);
  AgentUnderTest agent(serverOptions([&](auto& o) {
    o.lineTimeoutSeconds = kShortTimeout;
    o.allowedPeers = filter::AllowedPeers{{0, ::getuid(), *lp}};
  }));
  ASSERT_TRUE(agent.listen());
  ::chmod(agent.folder().c_str(), 0755);  // the socket's folder, for the other users
  const auto request = [](std::int64_t jobId) {
    const auto archive = jobArchive(jobId, "Office");
    std::string bytes = addJobLine(archive);
    bytes.append(archive.begin(), archive.end());
    return bytes + "jobStatus " + std::to_string(jobId) + " Office\r\n";
  };

  EXPECT_EQ(peerAs(*nobody, agent.socketPath(), request(21)), kClosedWithoutReply);
  EXPECT_TRUE(eventually([&] {
    return agent.log().count("Refused a filter connection from user id " + std::to_string(*nobody));
  }));
  EXPECT_EQ(agent.status(21, "Office"), -1);
  EXPECT_EQ(agent.dialogs().opened, 0);

  EXPECT_EQ(peerAs(*lp, agent.socketPath(), request(22)), kReplied);
  EXPECT_EQ(peerAs(0, agent.socketPath(), request(23)), kReplied);
  EXPECT_EQ(agent.status(22, "Office"), 0);
  EXPECT_EQ(agent.status(23, "Office"), 0);
  EXPECT_TRUE(eventually([&] { return agent.server().connectionCount() == 0; }));
}

TEST(FilterListenTest, ReplacesAStaleFileAndOpensTheSocketToEveryone) {
  AgentUnderTest agent;
  std::ofstream(agent.socketPath()) << "left over";
  ASSERT_TRUE(agent.listen());
  struct stat st {};
  ASSERT_EQ(::stat(agent.socketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0777u);
}

TEST(FilterListenTest, FailureIsLogged) {
  AgentUnderTest agent;
  EXPECT_FALSE(agent.server().listen((agent.folder() / "no" / "such" / "folder.sock").string()));
  EXPECT_GT(agent.log().count("ERROR: Error starting server: "), 0u);
}

}  // namespace
}  // namespace qp::agent::testing
