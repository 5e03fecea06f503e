// The agent's job road: the in-memory job table `printJob`, intake, tracking, standing batches,
// billing-ID checks, cancellation, and the second half from "printed" to the job-log row.
//
// Every method runs on the main thread (the program's main queue); the CUPS polls run on the
// global queue and hand their results back to the main queue. The controller talks to the world
// only through the ports it is given, so the program wires in Qt, libcups and the preferences
// store, and tests wire in fakes under a manual clock.
//
// Job status numbers: -1 no such job, 0 waiting for a billing ID, 1 allowed to print,
// 2 cancelled, 3 printed and waiting for CUPS to finish it.
//
// Any peer the filter socket serves can announce jobs, so the table is bounded: a job past a
// bound is refused, and the filter's polls for it are answered 2, as for a job the user cancelled,
// so that it does not print unbilled.
//
// A job whose filter never reports (a filter killed with its CUPS job, a job cancelled from
// elsewhere) would hold its record for the life of the agent, and enough of them would refuse
// every later job. So the records that wait for a billing ID or for "printedJob" are checked
// against CUPS every minute while there are any, and at once when a job is refused at a bound: a
// record whose job CUPS lists as completed, cancelled or aborted, or lists no more (after a
// request that CUPS answered), at checks at least five seconds apart, is dropped without a row.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/core/agent_preferences.h"
#include "agent/core/batch_notice.h"
#include "agent/core/billing_id_dialog.h"
#include "agent/core/cups_client.h"
#include "agent/core/job_value.h"
#include "agent/core/notifications.h"
#include "agent/core/qp_combo_box_data_source.h"
#include "agent/core/scheduler.h"
#include "common/system_log.h"

namespace qp::agent {

// What the controller needs from the program. The references must outlive the controller; the
// shared ones are kept by polls still running when it goes.
struct AgentPorts {
  AgentPreferences& preferences;
  BillingIdDialogs& dialogs;
  BatchNotice& batchNotice;
  Notifications& notifications;
  const Clock& clock;
  SystemLog& log;
  std::shared_ptr<CupsClient> cups;
  std::shared_ptr<Scheduler> scheduler;
};

// What the filter's peers can make the table hold. CUPS runs a printer's filters one job at a
// time and holds that printer's later jobs until the filter is done, so each printer has at most
// one of the user's jobs at a dialog, and a record leaves the table once CUPS has finished its job.
// No user prints on 64 printers at once; the rest of the 512 records is room for jobs whose end
// never reaches the agent. Benchmarks that keep every job they send lift the bounds.
struct JobTableLimits {
  std::size_t waitingJobs = 64;  // status 0: a dialog on the screen each
  std::size_t jobs = 512;        // records of every status
  // A real job's fields take a few kilobytes at most; this keeps a full table to some 32 MiB.
  std::size_t jobFieldBytes = 64 * 1024;
  // Refused jobs whose polls are still answered 2; an older one is answered -1 again. The filter
  // asks right after it has sent a job, and each connection has only a few jobs waiting for the
  // main queue, so it takes thousands of connections at once to refuse this many in between.
  std::size_t rememberedRefusals = 4096;
};

enum JobStatus : int {
  kNoSuchJob = -1,
  kWaiting = 0,
  kAuthorized = 1,
  kCancelled = 2,
  kPrinted = 3,
};

class quirePadController final : public DialogSender {
 public:
  // One record of the job table.
  struct JobRecord {
    JobDictionary jobDict;  // as the filter sent it; never changed
    int status = kNoSuchJob;
    std::optional<std::string> billingID;
    std::uint64_t serial = 0;  // the order of intake: which record a poll was started for
    bool removing = false;     // its removal poll runs
    bool cancelSent = false;   // its CUPS job was asked to cancel
    // When a check first found its CUPS job ended, while no "printedJob" had come.
    std::optional<std::chrono::system_clock::time_point> endedSince;
    // Declared last so that the dialog goes before the job dictionary it showed.
    std::unique_ptr<BillingIdDialog> dialogWindowController;
  };

  static constexpr std::chrono::seconds kPollInterval{5};
  static constexpr std::chrono::seconds kBatchLifetime{600};
  static constexpr std::int64_t kBatchJobs = 10;

  // Refusals come in floods: one line a minute in the system log says enough.
  static constexpr std::chrono::seconds kRefusalLogPeriod{60};

  // The check for jobs that ended without word from the filter: its period, how long a job must
  // have been seen ended before its record goes, and how many CUPS requests it has out at once.
  static constexpr std::chrono::seconds kEndedJobCheckPeriod{60};
  static constexpr std::chrono::seconds kEndedJobGrace{5};
  static constexpr std::size_t kMaxEndedJobRequests = 4;

