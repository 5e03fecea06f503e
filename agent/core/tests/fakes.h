// Fakes of the agent core's ports, all driven from the test's thread: a manual scheduler that is
// also the clock, in-memory preferences, a scripted CUPS, and dialogs that record what they
// were asked to show.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/core/agent_preferences.h"
#include "agent/core/batch_notice.h"
#include "agent/core/billing_id_dialog.h"
#include "agent/core/cups_client.h"
#include "agent/core/notifications.h"
#include "agent/core/quire_pad_controller.h"
#include "agent/core/scheduler.h"
#include "common/system_log.h"

namespace qp::agent::fakes {

// Runs main and global tasks on the calling thread, in the order they were posted, and delayed
// tasks when advance() reaches them. Its time is also the wall clock of the core.
class ManualScheduler final : public Scheduler, public Clock {
 public:
  enum class Where { None, Main, Global };
  static constexpr Duration kNow = Duration::zero();

  void runOnMain(Task task) override { post(Where::Main, kNow, std::move(task)); }
  void runOnMainAfter(Duration delay, Task task) override {
    post(Where::Main, delay, std::move(task));
  }
  void runOnGlobal(Task task) override { post(Where::Global, kNow, std::move(task)); }
  void runOnGlobalAfter(Duration delay, Task task) override {
    post(Where::Global, delay, std::move(task));
  }
  std::chrono::system_clock::time_point now() const override { return start_ + elapsed_; }

  // Runs every task that is due now, including those they post for now.
  void runUntilIdle() {
    for (;;) {
      auto next = std::min_element(pending_.begin(), pending_.end());
      if (next == pending_.end() || next->due > elapsed_) return;
      Pending p = std::move(*next);
      pending_.erase(next);
      Where outer = current_;
      current_ = p.where;
      p.task();
      current_ = outer;
    }
  }
  // Moves time forward, running each delayed task at its own moment.
  void advance(Duration by) {
    Duration target = elapsed_ + by;
    runUntilIdle();
    for (;;) {
      auto next = std::min_element(pending_.begin(), pending_.end());
      if (next == pending_.end() || next->due > target) break;
      elapsed_ = next->due;
      runUntilIdle();
    }
    elapsed_ = target;
    runUntilIdle();
  }
  Where current() const { return current_; }
  // The most global tasks that ever waited at once.
  size_t mostPendingOnGlobal() const { return mostPendingOnGlobal_; }
  Duration elapsed() const { return elapsed_; }
  size_t pendingCount() const { return pending_.size(); }
  size_t pendingCount(Where where) const {
    return static_cast<size_t>(std::count_if(pending_.begin(), pending_.end(),
                                             [&](const Pending& p) { return p.where == where; }));
  }
  void dropPending() { pending_.clear(); }

 private:
  struct Pending {
    Duration due;
    std::uint64_t sequence;
    Where where;
    Task task;
    bool operator<(const Pending& o) const {
      return due != o.due ? due < o.due : sequence < o.sequence;
    }
  };
  void post(Where where, Duration delay, Task task) {
    pending_.push_back(Pending{elapsed_ + delay, sequence_++, where, std::move(task)});
    mostPendingOnGlobal_ = std::max(mostPendingOnGlobal_, pendingCount(Where::Global));
  }

  std::chrono::system_clock::time_point start_ =
      std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{9};
  Duration elapsed_{};
  std::uint64_t sequence_ = 0;
  Where current_ = Where::None;
  std::deque<Pending> pending_;
  size_t mostPendingOnGlobal_ = 0;
};

class FakePreferences final : public AgentPreferences {
 public:
  std::optional<std::string> serverName_;
  std::optional<std::string> serverDomain_;
  double syncDelay_ = 0;
  bool hideStatusMenu_ = false;
  std::vector<std::string> nonTrackedDevices_;
  bool invertNonTrackedDevices_ = false;
  std::optional<std::vector<BatchRecord>> batch_;
  bool silentBatch_ = false;
  bool hideBatchControls_ = false;
  bool billingIDAsPin_ = false;
  bool idNotNull_ = false;
  bool idExsists_ = false;
  int batchWrites = 0;
  bool failWrites = false;

  std::optional<std::string> serverName() const override { return serverName_; }
  std::optional<std::string> serverDomain() const override { return serverDomain_; }
  double syncDelay() const override { return syncDelay_; }
  bool hideStatusMenu() const override { return hideStatusMenu_; }
  std::vector<std::string> nonTrackedDevices() const override { return nonTrackedDevices_; }
  bool invertNonTrackedDevices() const override { return invertNonTrackedDevices_; }
  std::optional<std::vector<BatchRecord>> batch() const override { return batch_; }
  bool silentBatch() const override { return silentBatch_; }
  bool hideBatchControls() const override { return hideBatchControls_; }
  bool billingIDAsPin() const override { return billingIDAsPin_; }
  bool idNotNull() const override { return idNotNull_; }
  bool idExsists() const override { return idExsists_; }
  bool setBatch(const std::vector<BatchRecord>& batch, std::string* error) override {
    if (failWrites) {
      if (error) *error = "disk full";
      return false;
    }
    ++batchWrites;
    batch_ = batch;
    return true;
  }
};

// A print system with scripted job lists. Each request for a printer takes the next scripted
// list for it (the last one repeats); cancelling marks the job cancelled in later answers.
class FakeCups final : public CupsClient {
 public:
  explicit FakeCups(ManualScheduler& scheduler) : scheduler_(scheduler) {}

