// quirePad-Helper: the root daemon that keeps every printer's PPD routed through qpfilter.
#include <chrono>
#include <iostream>

#include "common/paths.h"
#include "common/system_log.h"
#include "tools/helper/helper_daemon.h"
#include "tools/ppd/process_signaller.h"

int main() {
  qp::Syslog log("quirePad-Helper");
  qp::ppd::ProcSignaller processes;
  return qp::helper::runDaemon({qp::Paths::system(), log, processes, std::cerr,
                                [] { return std::chrono::system_clock::now(); }});
}
