// The helper daemon's controller. At start it puts the print system into the state that billing
// needs (conversion files, the installed prefilter, no legacy login item), then keeps every PPD
// routed through qpfilter: whenever the PPD folder's modification time has changed since the last
// look, it edits each PPD that lacks the edits and makes CUPS reread its configuration.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/paths.h"
#include "common/system_log.h"
#include "tools/helper/timer_scheduler.h"
#include "tools/ppd/process_signaller.h"
#include "tools/ppd/regular_file.h"

namespace qp::helper {

using Clock = std::function<std::chrono::system_clock::time_point()>;

inline constexpr std::chrono::seconds kMonitorInterval{10};

struct HelperServices {
  const Paths& paths;
  SystemLog& log;
  ppd::ProcessSignaller& processes;
  std::ostream& progress;  // progress lines for whoever runs the daemon (standard error)
  Clock now;
  std::chrono::milliseconds monitorInterval = kMonitorInterval;  // tests of the daemon shorten it
};

class QPEH {
 public:
  // A PPD modified less than this long ago (or as far ahead of the clock) may still be being
  // written: it is left for a later look, which comes back to it even if the folder keeps its date.
  static constexpr std::chrono::seconds kSettleTime{5};

  explicit QPEH(HelperServices services);

  // The start-up steps, the first look at the PPD folder included, then the repeating timer.
  void toolDidLoad(TimerScheduler& scheduler);

  // One look at the PPD folder; a pass over every PPD when its modification time has changed,
  // otherwise over the PPDs that the last pass left because they were being written. Nothing that
  // goes wrong with one PPD ends the pass.
  void handleConsistencyMonitor();

  using Date = std::optional<std::chrono::system_clock::time_point>;
  const Date& fileModDatePPD() const { return fileModDatePPD_; }

 private:
  bool moveBackup(const std::filesystem::path& file, const char* failure);
  bool removeIfPresent(const std::filesystem::path& file, const char* failure);
  bool installFilter();
  void removeLegacyLoginItem();

  struct Pass {
    bool changed = false;                                     // a PPD was replaced: CUPS rereads
    std::vector<std::filesystem::path> unsettled;             // for the next look
    std::map<std::filesystem::path, ppd::FileStamp> skipped;  // cannot be edited
  };
  void runPass(const std::vector<std::filesystem::path>& files, bool wholeFolder);
  void editPpd(const std::filesystem::path& file, Pass& pass);
  bool mayBeBeingWritten(const ppd::FileStamp& stamp) const;
  void skip(const std::filesystem::path& file, const std::string& reason, Pass& pass);

  HelperServices services_;
  std::unique_ptr<RepeatingTimer> consistencyMonitorTimer_;
  Date fileModDatePPD_;
  // PPDs left for being written (or rewritten during their edit), in path order.
  std::vector<std::filesystem::path> unsettled_;
  // PPDs that cannot be edited and were logged, as they were then: each version of a file is logged
  // once, not at every pass. A whole-folder pass keeps only those that it still skipped.
  std::map<std::filesystem::path, ppd::FileStamp> reported_;
};

}  // namespace qp::helper
