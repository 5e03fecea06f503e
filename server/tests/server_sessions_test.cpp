// The server program's sessions under peers that hold them open: an agent is served whatever
// they do, from its own address or any other.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "server/tests/held_sessions.h"
#include "server/tests/server_process.h"
#include "testing/raw_connection.h"

namespace qp::testing {
namespace {

using namespace std::chrono_literals;

// A whole agent session from `from`: the change time, one upload, "BYE" and the close.
::testing::AssertionResult agentSyncs(std::uint16_t port, const char* from) {
  RawConnection agent = RawConnection::connectTo(port, from);
  if (!agent.send("get_ids_timestamp\n") || !agent.readLines(1, 5s))
    return ::testing::AssertionFailure()
           << "no change time; closed after '" << agent.leftover() << "'";
  if (!agent.send("put_job page_count=1\n") || agent.readLines(1, 5s) != "Okay\n")
    return ::testing::AssertionFailure() << "no Okay";
  if (!agent.send("BYE\n") || !agent.waitClosed(5s))
    return ::testing::AssertionFailure() << "not closed after BYE";
  return ::testing::AssertionSuccess();
}

// Sessions that each send a line every second, so that no time-out of a line ever ends them, fill
// the share of the agent's own address, or every session of the server from 32 addresses: agents
// from that address and from others are served all the same, each in a session of its own.
TEST(ServerSessions, AgentsAreServedWhileTricklingSessionsFillTheirShares) {
  const struct {
    const char* what;
    std::size_t held;
    std::size_t hosts;  // 0: the agent's own address
  } cases[] = {
      {"the agent's own address", 32, 0},
      {"every session, from 32 addresses", 1024, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!raiseOwnDescriptorLimit(c.held + 64)) GTEST_SKIP() << "too few descriptors here";
    ServerProcess server;
    const std::uint16_t port = server.waitForPort();
    ASSERT_NE(port, 0) << server.standardError();
    HeldSessions::Options options;
    options.count = c.held;
    options.hosts =
        c.hosts ? HeldSessions::spreadHosts(c.hosts) : std::vector<std::string>{"127.0.0.1"};
    options.trickle = 1s;
    HeldSessions held(port, options);
    ASSERT_TRUE(eventually([&] { return held.open() == c.held; }, 30s)) << held.open();
    std::this_thread::sleep_for(1s);  // every one has been accepted and has sent its line
    for (const char* from : {"127.0.0.1", "127.1.0.1", "127.0.0.1"}) {
      SCOPED_TRACE(from);
      EXPECT_TRUE(agentSyncs(port, from));
    }
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
}

}  // namespace
}  // namespace qp::testing
