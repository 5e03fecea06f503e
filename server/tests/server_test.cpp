// The server object with a fake DNS-SD publisher: what it publishes and when.
#include "server/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/database/schema.h"
#include "common/sync/sync_protocol.h"
#include "dispatch/main_queue.h"
#include "testing/raw_connection.h"
#include "testing/recording_log.h"
#include "testing/run_main_queue.h"
#include "testing/temp_folder.h"

namespace qp::server {
namespace {

class FakePublisher final : public dnssd::ServicePublisher {
 public:
  void publish(dnssd::Registration registration) override {
    published = std::move(registration);
    ++publishCount;
  }
  void withdraw() override { ++withdrawCount; }
  std::optional<dnssd::Registration> published;
  int publishCount = 0;
  int withdrawCount = 0;
};

class ServerTest : public ::testing::Test {
 protected:
  testing::TempFolder folder_{"qp-server-unit"};  // made before the store that names a file in it
  CentralStore store_{folder_ / "core.db"};
  FakePublisher publisher_;
  testing::RecordingLog log_;
};

TEST_F(ServerTest, PublishesUnderTheComputersNameWithThePortItGot) {
  auto server = std::make_shared<Server>(store_, publisher_, log_);
  server->setPort(0);
  server->applicationDidFinishLaunching();
  ASSERT_NE(server->listeningPort(), 0);
  ASSERT_TRUE(publisher_.published);
  EXPECT_EQ(publisher_.published->name, "");
  EXPECT_EQ(publisher_.published->type, "_quirepadserver._tcp.");
  EXPECT_EQ(publisher_.published->domain, "local.");
  EXPECT_EQ(publisher_.published->port, server->listeningPort());
  const std::vector<std::pair<std::string, std::string>> txt = {{"qpsvers", "1.01"}};
  EXPECT_EQ(publisher_.published->txt, txt);

  server->applicationWillTerminate();
  EXPECT_EQ(publisher_.withdrawCount, 1);
  EXPECT_EQ(server->listeningPort(), 0);
}

TEST_F(ServerTest, APortInUseIsLoggedAndNothingIsPublished) {
  testing::RawListener taken;
  auto server = std::make_shared<Server>(store_, publisher_, log_);
  server->setPort(taken.port());
  server->applicationDidFinishLaunching();
  EXPECT_EQ(server->listeningPort(), 0);
  EXPECT_EQ(publisher_.publishCount, 0);
  EXPECT_EQ(log_.count("Error in acceptOnPort:error: -> "), 1u) << log_.lines().front();
  server->applicationWillTerminate();
  EXPECT_EQ(publisher_.withdrawCount, 0);
}

// At its bound of sessions, a new connection takes the place of the session that has waited
// longest for its peer; only when every session waits for the database is it closed unread, which
// is logged once a minute.
TEST_F(ServerTest, AtItsBoundANewConnectionTakesThePlaceOfTheSessionIdleLongest) {
  using namespace std::chrono_literals;
  dispatch::RunLoop loop;  // the database requests are answered on the main queue
  db::createTablesIfMissing(store_.connection()->handle());
  auto server = std::make_shared<Server>(store_, publisher_, log_, SessionLimits{.sessions = 3});
  server->setPort(0);
  server->applicationDidFinishLaunching();
  const std::uint16_t port = server->listeningPort();
  const std::string banner(sync::kHeloReply);
  const auto served = [&](testing::RawConnection& connection) {
    return connection.send("helo\n") && connection.readLines(2) == banner;
  };

  std::vector<testing::RawConnection> sessions;
  for (int i = 0; i < 3; ++i) {
    sessions.push_back(testing::RawConnection::connectTo(port));
    ASSERT_TRUE(served(sessions.back()));
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(served(sessions[0]));  // now the second has waited longest
  testing::RawConnection fourth = testing::RawConnection::connectTo(port);
  EXPECT_TRUE(served(fourth));
  EXPECT_TRUE(sessions[1].waitClosed(5s));
  EXPECT_TRUE(served(sessions[0]));
  EXPECT_TRUE(served(sessions[2]));
  EXPECT_TRUE(testing::runMainQueueUntil(
      loop, [&] { return log_.count("Closed a session of 127.0.0.1, idle for 0 s") == 1; }, 5s));

  // Every session waits for the database (the main queue stands still): nobody gives way.
  for (testing::RawConnection* busy : {&sessions[0], &sessions[2], &fourth})
    ASSERT_TRUE(busy->send("get_ids_timestamp\n"));
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < 2; ++i) {
    testing::RawConnection refused = testing::RawConnection::connectTo(port);
    refused.send("helo\n");  // may find the connection closed already
    EXPECT_TRUE(refused.waitClosed(5s)) << "got " << refused.leftover();
  }
  EXPECT_EQ(server->connectionCount(), 3u);
  EXPECT_TRUE(testing::runMainQueueUntil(
      loop, [&] { return log_.count("Refused a connection: 3 sessions are open already") == 1; },
      5s));
  EXPECT_EQ(fourth.readLines(), store_.changeTimeReply());  // the sessions go on

  sessions.clear();
  fourth.close();
  server->applicationWillTerminate();
  // The last session to end closes the database on the main queue, which must not outlive it.
  EXPECT_TRUE(testing::runMainQueueUntil(
      loop, [&] { return !store_.isOpen(); }, 5s));
}

// One host holds at most its share of the sessions: its next connection takes the place of its own
// session that has waited longest, never that of another host.
TEST_F(ServerTest, AHostBeyondItsShareOfTheSessionsGivesWayToItself) {
  using namespace std::chrono_literals;
  dispatch::RunLoop loop;
  auto server = std::make_shared<Server>(store_, publisher_, log_,
                                         SessionLimits{.sessions = 10, .sessionsPerHost = 2});
  server->setPort(0);
  server->applicationDidFinishLaunching();
  const std::uint16_t port = server->listeningPort();
  const std::string banner(sync::kHeloReply);
  const auto served = [&](testing::RawConnection& connection) {
    return connection.send("helo\n") && connection.readLines(2) == banner;
  };

  testing::RawConnection other = testing::RawConnection::connectTo(port, "127.0.0.2");
  ASSERT_TRUE(served(other));  // idle longest of all
  std::vector<testing::RawConnection> own;
  for (int i = 0; i < 3; ++i) {
    own.push_back(testing::RawConnection::connectTo(port));
    EXPECT_TRUE(served(own.back()));
  }
  EXPECT_TRUE(own[0].waitClosed(5s));
  EXPECT_TRUE(served(own[1]));
  EXPECT_TRUE(served(other));

  // Both of the host's sessions wait for the database: its next connection is refused.
  for (int i = 1; i < 3; ++i) ASSERT_TRUE(own[i].send("get_ids_timestamp\n"));
  std::this_thread::sleep_for(100ms);
  testing::RawConnection refused = testing::RawConnection::connectTo(port);
  refused.send("helo\n");
  EXPECT_TRUE(refused.waitClosed(5s)) << "got " << refused.leftover();
  EXPECT_TRUE(served(other));
  // Logged just after the close that the peer may have seen first.
  EXPECT_TRUE(testing::runMainQueueUntil(
      loop,
      [&] {
        return log_.count(
                   "Refused a connection from 127.0.0.1: 2 sessions of that host are open "
                   "already") == 1;
      },
      5s));

  own.clear();
  other.close();
  server->applicationWillTerminate();
  testing::runMainQueueUntil(
      loop, [&] { return !store_.isOpen(); }, 5s);
}

// A session ends at its lifetime whatever it sends, and a line must come whole within the line
// time-out however its bytes trickle in.
TEST_F(ServerTest, ASessionEndsAtItsLifetimeOrItsLineTimeoutWhateverItSends) {
  using namespace std::chrono_literals;
  const struct {
    const char* what;
    SessionLimits limits;
    const char* trickled;  // sent every 100 ms
    std::chrono::milliseconds endsAfter;
  } cases[] = {
      {"whole lines", {.lineTimeout = 30s, .lifetime = 1s}, "helo\n", 1s},
      {"the bytes of one line", {.lineTimeout = 1s, .lifetime = 30s}, "h", 1s},
      {"nothing", {.lineTimeout = 1s, .lifetime = 30s}, "", 1s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto server = std::make_shared<Server>(store_, publisher_, log_, c.limits);
    server->setPort(0);
    server->applicationDidFinishLaunching();
    testing::RawConnection peer = testing::RawConnection::connectTo(server->listeningPort());
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    for (auto tick = start; !closed && tick - start < 10s; std::this_thread::sleep_until(tick)) {
      tick += 100ms;
      if (*c.trickled) peer.send(c.trickled);
      closed = peer.waitClosed(100ms);
    }
    const auto lasted = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_GE(lasted, c.endsAfter - 100ms);
    EXPECT_LT(lasted, c.endsAfter + 4s);
    server->applicationWillTerminate();
  }
}

// What the sessions hold in all has a bound: past it the session holding the most is closed, and
// the others, agents among them, go on.
TEST_F(ServerTest, PastTheBudgetTheSessionHoldingTheMostIsClosed) {
  using namespace std::chrono_literals;
  auto server =
      std::make_shared<Server>(store_, publisher_, log_, SessionLimits{.budget = 300 * 1024});
  server->setPort(0);
  server->applicationDidFinishLaunching();
  const std::uint16_t port = server->listeningPort();
  const auto unfinished = [&](std::size_t bytes, const char* from) {
    testing::RawConnection peer = testing::RawConnection::connectTo(port, from);
    EXPECT_TRUE(peer.send(std::string(bytes, 'x')));
    std::this_thread::sleep_for(200ms);  // read before the next comes
    return peer;
  };
  testing::RawConnection small = unfinished(50'000, "127.0.0.2");
  testing::RawConnection large = unfinished(200'000, "127.0.0.3");
  testing::RawConnection agent = testing::RawConnection::connectTo(port);
  ASSERT_TRUE(agent.send("helo\n"));
  EXPECT_EQ(agent.readLines(2), std::string(sync::kHeloReply));
  testing::RawConnection third = unfinished(100'000, "127.0.0.4");  // past the budget
  EXPECT_TRUE(large.waitClosed(5s));
  for (testing::RawConnection* kept : {&small, &third}) {
    kept->send("\n");
    EXPECT_EQ(kept->readLines(), "huh?\n");
  }
  ASSERT_TRUE(agent.send("helo\n"));
  EXPECT_EQ(agent.readLines(2), std::string(sync::kHeloReply));
  EXPECT_EQ(log_.count("Closed a session of 127.0.0.3 holding "), 1u);
  server->applicationWillTerminate();
}

}  // namespace
}  // namespace qp::server
