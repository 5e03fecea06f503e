// Test support: a helper controller over a temporary root, with fakes for everything it talks to.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tools/helper/QPEH.h"
#include "tools/ppd/tests/fakes.h"
#include "tools/ppd/tests/temp_folder.h"

namespace qp::helper::testing {

// Remembers the timer instead of running it; tests fire it by hand.
class ManualScheduler final : public TimerScheduler {
 public:
  std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds every,
                                                    std::function<void()> handler) override {
    interval = every;
    tick = std::move(handler);
    return std::make_unique<RepeatingTimer>();
  }
  std::chrono::milliseconds interval{0};
  std::function<void()> tick;
};

class HelperFixture {
 public:
  HelperFixture()
      : paths(root.path()), controller({paths, log, processes, progress, [this] { return now; }}) {}

  // One look, after long enough that the look cannot share a file-system time stamp with the writes
  // before it (time stamps advance in clock ticks of a few milliseconds).
  void lookLater() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    controller.handleConsistencyMonitor();
  }

  // Looks until a look changes nothing; how many looks changed something.
  int lookUntilSettled() {
    for (int changing = 0; changing < 10; ++changing) {
      const auto reloads = processes.calls.size();
      lookLater();
      if (processes.calls.size() == reloads) return changing;
    }
    ADD_FAILURE() << "the monitor never settled";
    return -1;
  }

  int reloads() const {
    int count = 0;
    for (const auto& [name, signo] : processes.calls) count += name == "cupsd" && signo == SIGHUP;
    return count;
  }

  ppd::testing::TempFolder root;
  Paths paths;
  ppd::testing::FakeLog log;
  ppd::testing::FakeSignaller processes;
  std::ostringstream progress;
  // Far enough ahead of the files that a test writes for the controller to take them as settled;
  // tests of files being written set it back to the real time.
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::now() + std::chrono::minutes(1);
  QPEH controller;
};

}  // namespace qp::helper::testing
