// An export of the job log on a thread and a connection of its own, so that the console's window
// stays alive while a whole central log is written. Progress and the end are reported on that
// thread; the caller passes them on to its own.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/system_log.h"
#include "manager/core/job_log_export.h"
#include "manager/core/local_time.h"

namespace qp::manager {

class BackgroundExport {
 public:
  using Finished = std::function<void(ExportResult)>;

  // Starts at once. `progress` returns false to cancel, as cancel() does.
  BackgroundExport(JobLogExportRequest request, const TimeZone& zone, SystemLog& log,
                   std::filesystem::path file, ExportProgress progress, Finished finished);
  ~BackgroundExport();  // cancels and waits for the thread
  BackgroundExport(const BackgroundExport&) = delete;
  BackgroundExport& operator=(const BackgroundExport&) = delete;

  // The export stops at its next progress report and leaves no file.
  void cancel() { cancelled_ = true; }

 private:
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

}  // namespace qp::manager
