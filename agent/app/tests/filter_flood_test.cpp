// Peers that announce jobs without end, on one connection or on many: the agent holds a bounded
// number of dialogs and of jobs waiting for its main queue, answers the jobs past its bounds as
// cancelled, and serves real jobs again once the user has answered the dialogs.
#include <gtest/gtest.h>

#include <future>
#include <map>

#include "agent/app/tests/agent_fixture.h"
#include "agent/app/tests/filter_client.h"

namespace qp::agent::testing {
namespace {

using namespace std::chrono_literals;

constexpr JobTableLimits kLimits;
constexpr int kMaxDialogs = static_cast<int>(kLimits.waitingJobs);

// Keeps the main queue busy, as a slow dialog would, until released.
class BusyMainQueue {
 public:
  BusyMainQueue() {
    dispatch::mainQueue()->async([done = done_.get_future().share()] { done.wait(); });
  }
  ~BusyMainQueue() { release(); }
  void release() {
    if (released_) return;
    released_ = true;
    done_.set_value();
  }

 private:
  std::promise<void> done_;
  bool released_ = false;
};

class FilterFloodTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(agent.listen()); }
  // The user gives every job up to `lastJobId` its billing ID.
  void answerDialogs(std::int32_t lastJobId) {
    for (std::int32_t id = 1; id <= lastJobId; ++id) agent.authorize(id, "Office", "ACME-1");
  }
  // A job as the filter sends it, on a connection of its own: its status reply.
  std::optional<std::string> printJob(std::int64_t jobId) {
    FilterClient filter(agent.socketPath());
    filter.send(addJobRequest(jobId) + statusQuery(jobId));
    return filter.readLine();
  }

  // The flood over many connections holds more of them at once than the agent serves; the bound
  // on connections has a test of its own.
  AgentUnderTest agent{serverOptions([](auto& o) { o.maxConnections = 512; })};
};

TEST_F(FilterFloodTest, JobsOnOneConnectionOpenNoMoreThanTheBoundOfDialogs) {
  constexpr std::int64_t kJobs = 10'000;
  std::string flood;
  for (std::int64_t id = 1; id <= kJobs; ++id) flood += addJobRequest(id);
  FilterClient filter(agent.socketPath());
  ASSERT_TRUE(filter.send(flood + statusQuery(kJobs)));
  EXPECT_EQ(filter.readLine(60s), "2\r\n");  // refused: the filter does not print it
  EXPECT_EQ(agent.dialogs().opened, kMaxDialogs);
  EXPECT_EQ(agent.status(kMaxDialogs, "Office"), 0);
  EXPECT_GT(agent.log().count("Refused print job "), 0u);

  answerDialogs(kMaxDialogs);
  EXPECT_EQ(printJob(kJobs + 1), "0\r\n");
  EXPECT_EQ(agent.dialogs().opened, kMaxDialogs + 1);
}

// Every job is in before any status query, so that 300 refusals come between the first refused
// job and its query: each is still answered as refused.
TEST_F(FilterFloodTest, JobsOnManyConnectionsOpenNoMoreThanTheBoundOfDialogs) {
  constexpr int kRefused = 300;
  constexpr std::int64_t kJobs = kMaxDialogs + kRefused;
  std::vector<std::unique_ptr<FilterClient>> filters;
  for (std::int64_t id = 1; id <= kJobs; ++id) {
    filters.push_back(std::make_unique<FilterClient>(agent.socketPath()));
    ASSERT_TRUE(filters.back()->send(addJobRequest(id)));
  }
  ASSERT_TRUE(eventually(
      [&] {
        for (std::int64_t id = 1; id <= kJobs; ++id)
          if (agent.status(static_cast<std::int32_t>(id), "Office") == -1) return false;
        return true;
      },
      60s))
      << "a job stayed unknown: neither recorded nor remembered as refused";
  for (std::int64_t id = 1; id <= kJobs; ++id)
    ASSERT_TRUE(filters[static_cast<std::size_t>(id - 1)]->send(statusQuery(id)));
  std::map<std::string, int> replies;
  for (auto& filter : filters) ++replies[filter->readLine(60s).value_or("none")];
  const std::map<std::string, int> expected = {{"0\r\n", kMaxDialogs}, {"2\r\n", kRefused}};
  EXPECT_EQ(replies, expected);
  EXPECT_EQ(agent.dialogs().opened, kMaxDialogs);

  answerDialogs(kJobs);
  EXPECT_EQ(printJob(kJobs + 1), "0\r\n");
}

