#include "tools/helper/QPEH.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <utility>

#include "tools/helper/LoginItemAPI.h"
#include "tools/ppd/ppd_edits.h"
#include "tools/ppd/ppd_folder.h"
#include "tools/ppd/ppd_markers.h"
#include "tools/ppd/regular_file.h"

namespace qp::helper {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConversionFile = "apple.convs";
constexpr std::string_view kLegacyConversionFile = "k7rk.convs";
constexpr std::string_view kLegacyTypesFile = "k7rk.types";

// The first look after start-up must run a pass, so the stored date starts in the past.
constexpr std::chrono::seconds kStartDateOffset{20};

// The filter is a program, which may be far larger than a PPD; the bound only keeps a wrong file
// from taking all memory.
constexpr std::size_t kMaxFilterBytes = std::size_t{256} << 20;

// A file's time as the clock's, held at the clock's ends: the nanosecond clock spans only the years
// 1677 to 2262, and a file (or root's touch) may carry any date. A date held at an end still
// compares as far past or far future, which is all a look asks of it.
std::chrono::system_clock::time_point timePoint(const timespec& time) {
  using Clock = std::chrono::system_clock;
  constexpr auto kMaxSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(Clock::duration::max()).count() - 1;
  if (time.tv_sec > kMaxSeconds) return Clock::time_point::max();
  if (time.tv_sec < -kMaxSeconds) return Clock::time_point::min();
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

QPEH::Date modificationTime(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;  // never equal: the look runs a pass
  return timePoint(info.st_mtim);
}

fs::path withSuffix(const fs::path& file, std::string_view suffix) {
  fs::path result = file;
  result += suffix;
  return result;
}

}  // namespace

QPEH::QPEH(HelperServices services) : services_(std::move(services)) {}

bool QPEH::moveBackup(const fs::path& file, const char* failure) {
  std::error_code error;
  const fs::path backup = withSuffix(file, ".bak");
  if (fs::exists(file, error) || !fs::exists(backup, error)) return false;
  fs::rename(backup, file, error);
  if (!error) return true;
  services_.log.error(failure);
  return false;
}

bool QPEH::removeIfPresent(const fs::path& file, const char* failure) {
  std::error_code error;
  if (!fs::exists(file, error)) return false;
  if (fs::remove(file, error)) return true;
  services_.log.error(failure);
  return false;
}

bool QPEH::installFilter() {
  const Paths& paths = services_.paths;
  std::error_code error;
  if (fs::exists(paths.installedFilter(), error)) return false;
  std::string failure;
  // The installer may have placed the source as a link; the installed copy is a file of its own,
  // owned by root with the mode CUPS demands of a filter.
  const auto source =
      ppd::readRegularFile(paths.filterSource(), failure, ppd::Links::Follow, kMaxFilterBytes);
  fs::create_directories(paths.filterFolder(), error);
  if (!source ||
      !ppd::writeFileAtomically(paths.installedFilter(), source->bytes, {0, 0, 0755}, failure)) {
    services_.log.error("quirePad failed to install qpfilter and most likley won't work");
    services_.log.info(failure);
  }
  return true;
}

void QPEH::removeLegacyLoginItem() {
  const Paths& paths = services_.paths;
  const std::string name = paths.legacyAgentLoginItem().filename().string();
  const auto names = GetLoginItems(paths, kLoginItemsAllUsers);
  if (!names || std::find(names->begin(), names->end(), name) == names->end()) return;
  services_.progress << (RemoveLoginItem(paths, kLoginItemsAllUsers,
                                         paths.legacyAgentLoginItem().string())
                             ? "\nLoginItem successfully removed.\n"
                             : "\nCould not remove LoginItem.\n");
}

void QPEH::toolDidLoad(TimerScheduler& scheduler) {
  const Paths& paths = services_.paths;
  const fs::path config = paths.cupsConfigFolder();
  bool changed = false;
  changed |=
      moveBackup(config / kConversionFile,
                 "quirePad activate to deactivate apple.convs and most likley broke printing");
  changed |= moveBackup(paths.cupsMimeFolder() / kConversionFile,
                        "quirePad failed to deactivate apple.convs and most likley won't work");
  changed |= removeIfPresent(config / kLegacyConversionFile,
                             "quirePad failed to remove k7rk.convs and most likley won't work");
  changed |= removeIfPresent(config / kLegacyTypesFile,
                             "quirePad failed to remove k7rk.types and most likley won't work");
  // A failed copy still reloads: CUPS may have a filter by then that it has not seen yet.
  const bool filterWasMissing = installFilter();
  if (filterWasMissing || changed) services_.processes.signalByName(ppd::kCupsDaemon, SIGHUP);
  removeLegacyLoginItem();

  fileModDatePPD_ = services_.now() - kStartDateOffset;
  consistencyMonitorTimer_ = scheduler.scheduleRepeating(services_.monitorInterval,
                                                         [this] { handleConsistencyMonitor(); });
  handleConsistencyMonitor();
}

void QPEH::handleConsistencyMonitor() {
  const fs::path folder = services_.paths.ppdFolder();
  // Read before the pass: the pass's own writes change the folder, so the next look runs one more
  // pass, which finds nothing to do (or the next competing prefilter of a file).
  const Date lookDate = modificationTime(folder);
  if (!lookDate || !fileModDatePPD_ || *lookDate != *fileModDatePPD_) {
    runPass(ppd::listPpdFiles(folder), /*wholeFolder=*/true);
  } else if (!unsettled_.empty()) {
    // A rewrite in place leaves the folder's date alone, so nothing else would bring them back.
    runPass(std::exchange(unsettled_, {}), /*wholeFolder=*/false);
  }
  fileModDatePPD_ = lookDate;
}

void QPEH::runPass(const std::vector<fs::path>& files, bool wholeFolder) {
  Pass pass;
  for (const fs::path& file : files) {
    try {
      editPpd(file, pass);
    } catch (const std::exception& error) {
      // The PPDs after this one would otherwise go unrouted, their printers unbilled.
      skip(file, error.what(), pass);
    }
  }
  unsettled_ = std::move(pass.unsettled);
  if (wholeFolder) reported_ = std::move(pass.skipped);
  if (pass.changed) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    services_.processes.signalByName(ppd::kCupsDaemon, SIGHUP);
  }
}

