// The server object with a fake DNS-SD publisher: what it publishes and when.
#include "server/server.h"

#include <gtest/gtest.h>

#include "testing/raw_connection.h"
#include "testing/recording_log.h"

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
  void SetUp() override {
    char pattern[] = "/tmp/qp-server-unit.XXXXXX";
    folder_ = ::mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path folder_;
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

}  // namespace
}  // namespace qp::server
