// Where the core's work runs: the main queue (job table, preferences, dialogs) and the global
// queue (blocking CUPS requests). The program implements it over the dispatch layer; tests use a
// manual scheduler that runs everything on the test's thread under a manual clock.
//
// Every method may be called from any thread.
#pragma once

#include <chrono>

#include "dispatch/task.h"

namespace qp::agent {

class Scheduler {
 public:
  using Task = dispatch::Task;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Scheduler() = default;
  virtual void runOnMain(Task task) = 0;
  virtual void runOnMainAfter(Duration delay, Task task) = 0;
  virtual void runOnGlobal(Task task) = 0;
  virtual void runOnGlobalAfter(Duration delay, Task task) = 0;
};

// Wall-clock time, for the expiry of batches.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace qp::agent
