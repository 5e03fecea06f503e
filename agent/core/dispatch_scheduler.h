// The scheduler of the running program: the process's main queue and the default-priority
// global queue of the dispatch layer.
#pragma once

#include "agent/core/scheduler.h"

namespace qp::agent {

class DispatchScheduler final : public Scheduler {
 public:
  void runOnMain(Task task) override;
  void runOnMainAfter(Duration delay, Task task) override;
  void runOnGlobal(Task task) override;
  void runOnGlobalAfter(Duration delay, Task task) override;
};

}  // namespace qp::agent
