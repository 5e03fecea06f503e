// How the helper daemon's controller gets its repeating timer: the program runs it on its run loop,
// tests fire it by hand.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace qp::helper {

class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;  // destroying the timer stops it
};

class TimerScheduler {
 public:
  virtual ~TimerScheduler() = default;
  // Calls `tick` every `interval`, the first time one interval from now.
  virtual std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                            std::function<void()> tick) = 0;
};

}  // namespace qp::helper