  struct Request {
    std::string printer;
    ManualScheduler::Duration at;
  };

  void script(const std::string& printer, std::vector<std::vector<CupsJob>> answers) {
    answers_[printer] = std::deque<std::vector<CupsJob>>(answers.begin(), answers.end());
  }
  std::optional<std::vector<CupsJob>> jobs(const std::string& printer) override {
    onGlobal("jobs");
    requests.push_back(Request{printer, scheduler_.elapsed()});
    if (unanswered.count(printer)) return std::nullopt;
    auto& queue = answers_[printer];
    if (queue.empty()) return std::vector<CupsJob>{};
    std::vector<CupsJob> answer = queue.front();
    if (queue.size() > 1) queue.pop_front();
    for (CupsJob& job : answer) {
      if (honourCancel && cancelled.count({printer, job.id})) {
        job.state = static_cast<int>(CupsJobState::Cancelled);
      }
    }
    return answer;
  }
  bool cancelJob(const std::string& printer, std::int32_t jobId) override {
    onGlobal("cancelJob");
    cancelled[{printer, jobId}] = scheduler_.elapsed();
    return true;
  }

  bool honourCancel = true;
  std::set<std::string> unanswered;  // printers whose requests get no answer
  std::vector<Request> requests;
  std::map<std::pair<std::string, std::int32_t>, ManualScheduler::Duration> cancelled;
  std::vector<std::string> offMainErrors;  // requests made off the global queue

 private:
  void onGlobal(const char* what) {
    if (scheduler_.current() != ManualScheduler::Where::Global) offMainErrors.push_back(what);
  }
  ManualScheduler& scheduler_;
  std::map<std::string, std::deque<std::vector<CupsJob>>> answers_;
};

class FakeDialog final : public BillingIdDialog {
 public:
  FakeDialog(const DialogRequest& request, DialogSender& sender, std::shared_ptr<bool> destroyed)
      : request_(request), jobDict_(*request.jobDict), sender_(sender), destroyed_(destroyed) {}
  ~FakeDialog() override { *destroyed_ = true; }

  // The user's actions, as the real dialog's handlers would run them. Each reports whether the
  // dialog survived its own handler.
  int accept(const std::string& id, std::optional<std::string> batchScope = std::nullopt) {
    int result = sender_.authorizeJob(request_.jobId, request_.device, id);
    if (result == 0 && batchScope) sender_.addBatch(id, *batchScope);
    return result;
  }
  bool cancel() {
    std::shared_ptr<bool> destroyed = destroyed_;
    sender_.cancelJob(request_.jobId, request_.device);
    if (*destroyed) return false;
    closedByUser_ = true;  // touches the dialog after the call, as a real handler does
    return true;
  }
  const DialogRequest& request() const { return request_; }
  const JobDictionary& jobDict() const { return jobDict_; }

 private:
  DialogRequest request_;
  JobDictionary jobDict_;
  DialogSender& sender_;
  std::shared_ptr<bool> destroyed_;
  bool closedByUser_ = false;
};

class FakeDialogs final : public BillingIdDialogs {
 public:
  struct Opened {
    FakeDialog* dialog;
    std::shared_ptr<bool> destroyed;
    DialogRequest request;
    bool alive() const { return !*destroyed; }
  };
  std::unique_ptr<BillingIdDialog> open(const DialogRequest& request,
                                        DialogSender& sender) override {
    if (failToLoad) return nullptr;
    auto destroyed = std::make_shared<bool>(false);
    auto dialog = std::make_unique<FakeDialog>(request, sender, destroyed);
    opened.push_back(Opened{dialog.get(), destroyed, request});
    opened.back().request.jobDict = nullptr;
    return dialog;
  }
  FakeDialog& last() { return *opened.back().dialog; }

  bool failToLoad = false;
  std::vector<Opened> opened;
};

class FakeNotice final : public BatchNotice {
 public:
  void showBatchForID(const std::string& billingId) override { shown.push_back(billingId); }
  std::vector<std::string> shown;
};

class FakeNotifications final : public Notifications {
 public:
  void post(const std::string& name) override { posted.push_back(name); }
  std::vector<std::string> posted;
};

class FakeLog final : public SystemLog {
 public:
  void log(Level, std::string_view message) override { lines.emplace_back(message); }
  std::vector<std::string> lines;
};

// The main-thread ports of a controller, faked, for tests that bring their own CUPS, scheduler
// and clock.
struct FakePorts {
  FakePreferences prefs;
  FakeDialogs dialogs;
  FakeNotice notice;
  FakeNotifications notifications;
  FakeLog log;

  AgentPorts with(const Clock& clock, std::shared_ptr<CupsClient> cups,
                  std::shared_ptr<Scheduler> scheduler) {
    return AgentPorts{prefs, dialogs, notice,          notifications,
                      clock, log,     std::move(cups), std::move(scheduler)};
  }
};

}  // namespace qp::agent::fakes
