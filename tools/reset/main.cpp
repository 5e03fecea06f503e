// qpreset: run once, as root, to take the PPD edits out again. Takes no arguments.
#include <iostream>

#include "common/paths.h"
#include "common/system_log.h"
#include "tools/ppd/process_signaller.h"
#include "tools/reset/reset_tool.h"

int main() {
  qp::Syslog log("qpreset");
  qp::ppd::ProcSignaller processes;
  return qp::reset::runReset({qp::Paths::system(), log, processes, std::cerr});
}
