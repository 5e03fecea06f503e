// When an idle thread spins: only while work keeps coming within the spin time, give or take a
// pause now and then.
#include <gtest/gtest.h>

#include <vector>

#include "dispatch/spin_wait.h"

namespace dispatch {
namespace {

using std::chrono::microseconds;

// Feeds `waits` to a budget, one idle time each, and says after each whether it would spin.
std::vector<bool> spinsAfter(const std::vector<microseconds>& waits) {
  SpinBudget budget;
  SpinBudget::Clock::time_point now{};
  std::vector<bool> spins;
  for (const microseconds wait : waits) {
    budget.idleFrom(now);
    now += wait;
    budget.workAt(now);
    spins.push_back(budget.shouldSpin());
  }
  return spins;
}

TEST(SpinBudget, StopsSpinningOnlyAfterARunOfLongWaitsAndResumesAtAShortOne) {
  const microseconds shortWait = kSpinTime / 4;
  const microseconds longWait = kSpinTime * 5;
  const struct {
    const char* what;
    std::vector<microseconds> waits;
    std::vector<bool> spins;
  } cases[] = {
      {"work within the spin", {shortWait, shortWait, shortWait}, {true, true, true}},
      {"a pause in a stream", {shortWait, longWait, shortWait}, {true, true, true}},
      {"requests far apart",
       std::vector<microseconds>(9, longWait),
       {true, true, true, true, true, true, true, false, false}},
      {"a stream after a quiet time",
       {longWait, longWait, longWait, longWait, longWait, longWait, longWait, longWait, shortWait},
       {true, true, true, true, true, true, true, false, true}},
      {"just at the spin time",
       std::vector<microseconds>(8, kSpinTime),
       {true, true, true, true, true, true, true, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(spinsAfter(c.waits), c.spins) << c.what;
}

}  // namespace
}  // namespace dispatch
