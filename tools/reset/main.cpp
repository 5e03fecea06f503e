// qpreset: run once, as root, to take the PPD edits out again. Takes no arguments: anything given
// is refused before a single agent is stopped or a PPD is read.
#include <iostream>

#include "common/paths.h"
#include "common/program_arguments.h"
#include "common/system_log.h"
#include "tools/ppd/process_signaller.h"
#include "tools/reset/reset_tool.h"

int main(int argc, char** argv) {
  if (const auto status = qp::refuseArguments(argc, argv)) return *status;
  qp::Syslog log("qpreset");
  qp::ppd::ProcSignaller processes;
  return qp::reset::runReset({qp::Paths::system(), log, processes, std::cerr});
}
