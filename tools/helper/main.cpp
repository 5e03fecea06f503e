// quirePad-Helper: the root daemon that keeps every printer's PPD routed through qpfilter. Takes
// no arguments: anything given is refused before the daemon touches a file.
#include <chrono>
#include <iostream>

#include "common/descriptor_limit.h"
#include "common/paths.h"
#include "common/program_arguments.h"
#include "common/system_log.h"
#include "tools/helper/helper_daemon.h"
#include "tools/ppd/process_signaller.h"

int main(int argc, char** argv) {
  if (const auto status = qp::refuseArguments(argc, argv)) return *status;
  qp::Syslog log("quirePad-Helper");
  qp::raiseDescriptorLimit(log);
  qp::ppd::ProcSignaller processes;
  return qp::helper::runDaemon({qp::Paths::system(), log, processes, std::cerr,
                                [] { return std::chrono::system_clock::now(); }});
}
