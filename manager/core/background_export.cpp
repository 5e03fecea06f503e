#include "manager/core/background_export.h"

#include <chrono>
#include <exception>
#include <string>

namespace qp::manager {

BackgroundExport::BackgroundExport(JobLogExportRequest request, const TimeZone& zone,
                                   SystemLog& log, std::filesystem::path file,
                                   ExportProgress progress, Finished finished) {
  thread_ = std::thread([this, request = std::move(request), &zone, &log, file = std::move(file),
                         progress = std::move(progress), finished = std::move(finished)] {
    // The same time-outs as the job table's own connection.
    ConsoleConnection db(std::chrono::milliseconds(25), std::chrono::milliseconds(50));
    ExportResult result = ExportResult::Failed;
    // An exception would end the console from this thread: the export fails instead, and the
    // replacing file it was writing goes with it.
    try {
      if (db.open(request.database)) {
        result = writeJobLog(db, request, zone, log, file,
                             [this, &progress](std::int64_t written, std::int64_t total) {
                               return !cancelled_ && (!progress || progress(written, total));
                             });
      }
    } catch (const std::exception& error) {
      log.error(std::string("Export error: ") + error.what());
    }
    if (finished) finished(result);
  });
}

BackgroundExport::~BackgroundExport() {
  cancel();
  if (thread_.joinable()) thread_.join();
}

}  // namespace qp::manager
