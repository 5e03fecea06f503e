#include "dispatch/guarded_call.h"

#include <cstdio>

namespace dispatch {

// One fprintf call, so that lines from two threads do not interleave.
void reportEscapedException(const std::string& label, const char* what) noexcept {
  std::fprintf(stderr, "dispatch: a task on queue \"%s\" threw: %s\n", label.c_str(), what);
}

}  // namespace dispatch
