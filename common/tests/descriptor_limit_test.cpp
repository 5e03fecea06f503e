/*
 * Lowers this process's soft descriptor limit, then checks that raiseDescriptorLimit lifts it to
 * the unchanged hard limit and logs nothing.
 */
#include "common/descriptor_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "testing/recording_log.h"

namespace {

TEST(DescriptorLimit, TheSoftLimitRisesToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // setrlimit rejects a soft limit above the hard one, so a hard limit below 64 is used instead.
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  qp::testing::RecordingLog log;
  qp::raiseDescriptorLimit(log);
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
