#include "dispatch/timer_schedule.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace dispatch {
namespace {

using namespace std::chrono_literals;
using Clock = TimerSchedule::Clock;

std::vector<std::pair<std::uint64_t, std::uint64_t>> taken(TimerSchedule& schedule,
                                                           Clock::time_point now) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& expired : schedule.takeDue(now)) out.emplace_back(expired.key, expired.count);
  return out;
}

TEST(TimerSchedule, TakesDueTimersInDeadlineOrderAndKeepsTheRest) {
  const Clock::time_point t0;
  TimerSchedule schedule;
  schedule.set(1, t0 + 30ms, 0ms);
  schedule.set(2, t0 + 10ms, 0ms);
  schedule.set(3, t0 + 20ms, 0ms);
  schedule.set(4, t0 + 20ms, 0ms);  // the same deadline as another timer
  EXPECT_EQ(schedule.earliest(), t0 + 10ms);
  EXPECT_TRUE(taken(schedule, t0 + 9ms).empty());
  using Row = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(taken(schedule, t0 + 20ms), (Row{{2, 1}, {3, 1}, {4, 1}}));
  EXPECT_FALSE(schedule.contains(2));  // one-shots leave
  EXPECT_EQ(schedule.earliest(), t0 + 30ms);
  EXPECT_EQ(taken(schedule, t0 + 1h), (Row{{1, 1}}));
  EXPECT_EQ(schedule.earliest(), std::nullopt);
}

TEST(TimerSchedule, ReplacingOrRemovingATimerForgetsItsOldDeadline) {
  const Clock::time_point t0;
  TimerSchedule schedule;
  schedule.set(1, t0 + 10ms, 0ms);
  schedule.set(1, t0 + 50ms, 0ms);  // later: the 10 ms deadline is gone
  schedule.set(2, t0 + 40ms, 0ms);
  schedule.set(2, t0 + 5ms, 0ms);  // sooner
  schedule.set(3, t0 + 1ms, 0ms);
  schedule.remove(3);
  schedule.remove(99);  // unknown: nothing happens
  EXPECT_EQ(schedule.earliest(), t0 + 5ms);
  using Row = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(taken(schedule, t0 + 45ms), (Row{{2, 1}}));
  EXPECT_EQ(taken(schedule, t0 + 50ms), (Row{{1, 1}}));
}

// A repeating timer counts every interval that passed, and its next deadline keeps to its own
// rhythm rather than to when it was looked at.
TEST(TimerSchedule, ARepeatingTimerCountsMissedIntervalsAndKeepsItsRhythm) {
  struct Case {
    Clock::duration lookedAt;  // after the first deadline (10 ms), interval 4 ms
    std::uint64_t count;
    Clock::duration next;
  };
  const Case cases[] = {
      {0ms, 1, 14ms},   // exactly on time
      {3ms, 1, 14ms},   // late, within the interval
      {4ms, 2, 18ms},   // exactly one interval late
      {13ms, 4, 26ms},  // three intervals missed
  };
  const Clock::time_point t0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lookedAt.count());
    TimerSchedule schedule;
    schedule.set(7, t0 + 10ms, 4ms);
    const auto due = schedule.takeDue(t0 + 10ms + c.lookedAt);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].count, c.count);
    EXPECT_EQ(schedule.earliest(), t0 + c.next);
    EXPECT_TRUE(schedule.contains(7));
  }
}

}  // namespace
}  // namespace dispatch