// While the main queue is busy, a connection's jobs wait in it only up to the connection's bound:
// the agent then stops reading the peer instead of queuing every job it sends, and goes on once
// the main queue has taken them up.
// The lone connection is read on the main queue itself; one beside it is read on "socketQueue",
// where the bound on its jobs waiting for the main queue stops the reading.
TEST_F(FilterFloodTest, JobsTheMainQueueHasNotTakenUpStopTheReading) {
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside another connection" : "alone");
    std::optional<FilterClient> first;
    if (beside) first.emplace(agent.socketPath());
    const std::string request = addJobRequest(1);
    FilterClient filter(agent.socketPath());
    if (beside) {
      ASSERT_TRUE(eventually([&] { return agent.server().connectionCount() == 2; }));
    }
    BusyMainQueue busy;
    constexpr std::size_t kCap = 16 * 1024 * 1024;
    const std::size_t sent =
        filter.floodWithoutReading(request, kCap, 500ms, [&] { busy.release(); });
    EXPECT_LT(sent * request.size(), kCap) << "the agent read on without bound";
    RecordProperty(beside ? "jobs_taken_while_busy_beside" : "jobs_taken_while_busy",
                   std::to_string(sent));

    ASSERT_TRUE(filter.send(statusQuery(1)));
    EXPECT_EQ(filter.readLine(60s), "0\r\n");
    EXPECT_EQ(agent.dialogs().opened, 1);  // the same job each time
  }
}

// A connection beside another does not wait for a busy main queue where it needs none, and the
// lone connection, served on the main queue, goes on once that is free.
TEST_F(FilterFloodTest, AConnectionBesideAnotherIsServedWhileTheMainQueueIsBusy) {
  FilterClient alone(agent.socketPath());
  ASSERT_TRUE(alone.send(statusQuery(1)));
  ASSERT_EQ(alone.readLine(), "-1\r\n");
  FilterClient beside(agent.socketPath());
  ASSERT_TRUE(eventually([&] { return agent.server().connectionCount() == 2; }));

  BusyMainQueue busy;
  ASSERT_TRUE(alone.send("removeJob 1 Office\r\n"));
  ASSERT_TRUE(beside.send("removeJob 1 Office\r\n"));
  EXPECT_TRUE(beside.closedByPeer());
  EXPECT_TRUE(alone.silentAndOpen(200ms));
  busy.release();
  EXPECT_TRUE(alone.closedByPeer());
}

// While the main queue is busy, connections are still checked, counted and admitted up to the
// bound, and those beyond it are closed: the listener never waits for the main queue, so
// descriptors never pile up unchecked behind it. Whether or not a connection is open before, the
// first served on the main queue itself.
TEST(FilterAdmissionTest, ConnectionsAreAdmittedUpToTheBoundWhileTheMainQueueIsBusy) {
  constexpr std::size_t kBound = 8;
  constexpr int kClients = 64;
  for (const bool oneOpenBefore : {false, true}) {
    SCOPED_TRACE(oneOpenBefore ? "one open before" : "lone connection first");
    AgentUnderTest agent(serverOptions([](auto& o) { o.maxConnections = kBound; }));
    ASSERT_TRUE(agent.listen());
    std::optional<FilterClient> before;
    if (oneOpenBefore) {
      before.emplace(agent.socketPath());
      ASSERT_TRUE(before->send(statusQuery(1)));
      ASSERT_EQ(before->readLine(), "-1\r\n");
    }
    const std::size_t descriptorsBefore = openDescriptors();
    BusyMainQueue busy;
    std::vector<std::unique_ptr<FilterClient>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<FilterClient>(agent.socketPath()));
      ASSERT_TRUE(clients.back()->send(statusQuery(i)));
    }
    EXPECT_TRUE(eventually([&] { return agent.server().connectionCount() == kBound; }))
        << agent.server().connectionCount() << " admitted";
    std::size_t closed = 0;
    EXPECT_TRUE(eventually([&] {
      closed = 0;
      for (auto& c : clients) closed += c->closedByPeer(0ms);
      return closed == kClients - kBound + oneOpenBefore;
    })) << closed
        << " closed";
    // The clients' own descriptors, those of the connections served and a few of the layer's.
    const std::size_t held = openDescriptors() - descriptorsBefore - kClients;
    RecordProperty(oneOpenBefore ? "descriptors_held_one_before" : "descriptors_held_lone_first",
                   std::to_string(held));
    EXPECT_LE(held, kBound + 4);

    busy.release();
    std::size_t answered = 0;
    for (auto& c : clients) answered += c->readLine(10s) == "-1\r\n";
    EXPECT_EQ(answered, kBound - oneOpenBefore);
  }
}

}  // namespace
}  // namespace qp::agent::testing
