// The agent's job road behind its real filter socket, for tests and benchmarks: the real core,
// preferences in a temporary folder, the main queue run by a dispatch run loop on a thread of its
// own, and fakes for the print system, the dialogs and the notices.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/app/controller_filter_jobs.h"
#include "agent/archive/tests/archive_writer.h"
#include "agent/core/dispatch_scheduler.h"
#include "agent/core/quire_pad_controller.h"
#include "agent/core/store_agent_preferences.h"
#include "agent/filter/filter_server.h"
#include "dispatch/main_queue.h"
#include "dispatch/queue.h"
#include "testing/recording_log.h"

namespace qp::agent::testing {

// Runs the main queue on a thread of its own for as long as it lives.
class MainQueueThread {
 public:
  MainQueueThread() : thread_([this] { loop_.run(); }) {
    // run() installs the loop; a task that runs proves it.
    std::atomic<bool> up{false};
    dispatch::mainQueue()->async([&] { up = true; });
    while (!up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~MainQueueThread() {
    loop_.stop();
    thread_.join();
  }
  template <typename F>
  auto onMain(F&& f) {
    decltype(f()) result{};
    dispatch::mainQueue()->sync([&] { result = f(); });
    return result;
  }

 private:
  dispatch::RunLoop loop_;
  std::thread thread_;
};

// A print system that never answers.
class SilentCups final : public CupsClient {
 public:
  std::optional<std::vector<CupsJob>> jobs(const std::string&) override { return std::nullopt; }
  bool cancelJob(const std::string&, std::int32_t) override { return true; }
};

class WaitingDialogs final : public BillingIdDialogs {
 public:
  std::unique_ptr<BillingIdDialog> open(const DialogRequest&, DialogSender&) override {
    ++opened;
    return std::make_unique<BillingIdDialog>();
  }
  std::atomic<int> opened{0};
};

class QuietNotice final : public BatchNotice {
 public:
  void showBatchForID(const std::string&) override {}
};

class QuietNotifications final : public Notifications {
 public:
  void post(const std::string&) override {}
};

// Polls `condition` until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A job archive as the filter sends it.
inline std::vector<std::uint8_t> jobArchive(std::int64_t jobId, const std::string& device,
                                            const std::string& app = "Writer",
                                            const std::string& padding = "") {
  std::vector<std::pair<std::string, std::string>> texts = {
      {"app_name", app}, {"document_name", "report.pdf"}, {"login_name", "ann"}};
  if (!device.empty()) texts.emplace_back("device_name", device);
  if (!padding.empty()) texts.emplace_back("padding", padding);
  return archive::testing::ArchiveWriter::job(texts, {{"cups_job_id", jobId}, {"page_count", 3}});
}

// The "addJob" line that announces `archive`.
inline std::string addJobLine(const std::vector<std::uint8_t>& archive) {
  return "addJob " + std::to_string(archive.size()) + "\r\n";
}

// Job `jobId` on "Office" as the filter announces it.
inline std::string addJobRequest(std::int64_t jobId) {
  const auto archive = jobArchive(jobId, "Office");
  std::string request = addJobLine(archive);
  request.append(archive.begin(), archive.end());
  return request;
}

inline std::string statusQuery(std::int64_t jobId) {
  return "jobStatus " + std::to_string(jobId) + " Office\r\n";
}

// The descriptors this process has open.
inline std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// The filter server's options, with `change` made to them.
inline filter::FilterServer::Options serverOptions(
    const std::function<void(filter::FilterServer::Options&)>& change) {
  filter::FilterServer::Options options;
  change(options);
  return options;
}

class AgentUnderTest {
 public:
  explicit AgentUnderTest(filter::FilterServer::Options options = {}, JobTableLimits limits = {})
      : folder_(makeFolder()),
        store_(std::string(kAgentDomain), Paths(folder_ / "root")),
        prefs_(store_) {
    core_ = main_.onMain([&] {
      return std::make_shared<quirePadController>(
          AgentPorts{prefs_, dialogs_, notice_, notifications_, clock_, log_,
                     std::make_shared<SilentCups>(), std::make_shared<DispatchScheduler>()},
          folder_ / "data" / "quirePad" / "core.db", limits);
    });
    jobs_ = std::make_unique<ControllerFilterJobs>(*core_);
    server_ = filter::FilterServer::make(*jobs_, dispatch::mainQueue(), log_, std::move(options));
  }
  ~AgentUnderTest() {
    server_->close();
    server_.reset();
    // The core leaves on the main queue, after every job operation still queued for it.
    main_.onMain([&] {
      jobs_.reset();
      core_.reset();
      return 0;
    });
    std::filesystem::remove_all(folder_);
  }

  bool listen() { return server_->listen(socketPath()); }
  std::string socketPath() const { return (folder_ / "agent.sock").string(); }
  const std::filesystem::path& folder() const { return folder_; }

  int status(std::int32_t jobId, const std::string& device) {
    return main_.onMain([&] { return core_->jobStatus(jobId, device); });
  }
  // The user gives a billing ID in the job's dialog.
  int authorize(std::int32_t jobId, const std::string& device, const std::string& billingId) {
    return main_.onMain([&] { return core_->authorizeJob(jobId, device, billingId); });
  }
  void setPreference(const std::string& key, PreferenceValue value) {
    main_.onMain([&] { return store_.set(key, std::move(value)); });
  }

  filter::FilterServer& server() { return *server_; }
  ::qp::testing::RecordingLog& log() { return log_; }
  WaitingDialogs& dialogs() { return dialogs_; }

 private:
  static std::filesystem::path makeFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qp-agent-XXXXXX").string();
    std::filesystem::path folder = ::mkdtemp(pattern.data());
    // Per-user files follow the XDG variables; point them into the folder.
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    return folder;
  }

  std::filesystem::path folder_;
  MainQueueThread main_;
  PreferencesStore store_;
  StoreAgentPreferences prefs_;
  WaitingDialogs dialogs_;
  QuietNotice notice_;
  QuietNotifications notifications_;
  SystemClock clock_;
  ::qp::testing::RecordingLog log_;
  std::shared_ptr<quirePadController> core_;
  std::unique_ptr<ControllerFilterJobs> jobs_;
  std::shared_ptr<filter::FilterServer> server_;
};

}  // namespace qp::agent::testing
