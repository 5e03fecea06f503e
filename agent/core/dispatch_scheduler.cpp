/*
 * Hands each task straight to the dispatch layer, main-thread work to the main queue and the rest
 * to the global queue; no state is kept here, so nothing can be withdrawn later.
 */
#include "agent/core/dispatch_scheduler.h"

#include "dispatch/queue.h"

namespace qp::agent {

void DispatchScheduler::runOnMain(Task task) {
  dispatch::mainQueue()->async(std::move(task));
}

void DispatchScheduler::runOnMainAfter(Duration delay, Task task) {
  dispatch::mainQueue()->after(delay, std::move(task));
}

void DispatchScheduler::runOnGlobal(Task task) {
  dispatch::globalQueue(dispatch::Priority::Default)->async(std::move(task));
}

void DispatchScheduler::runOnGlobalAfter(Duration delay, Task task) {
  dispatch::globalQueue(dispatch::Priority::Default)->after(delay, std::move(task));
}

}  // namespace qp::agent