// Edits one PPD and writes it once with every edit.
void QPEH::editPpd(const fs::path& file, Pass& pass) {
  std::string failure;
  const auto ppd = ppd::readRegularFile(file, failure);
  if (!ppd) return skip(file, failure, pass);
  // What was read may be the first part of a file still being written: it waits for a later look.
  if (mayBeBeingWritten(ppd->stamp)) return pass.unsettled.push_back(file);
  std::string text = ppd->bytes;
  const ppd::PrefilterEdits prefilters = ppd::editPrefilters(text);
  const ppd::RemoteEdit remote = ppd::routeRemoteFilters(text);
  if (remote == ppd::RemoteEdit::NoLineAbove)
    services_.log.error("Exception while processing ppd " + file.string() +
                        " (no line above the remote printer's filter lines)");
  if (!prefilters.any() && remote != ppd::RemoteEdit::Routed) return;
  switch (ppd::replaceIfUnchanged(file, text, *ppd, failure)) {
    case ppd::Replacement::Replaced:
      break;
    case ppd::Replacement::Changed:
      return pass.unsettled.push_back(file);
    case ppd::Replacement::Failed:
      return services_.log.error("quirePad failed to write ppd: " + failure);
  }
  pass.changed = true;
  const std::string name = file.filename().string();
  std::ostream& out = services_.progress;
  if (prefilters.disabledForeign) out << "regd: disabled vendor prefilter in " << name << "\n";
  for (std::size_t i = 0; i < ppd::kPrefilterLines.size(); ++i)
    if (prefilters.added[i])
      out << "regd: Added prefilter (" << ppd::kPrefilterLines[i].mimeType << ") to ppd " << name
          << "\n";
  if (remote == ppd::RemoteEdit::Routed) out << "regd: Modified filters for remote printer\n";
}

bool QPEH::mayBeBeingWritten(const ppd::FileStamp& stamp) const {
  const auto now = services_.now();
  const auto modified = timePoint(stamp.modified);
  return modified > now - kSettleTime && modified < now + kSettleTime;
}

// Logs a PPD that cannot be edited once for as long as it stays as it is, not at every pass.
void QPEH::skip(const fs::path& file, const std::string& reason, Pass& pass) {
  const auto stamp = ppd::stampOf(file);
  if (!stamp) return;  // gone since the folder was listed: nothing to route
  pass.skipped.insert_or_assign(file, *stamp);
  const auto reported = reported_.find(file);
  if (reported != reported_.end() && reported->second == *stamp) return;
  reported_.insert_or_assign(file, *stamp);
  services_.log.error("quirePad cannot edit ppd: " + reason);
}

}  // namespace qp::helper
