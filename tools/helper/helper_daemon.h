// The helper daemon's life: start-up, then the monitor's timer on the main run loop until SIGTERM
// or SIGINT.
#pragma once

#include "tools/helper/QPEH.h"

namespace qp::helper {

// Call on the main thread before it starts any thread of its own (the stop signals are blocked
// there and read through the run loop). Returns the exit status once a stop signal arrived.
int runDaemon(HelperServices services);

}  // namespace qp::helper