  // Makes the user database's folder and tables, and opens the controller's own billing-ID
  // source on it.
  quirePadController(AgentPorts ports, std::filesystem::path userDatabase,
                     JobTableLimits limits = {});
  ~quirePadController() override;
  quirePadController(const quirePadController&) = delete;
  quirePadController& operator=(const quirePadController&) = delete;

  // Records a job announced by the filter under its key (`cups_job_id` of `jobDict`, `device`).
  // False, changing nothing, when the table already holds the key; false too when the job is
  // refused at a bound above.
  bool addJob(JobDictionary jobDict, const std::string& device);

  // DialogSender.
  int authorizeJob(std::int32_t jobId, const std::string& device,
                   const std::string& billingId) override;
  void addBatch(const std::string& billingId, const std::string& scope) override;
  void cancelJob(std::int32_t jobId, const std::string& device) override;

  int jobStatus(std::int32_t jobId, const std::string& device) const;

  // The agent is ending: closes every billing-ID dialog without an answer, so that its job is
  // neither authorised nor cancelled and stays held in CUPS, as if the agent had been killed.
  void closeDialogs();

  // The filter reports the job printed: a tracked job in status 1 goes to 3 and is logged once
  // CUPS has finished it; a job on an untracked printer leaves the table without a row.
  bool printedJob(std::int32_t jobId, const std::string& device);
  // Cancels the CUPS job of a cancelled record, then drops the record once CUPS has finished
  // the job. The record never leaves the table before a later main-queue task. One removal poll
  // runs a record however often this is called; a key without a record starts none.
  bool removeJob(std::int32_t jobId, const std::string& device);
  // Writes the job's row into the user's job log, then removes the record.
  bool logJob(std::int32_t jobId, const std::string& device);

  bool idNotNull() const { return ports_.preferences.idNotNull(); }
  bool idExsists() const { return ports_.preferences.idExsists(); }

  const JobRecord* findJob(std::int32_t jobId, const std::string& device) const;
  size_t jobCount() const { return printJob_.size(); }
  QPComboBoxDataSource& billingIdSource() { return billingIds_; }

 private:
  struct Poll;
  struct EndedJobCheck;

  JobRecord* record(std::int32_t jobId, const std::string& device);
  // Remembers the refusal and logs it, at most once a period; false, for addJob to return.
  bool refuse(std::int32_t jobId, const JobKey& key, const std::string& why);
  std::size_t waitingJobs() const;
  bool isTracked(const std::optional<std::string>& device) const;
  bool applyBatch(std::int32_t jobId, const std::string& device, const JobDictionary& jobDict,
                  std::optional<DialogRequest::Prefill>& prefill);
  void openDialog(JobRecord& record, std::int32_t jobId, const std::string& device,
                  std::optional<DialogRequest::Prefill> prefill);
  void storeBatch(const std::vector<BatchRecord>& batch);

  // The check for jobs that ended without word from the filter (see the top of this file). A
  // request asked for while one runs makes it run once more when it ends.
  void checkForEndedJobs();
  void checkForEndedJobsAtABound();
  void armEndedJobCheck(bool EndedJobCheck::*armed, std::chrono::seconds after);
  void askAboutEndedJobs();
  void endedJobsAnswered(const std::string& printer,
                         const std::optional<std::vector<CupsJob>>& answer);
  static bool waitsForTheFilter(const JobRecord& job);

  static void completionPoll(std::shared_ptr<const Poll> poll);
  static void removalPoll(std::shared_ptr<const Poll> poll);
  // At the end of a removal poll: drops the record it was started for.
  void erase(const Poll& poll);

  AgentPorts ports_;
  std::filesystem::path userDatabase_;
  JobTableLimits limits_;
  QPComboBoxDataSource billingIds_;
  std::unordered_map<JobKey, JobRecord, JobKeyHash> printJob_;
  std::uint64_t nextSerial_ = 1;
  struct EndedJobCheck {
    bool running = false;
    bool again = false;                 // asked for while running
    std::vector<std::string> printers;  // still to ask CUPS about
    std::size_t asking = 0;             // requests out
    std::uint64_t judged = 0;           // the records it judges are those of a lower serial
    std::size_t dropped = 0;
    bool seenEnded = false;  // it found a job ended that has yet to stay so for the grace
    bool periodic = false;   // a periodic check is due
    bool followUp = false;   // a check after the grace is due
    bool atABound = false;   // one started at a bound less than kPollInterval ago
  };
  EndedJobCheck endedJobs_;
  // Hashes of the keys of the last refused jobs, oldest first: a key may be as long as the job's
  // archive.
  std::deque<std::size_t> refusedKeys_;
  std::optional<std::chrono::system_clock::time_point> refusalLogged_;
  // Polls reach the controller through this, so a result arriving after it is gone is dropped.
  std::shared_ptr<quirePadController> self_;
};

}  // namespace qp::agent
