// The reset tool: stops the per-user agents, takes the helper daemon's edits out of every PPD and
// makes CUPS reread its configuration. It does not stop the helper daemon, which puts the edits
// back at its next look while it runs.
#pragma once

#include <ostream>

#include "common/paths.h"
#include "common/system_log.h"
#include "tools/ppd/process_signaller.h"

namespace qp::reset {

struct ResetServices {
  const Paths& paths;
  SystemLog& log;
  ppd::ProcessSignaller& processes;
  std::ostream& progress;  // standard error
};

// The whole run; the program's exit status (always 0: each failure is reported and the run goes
// on).
int runReset(ResetServices services);

}  // namespace qp::reset
