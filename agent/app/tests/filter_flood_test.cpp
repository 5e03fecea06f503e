// Peers that announce jobs without end: the agent holds a bounded number of jobs waiting for its
// main queue.
#include <gtest/gtest.h>

#include <future>

#include "agent/app/tests/agent_fixture.h"
#include "agent/app/tests/filter_client.h"

namespace qp::agent::testing {
namespace {

using namespace std::chrono_literals;

// Job `jobId` on "Office" as the filter announces it.
std::string addJobRequest(std::int64_t jobId) {
  const auto archive = jobArchive(jobId, "Office");
  std::string request = addJobLine(archive);
  request.append(archive.begin(), archive.end());
  return request;
}

std::string statusQuery(std::int64_t jobId) {
  return "jobStatus " + std::to_string(jobId) + " Office\r\n";
}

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

  AgentUnderTest agent;
};

// While the main queue is busy, a connection's jobs wait in it only up to the connection's bound:
// the agent then stops reading the peer instead of queuing every job it sends, and goes on once
// the main queue has taken them up.
TEST_F(FilterFloodTest, JobsTheMainQueueHasNotTakenUpStopTheReading) {
  const std::string request = addJobRequest(1);
  FilterClient filter(agent.socketPath());
  BusyMainQueue busy;
  constexpr std::size_t kCap = 16 * 1024 * 1024;
  const std::size_t sent =
      filter.floodWithoutReading(request, kCap, 500ms, [&] { busy.release(); });
  EXPECT_LT(sent * request.size(), kCap) << "the agent read on without bound";
  RecordProperty("jobs_taken_while_busy", std::to_string(sent));

  ASSERT_TRUE(filter.send(statusQuery(1)));
  EXPECT_EQ(filter.readLine(60s), "0\r\n");
  EXPECT_EQ(agent.dialogs().opened, 1);  // the same job each time
}

}  // namespace
}  // namespace qp::agent::testing
