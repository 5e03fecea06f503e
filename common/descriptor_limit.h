// Every connection costs a descriptor, and the soft limit most sessions start with (1024) is far
// below what a busy server or a long-running agent may need; the hard limit is what the
// administrator allows. Programs take all of it at start.
#pragma once

#include "common/system_log.h"

namespace qp {

// Raises this process's soft RLIMIT_NOFILE to its hard limit. A failure is logged and the
// program goes on with the limit it has.
void raiseDescriptorLimit(SystemLog& log);

}  // namespace qp
