#include "common/refusal_log.h"

#include <gtest/gtest.h>

namespace qp {
namespace {

TEST(RefusalLogTest, OneLinePerPeerAMinute) {
  RefusalLog log;
  const RefusalLog::Clock::time_point t0{};
  using std::chrono::seconds;
  EXPECT_TRUE(log.shouldLog(1000, t0));
  EXPECT_FALSE(log.shouldLog(1000, t0 + seconds(59)));
  EXPECT_TRUE(log.shouldLog(1001, t0 + seconds(59)));  // another peer counts apart
  EXPECT_TRUE(log.shouldLog(1000, t0 + seconds(60)));
  EXPECT_FALSE(log.shouldLog(1000, t0 + seconds(119)));
}

// Many peers at once: the log stays bounded and lets them in again once their minute is over.
TEST(RefusalLogTest, RemembersABoundedNumberOfPeers) {
  RefusalLog log;
  const RefusalLog::Clock::time_point t0{};
  for (RefusalLog::Peer p = 0; p < RefusalLog::kMaxPeers; ++p) EXPECT_TRUE(log.shouldLog(p, t0));
  EXPECT_FALSE(log.shouldLog(RefusalLog::kMaxPeers, t0 + std::chrono::seconds(1)));
  EXPECT_TRUE(log.shouldLog(RefusalLog::kMaxPeers, t0 + RefusalLog::kPeriod));
}

}  // namespace
}  // namespace qp
