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

// Past its sessions the server closes each new connection unread and says so once a minute; once
// a session has ended, an agent is served again.
TEST_F(ServerTest, ConnectionsBeyondTheSessionsAreClosedUnreadUntilOneEnds) {
  using namespace std::chrono_literals;
  dispatch::RunLoop loop;  // the database requests are answered on the main queue
  db::createTablesIfMissing(store_.connection()->handle());
  auto server = std::make_shared<Server>(store_, publisher_, log_, 2);
  server->setPort(0);
  server->applicationDidFinishLaunching();
  const std::uint16_t port = server->listeningPort();
  const std::string banner(sync::kHeloReply);

  std::vector<testing::RawConnection> sessions;
  for (int i = 0; i < 2; ++i) {
    sessions.push_back(testing::RawConnection::connectTo(port));
    ASSERT_TRUE(sessions.back().send("helo\n"));
    ASSERT_EQ(sessions.back().readLines(2), banner);
  }
  for (int i = 0; i < 3; ++i) {
    testing::RawConnection refused = testing::RawConnection::connectTo(port);
    refused.send("helo\n");  // may find the connection closed already
    EXPECT_TRUE(refused.waitClosed(5s)) << "got " << refused.leftover();
  }
  EXPECT_EQ(log_.count("Refused a connection: 2 sessions are open already"), 1u);
  EXPECT_EQ(server->connectionCount(), 2u);
  ASSERT_TRUE(sessions.back().send("helo\n"));
  EXPECT_EQ(sessions.back().readLines(2), banner);  // the sessions go on

  sessions.front().close();
  ASSERT_TRUE(testing::runMainQueueUntil(
      loop, [&] { return server->connectionCount() == 1; }, 5s));
  std::optional<std::string> replies;
  std::atomic<bool> agentDone{false};
  std::thread agent([&] {
    testing::RawConnection connection = testing::RawConnection::connectTo(port);
    if (connection.send("get_ids_timestamp\nget_ids\n")) replies = connection.readLines(2, 10s);
    agentDone = true;
  });
  testing::runMainQueueUntil(
      loop, [&] { return agentDone.load(); }, 10s);
  agent.join();
  EXPECT_EQ(replies, store_.changeTimeReply() + "\n");  // and the empty list

  sessions.clear();
  server->applicationWillTerminate();
  // The last session to end closes the database on the main queue, which must not outlive it.
  EXPECT_TRUE(testing::runMainQueueUntil(
      loop, [&] { return !store_.isOpen(); }, 5s));
}

// One host holds at most its share of the sessions, however long it keeps them busy: its next
// connection is closed unread while another host is served, and it is served again once one of
// its sessions has ended.
TEST_F(ServerTest, AHostBeyondItsShareOfTheSessionsIsClosedUnreadWhileOthersAreServed) {
  using namespace std::chrono_literals;
  dispatch::RunLoop loop;
  auto server = std::make_shared<Server>(store_, publisher_, log_, 10, 2);
  server->setPort(0);
  server->applicationDidFinishLaunching();
  const std::uint16_t port = server->listeningPort();
  const std::string banner(sync::kHeloReply);
  const auto served = [&](testing::RawConnection& connection) {
    return connection.send("helo\n") && connection.readLines(2) == banner;
  };

  std::vector<testing::RawConnection> first;
  for (int i = 0; i < 2; ++i) {
    first.push_back(testing::RawConnection::connectTo(port));
    ASSERT_TRUE(served(first.back()));
  }
  testing::RawConnection refused = testing::RawConnection::connectTo(port);
  refused.send("helo\n");
  EXPECT_TRUE(refused.waitClosed(5s)) << "got " << refused.leftover();
  // Logged just after the close that the peer may have seen first.
  EXPECT_TRUE(testing::runMainQueueUntil(
      loop,
      [&] {
        return log_.count(
                   "Refused a connection from 127.0.0.1: 2 sessions of that host are open "
                   "already") == 1;
      },
      5s));
  testing::RawConnection other = testing::RawConnection::connectTo(port, "127.0.0.2");
  EXPECT_TRUE(served(other));
  EXPECT_TRUE(served(first.back()));  // the host's sessions go on

  first.front().close();
  ASSERT_TRUE(testing::runMainQueueUntil(
      loop, [&] { return server->connectionCount() == 2; }, 5s));
  testing::RawConnection again = testing::RawConnection::connectTo(port);
  EXPECT_TRUE(served(again));

  first.clear();
  other.close();
  again.close();
  server->applicationWillTerminate();
  testing::runMainQueueUntil(
      loop, [&] { return !store_.isOpen(); }, 5s);
}

}  // namespace
}  // namespace qp::server
