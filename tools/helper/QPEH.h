// The helper daemon's controller. At start it puts the print system into the state that billing
// needs (conversion files, the installed prefilter, no legacy login item), then keeps every PPD
// routed through qpfilter: whenever the PPD folder's modification time has changed since the last
// look, it edits each PPD that lacks the edits and makes CUPS reread its configuration.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "common/paths.h"
#include "common/system_log.h"
#include "tools/helper/timer_scheduler.h"
#include "tools/ppd/process_signaller.h"

namespace qp::helper {

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct HelperServices {
  const Paths& paths;
  SystemLog& log;
  ppd::ProcessSignaller& processes;
  std::ostream& progress;  // progress lines for whoever runs the daemon (standard error)
  Clock now;
};

class QPEH {
 public:
  static constexpr std::chrono::seconds kMonitorInterval{10};

  explicit QPEH(HelperServices services);

  // The start-up steps, the first look at the PPD folder included, then the repeating timer.
  void toolDidLoad(TimerScheduler& scheduler);

  // One look at the PPD folder; a pass over every PPD when its modification time has changed.
  void handleConsistencyMonitor();

  using Date = std::optional<std::chrono::system_clock::time_point>;
  const Date& fileModDatePPD() const { return fileModDatePPD_; }

 private:
  bool moveBackup(const std::filesystem::path& file, const char* failure);
  bool removeIfPresent(const std::filesystem::path& file, const char* failure);
  bool installFilter();
  void removeLegacyLoginItem();
  bool editPpd(const std::filesystem::path& file);

  HelperServices services_;
  std::unique_ptr<RepeatingTimer> consistencyMonitorTimer_;
  Date fileModDatePPD_;
};

}  // namespace qp::helper
