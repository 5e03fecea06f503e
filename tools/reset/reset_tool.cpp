#include "tools/reset/reset_tool.h"

#include <signal.h>

#include "tools/ppd/ppd_edits.h"
#include "tools/ppd/ppd_folder.h"
#include "tools/ppd/regular_file.h"

namespace qp::reset {
namespace {

void resetPpd(const std::filesystem::path& file, SystemLog& log) {
  std::string failure;
  auto ppd = ppd::readRegularFile(file, failure);
  if (ppd && !ppd::undoEdits(ppd->bytes)) return;
  // A file rewritten since it was read is left to its writer rather than cut back to what was read.
  if (ppd &&
      ppd::replaceIfUnchanged(file, ppd->bytes, *ppd, failure) == ppd::Replacement::Replaced) {
    log.notice("PPD " + file.string() + " Written");
    return;
  }
  log.error("PPD " + file.string() + " Failed to write");
  log.info(failure);
}

}  // namespace

int runReset(ResetServices services) {
  services.log.notice("Stopping client...");
  services.processes.signalByName(ppd::kAgentProcess, SIGTERM);
  services.log.notice("Resetting tovan printers...");
  for (const std::filesystem::path& file : ppd::listPpdFiles(services.paths.ppdFolder()))
    resetPpd(file, services.log);
  services.progress << "quirePad Helper: Reset tovan printers, restarting print services\n";
  services.processes.signalByName(ppd::kCupsDaemon, SIGHUP);
  return 0;
}

}  // namespace qp::reset
