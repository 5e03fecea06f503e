// What the cases that run in a child process of their own share. In the child, a failed check
// ends it with the line that failed. The child ends with _Exit, as static destructors would run
// beside threads of the layer that are still at work.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include "dispatch/queue.h"

#define CHILD_CHECK(condition)                                                     \
  do {                                                                             \
    if (!(condition)) {                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition); \
      std::_Exit(1);                                                               \
    }                                                                              \
  } while (0)

namespace dispatch::test_support {

// The cancel handler's view of a source that was made, armed and resumed: its failure().
template <typename S>
int failureOf(const std::shared_ptr<S>& source) {
  auto failure = std::make_shared<std::promise<int>>();
  source->setCancelHandler([failure, raw = source.get()] { failure->set_value(raw->failure()); });
  source->resume();
  auto result = failure->get_future();
  CHILD_CHECK(result.wait_for(std::chrono::seconds(10)) == std::future_status::ready);
  return result.get();
}

using Clock = std::chrono::steady_clock;

// Submits, through `queue->after(delay)`, a task that tells when it ran.
inline std::future<Clock::time_point> delayedTask(const QueuePtr& queue, Duration delay) {
  auto ran = std::make_shared<std::promise<Clock::time_point>>();
  queue->after(delay, [ran] { ran->set_value(Clock::now()); });
  return ran->get_future();
}

// The delayed task ran, and not before `due`.
inline bool ranWhenDue(std::future<Clock::time_point>& ran, Clock::time_point due) {
  return ran.wait_for(std::chrono::seconds(10)) == std::future_status::ready && ran.get() >= due;
}

}  // namespace dispatch::test_support
