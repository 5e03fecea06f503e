// A task that throws must take neither a thread of the layer with it nor a queue half-run with it.
// The layer runs tasks and handlers through runGuarded(), which reports an escaped exception on
// stderr, once, with the label of the queue it ran on, and carries on as if the task had returned.
#pragma once

#include <exception>
#include <string>

namespace dispatch {

void reportEscapedException(const std::string& label, const char* what) noexcept;

template <typename F>
void runGuarded(F& fn, const std::string& label) noexcept {
  try {
    fn();
  } catch (const std::exception& error) {
    reportEscapedException(label, error.what());
  } catch (...) {
    reportEscapedException(label, "an exception that is no std::exception");
  }
}

}  // namespace dispatch
