// Tests that own the main queue run it on their own thread for as long as they wait for
// something: runMainQueueUntil(loop, [&] { return done; }).
#pragma once

#include <chrono>
#include <functional>

#include "dispatch/main_queue.h"
#include "dispatch/queue.h"

namespace qp::testing {

// Runs the main queue on the calling thread until `done` holds (checked every 5 ms) or `timeout`
// passes; returns whether it held.
inline bool runMainQueueUntil(dispatch::RunLoop& loop, const std::function<bool()>& done,
                              std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool held = false;
  std::function<void()> check = [&] {
    held = done();
    if (held || std::chrono::steady_clock::now() > deadline) {
      loop.stop();
    } else {
      dispatch::after(std::chrono::milliseconds(5), dispatch::mainQueue(), [&] { check(); });
    }
  };
  dispatch::mainQueue()->async([&] { check(); });
  loop.run();
  return held;
}

}  // namespace qp::testing
