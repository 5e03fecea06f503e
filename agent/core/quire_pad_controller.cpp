#include "agent/core/quire_pad_controller.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "agent/core/job_log.h"
#include "agent/core/user_database.h"

namespace qp::agent {

namespace {

const std::filesystem::path& prepared(const std::filesystem::path& database) {
  prepareUserDatabase(database);
  return database;
}

// Completed, cancelled or aborted: stopped jobs may go on.
bool hasEnded(int state) {
  return state == static_cast<int>(CupsJobState::Completed) ||
         state == static_cast<int>(CupsJobState::Cancelled) ||
         state == static_cast<int>(CupsJobState::Aborted);
}

const CupsJob* findCupsJob(const std::vector<CupsJob>& jobs, std::int32_t jobId) {
  auto it = std::find_if(jobs.begin(), jobs.end(), [&](const CupsJob& j) { return j.id == jobId; });
  return it == jobs.end() ? nullptr : &*it;
}

}  // namespace

// What a poll carries, by value: it never holds the job record.
struct quirePadController::Poll {
  std::int32_t jobId;
  std::string cupsPrinter;              // the queue CUPS is asked about
  std::string keyPrinter;               // the printer of the job key
  std::optional<std::string> cancelOn;  // removal: cancel the job on this queue first
  std::shared_ptr<CupsClient> cups;
  std::shared_ptr<Scheduler> scheduler;
  std::weak_ptr<quirePadController> controller;
  std::uint64_t serial;  // of the record it was started for
};

quirePadController::quirePadController(AgentPorts ports, std::filesystem::path userDatabase,
                                       JobTableLimits limits)
    : ports_(std::move(ports)),
      userDatabase_(std::move(userDatabase)),
      limits_(limits),
      billingIds_(prepared(userDatabase_)),
      self_(this, [](quirePadController*) {}) {}

quirePadController::~quirePadController() = default;

quirePadController::JobRecord* quirePadController::record(std::int32_t jobId,
                                                          const std::string& device) {
  auto it = printJob_.find(JobKey{jobId, device});
  return it == printJob_.end() ? nullptr : &it->second;
}

const quirePadController::JobRecord* quirePadController::findJob(std::int32_t jobId,
                                                                 const std::string& device) const {
  auto it = printJob_.find(JobKey{jobId, device});
  return it == printJob_.end() ? nullptr : &it->second;
}

bool quirePadController::addJob(JobDictionary jobDict, const std::string& device) {
  std::int32_t jobId = int32Field(jobDict, "cups_job_id");
  JobKey key{jobId, device};
  if (printJob_.contains(key)) return false;
  if (printJob_.size() >= limits_.jobs) {
    checkForEndedJobsAtABound();
    return refuse(jobId, key, "the agent holds " + std::to_string(limits_.jobs) + " jobs already");
  }
  if (heldBytes(jobDict) > limits_.jobFieldBytes)
    return refuse(jobId, key,
                  "its fields take more than " + std::to_string(limits_.jobFieldBytes) + " bytes");
  std::erase(refusedKeys_, JobKeyHash{}(key));
  auto it = printJob_.try_emplace(key).first;
  JobRecord& job = it->second;  // references into the table survive later insertions
  job.jobDict = std::move(jobDict);
  job.serial = nextSerial_++;
  armEndedJobCheck(&EndedJobCheck::periodic, kEndedJobCheckPeriod);

  if (!isTracked(textField(job.jobDict, "device_name"))) {
    job.status = kAuthorized;
    return true;
  }
  std::optional<DialogRequest::Prefill> prefill;
  if (applyBatch(jobId, device, job.jobDict, prefill)) return true;
  if (waitingJobs() >= limits_.waitingJobs) {
    printJob_.erase(it);
    checkForEndedJobsAtABound();
    return refuse(jobId, key,
                  std::to_string(limits_.waitingJobs) + " jobs wait for a billing ID already");
  }
  openDialog(job, jobId, device, std::move(prefill));
  return true;
}

bool quirePadController::refuse(std::int32_t jobId, const JobKey& key, const std::string& why) {
  refusedKeys_.push_back(JobKeyHash{}(key));
  if (refusedKeys_.size() > limits_.rememberedRefusals) refusedKeys_.pop_front();
  const auto now = ports_.clock.now();
  // A clock set back ends the period, so that a refusal is never kept out of the log for long.
  if (!refusalLogged_ || now < *refusalLogged_ || now - *refusalLogged_ >= kRefusalLogPeriod) {
    refusalLogged_ = now;
    ports_.log.warning("Refused print job " + std::to_string(jobId) + ": " + why);
  }
  return false;
}

std::size_t quirePadController::waitingJobs() const {
  return static_cast<std::size_t>(
      std::count_if(printJob_.begin(), printJob_.end(),
                    [](const auto& entry) { return entry.second.status == kWaiting; }));
}

bool quirePadController::isTracked(const std::optional<std::string>& device) const {
  bool tracked = !ports_.preferences.invertNonTrackedDevices();
  if (!device) return tracked;
  // Each listing flips the flag, so a name listed twice counts as not listed.
  for (const std::string& name : ports_.preferences.nonTrackedDevices()) {
    if (name == *device) tracked = !tracked;
  }
  return tracked;
}

bool quirePadController::applyBatch(std::int32_t jobId, const std::string& device,
                                    const JobDictionary& jobDict,
                                    std::optional<DialogRequest::Prefill>& prefill) {
  std::optional<std::vector<BatchRecord>> batch = ports_.preferences.batch();
  if (!batch) return false;
  std::vector<std::string> scopes;
  if (auto app = textField(jobDict, "app_name")) scopes.push_back(*app);
  scopes.push_back(kGlobalScope);

  // The first accepted record wins, so an older record of a scope is used before a newer one.
  for (const std::string& scope : scopes) {
    for (const BatchRecord& candidate : *batch) {
      if (candidate.scope != scope || !candidate.id) continue;
      int result = authorizeJob(jobId, device, *candidate.id);
      prefill = DialogRequest::Prefill{*candidate.id, scope};
      if (result != 0) continue;

      if (candidate.jobsRemanning && candidate.expires) {
        std::vector<BatchRecord> changed = *batch;
        if (*candidate.jobsRemanning > 0 && *candidate.expires > ports_.clock.now()) {
          BatchRecord counted = candidate;
          --*counted.jobsRemanning;
          *std::find(changed.begin(), changed.end(), candidate) = counted;
          storeBatch(changed);
        } else {
          // Run out: the user is asked again, with the batch's ID and scope filled in.
          std::erase(changed, candidate);
          storeBatch(changed);
          return false;
        }
      }
      if (!ports_.preferences.silentBatch()) ports_.batchNotice.showBatchForID(*candidate.id);
      return true;
    }
  }
  return false;
}

void quirePadController::openDialog(JobRecord& job, std::int32_t jobId, const std::string& device,
                                    std::optional<DialogRequest::Prefill> prefill) {
  job.status = kWaiting;
  DialogRequest request;
  request.jobId = jobId;
  request.device = device;
  request.hideBatchControls = ports_.preferences.hideBatchControls();
  request.billingIDAsPin = ports_.preferences.billingIDAsPin();
  request.jobDict = &job.jobDict;
  request.prefill = std::move(prefill);
  std::unique_ptr<BillingIdDialog> dialog = ports_.dialogs.open(request, *this);
  if (!dialog) {
    // The job waits in status 0 for the life of the agent.
    std::printf("--failed\n");
    std::fflush(stdout);
    return;
  }
  job.dialogWindowController = std::move(dialog);
}

int quirePadController::authorizeJob(std::int32_t jobId, const std::string& device,
                                     const std::string& billingId) {
  const AgentPreferences& prefs = ports_.preferences;
  if (prefs.idNotNull() && billingId.empty()) return 1;
  // The whole ID is compared: a prefix of a long ID must not pass for a listed one.
  bool listed = billingIds_.containsID(billingId);
  if (prefs.idExsists() && !listed) return 2;
  if (JobRecord* job = record(jobId, device)) {
    job->status = kAuthorized;
    job->billingID = billingId;
  }
  // With a sync server the list is the server's and is replaced at every sync.
  if (!prefs.serverName() && !prefs.idExsists() && !listed) billingIds_.addID(billingId);
  return 0;
}

void quirePadController::addBatch(const std::string& billingId, const std::string& scope) {
  std::vector<BatchRecord> batch = ports_.preferences.batch().value_or(std::vector<BatchRecord>{});
  batch.push_back(BatchRecord{scope, billingId, ports_.clock.now() + kBatchLifetime, kBatchJobs});
  storeBatch(batch);
}

void quirePadController::storeBatch(const std::vector<BatchRecord>& batch) {
  std::string error;
  if (!ports_.preferences.setBatch(batch, &error)) {
    ports_.log.error("ERROR: could not save the batch setting: " + error);
  }
  ports_.notifications.post(kUserPreferencesDidChangeByApp);
}

void quirePadController::cancelJob(std::int32_t jobId, const std::string& device) {
  if (JobRecord* job = record(jobId, device)) job->status = kCancelled;
  removeJob(jobId, device);
}

int quirePadController::jobStatus(std::int32_t jobId, const std::string& device) const {
  if (const JobRecord* job = findJob(jobId, device)) return job->status;
  // Only hashes are kept: another key that shares one with a refused job, as likely as two
  // 64-bit hashes meeting, is answered as cancelled instead of unknown.
  const std::size_t refused = JobKeyHash{}(JobKey{jobId, device});
  return std::find(refusedKeys_.begin(), refusedKeys_.end(), refused) != refusedKeys_.end()
             ? kCancelled
             : kNoSuchJob;
}

void quirePadController::closeDialogs() {
  for (auto& [key, job] : printJob_) job.dialogWindowController.reset();
}

bool quirePadController::printedJob(std::int32_t jobId, const std::string& device) {
  JobRecord* job = record(jobId, device);
  std::optional<std::string> printer = job ? textField(job->jobDict, "device_name") : std::nullopt;
  if (!isTracked(printer)) {
    removeJob(jobId, device);
    return true;
  }
  if (!job || job->status != kAuthorized) return true;
  job->status = kPrinted;
  auto poll = std::make_shared<Poll>(Poll{jobId, printer.value_or(""), device, std::nullopt,
                                          ports_.cups, ports_.scheduler, self_, job->serial});
  ports_.scheduler->runOnGlobal([poll] { completionPoll(poll); });
  return true;
}

void quirePadController::completionPoll(std::shared_ptr<const Poll> poll) {
  // No answer counts as no job listed, as an empty answer does.
  const std::vector<CupsJob> jobs =
      poll->cups->jobs(poll->cupsPrinter).value_or(std::vector<CupsJob>{});
  const CupsJob* job = findCupsJob(jobs, poll->jobId);
  int state = job ? job->state : static_cast<int>(CupsJobState::Completed);
  // An unlisted job (none listed, or the request failed) was finished and purged: log it.
  bool log = state == static_cast<int>(CupsJobState::Completed);
  bool drop = state == static_cast<int>(CupsJobState::Aborted) ||
              state == static_cast<int>(CupsJobState::Cancelled);
  if (state <= static_cast<int>(CupsJobState::Processing)) {
    poll->scheduler->runOnGlobalAfter(kPollInterval, [poll] { completionPoll(poll); });
    return;
  }
  if (!log && !drop) return;  // stopped, or a state unknown to us: the record stays in 3
  poll->scheduler->runOnMain([poll, log] {
    if (auto controller = poll->controller.lock()) {
      log ? controller->logJob(poll->jobId, poll->keyPrinter)
          : controller->removeJob(poll->jobId, poll->keyPrinter);
    }
  });
}

bool quirePadController::removeJob(std::int32_t jobId, const std::string& device) {
  JobRecord* job = record(jobId, device);
  // Without a record there is nothing to take out, and nothing to poll CUPS for.
  if (!job) return true;
  std::optional<std::string> cancelOn;
  if (job->status == kCancelled && !job->cancelSent) {
    cancelOn = textField(job->jobDict, "device_name").value_or("");
    job->cancelSent = true;
  }
  // Even the CUPS cancel runs on the global queue: the request may block, and the record (with
  // a dialog that may be calling us right now) must outlive this call.
  auto poll = std::make_shared<Poll>(Poll{jobId, device, device, std::move(cancelOn), ports_.cups,
                                          ports_.scheduler, self_, job->serial});
  if (job->removing) {
    // One removal poll a job, however often the filter reports it: only a cancel still owed goes.
    if (poll->cancelOn)
      ports_.scheduler->runOnGlobal(
          [poll] { poll->cups->cancelJob(*poll->cancelOn, poll->jobId); });
    return true;
  }
  job->removing = true;
  ports_.scheduler->runOnGlobal([poll] {
    if (poll->cancelOn) poll->cups->cancelJob(*poll->cancelOn, poll->jobId);
    removalPoll(poll);
  });
  return true;
}

void quirePadController::removalPoll(std::shared_ptr<const Poll> poll) {
  const std::vector<CupsJob> jobs =
      poll->cups->jobs(poll->cupsPrinter).value_or(std::vector<CupsJob>{});
  const CupsJob* job = findCupsJob(jobs, poll->jobId);
  if (job && job->state <= static_cast<int>(CupsJobState::Processing)) {
    poll->scheduler->runOnGlobalAfter(kPollInterval, [poll] { removalPoll(poll); });
    return;
  }
  poll->scheduler->runOnMain([poll] {
    if (auto controller = poll->controller.lock()) controller->erase(*poll);
  });
}

void quirePadController::erase(const Poll& poll) {
  // Only the record the poll was started for: one made later under the same key stays.
  auto it = printJob_.find(JobKey{poll.jobId, poll.keyPrinter});
  if (it != printJob_.end() && it->second.serial == poll.serial) printJob_.erase(it);
}

bool quirePadController::waitsForTheFilter(const JobRecord& job) {
  return (job.status == kWaiting || job.status == kAuthorized) && !job.removing;
}

void quirePadController::armEndedJobCheck(bool EndedJobCheck::*armed, std::chrono::seconds after) {
  if (endedJobs_.*armed) return;
  endedJobs_.*armed = true;
  ports_.scheduler->runOnMainAfter(after, [weak = std::weak_ptr(self_), armed] {
    if (auto controller = weak.lock()) {
      controller->endedJobs_.*armed = false;
      controller->checkForEndedJobs();
    }
  });
}

void quirePadController::checkForEndedJobsAtABound() {
  // Refusals come in floods: one check for the first, and one a poll interval for the rest.
  if (endedJobs_.atABound) return;
  endedJobs_.atABound = true;
  ports_.scheduler->runOnMainAfter(kPollInterval, [weak = std::weak_ptr(self_)] {
    if (auto controller = weak.lock()) controller->endedJobs_.atABound = false;
  });
  checkForEndedJobs();
}

void quirePadController::checkForEndedJobs() {
  EndedJobCheck& check = endedJobs_;
  if (check.running) {
    check.again = true;
    return;
  }
  std::set<std::string> printers;
  for (const auto& [key, job] : printJob_)
    if (waitsForTheFilter(job)) printers.insert(key.printer);
  if (printers.empty()) return;
  check.running = true;
  check.printers.assign(printers.begin(), printers.end());
  // A job announced after the requests went out may be missing from their answers.
  check.judged = nextSerial_;
  check.dropped = 0;
  check.seenEnded = false;
  askAboutEndedJobs();
}

void quirePadController::askAboutEndedJobs() {
  EndedJobCheck& check = endedJobs_;
  while (check.asking < kMaxEndedJobRequests && !check.printers.empty()) {
    ++check.asking;
    ports_.scheduler->runOnGlobal([printer = std::move(check.printers.back()), cups = ports_.cups,
                                   scheduler = ports_.scheduler, weak = std::weak_ptr(self_)] {
      scheduler->runOnMain([printer, answer = cups->jobs(printer), weak] {
        if (auto controller = weak.lock()) controller->endedJobsAnswered(printer, answer);
      });
    });
    check.printers.pop_back();
  }
  if (check.asking > 0) return;

  check.running = false;
  if (check.dropped > 0)
    ports_.log.warning("Dropped " + std::to_string(check.dropped) +
                       " print jobs that the print system ended without word from the filter");
  if (check.again) {
    check.again = false;
    checkForEndedJobs();
    return;
  }
  if (check.seenEnded) armEndedJobCheck(&EndedJobCheck::followUp, kEndedJobGrace);
  if (std::any_of(printJob_.begin(), printJob_.end(),
                  [](const auto& entry) { return waitsForTheFilter(entry.second); }))
    armEndedJobCheck(&EndedJobCheck::periodic, kEndedJobCheckPeriod);
}

void quirePadController::endedJobsAnswered(const std::string& printer,
                                           const std::optional<std::vector<CupsJob>>& answer) {
  EndedJobCheck& check = endedJobs_;
  --check.asking;
  const auto now = ports_.clock.now();
  for (auto it = printJob_.begin(); answer && it != printJob_.end();) {
    JobRecord& job = it->second;
    if (it->first.printer != printer || job.serial >= check.judged || !waitsForTheFilter(job)) {
      ++it;
      continue;
    }
    const CupsJob* listed = findCupsJob(*answer, it->first.jobId);
    if (listed && !hasEnded(listed->state)) {
      job.endedSince.reset();
      ++it;
      continue;
    }
    // A clock set back starts the grace again.
    if (!job.endedSince || now < *job.endedSince) job.endedSince = now;
    if (now - *job.endedSince < kEndedJobGrace) {
      check.seenEnded = true;
      ++it;
      continue;
    }
    it = printJob_.erase(it);  // with its dialog, if one is open
    ++check.dropped;
  }
  askAboutEndedJobs();
}

bool quirePadController::logJob(std::int32_t jobId, const std::string& device) {
  const JobRecord* job = findJob(jobId, device);
  // A record that is already gone has nothing to log: writing a row of nulls would charge a
  // job nobody can identify.
  if (!job) return true;
  insertJobLogRow(userDatabase_, job->jobDict, job->billingID);
  removeJob(jobId, device);
  return true;
}

}  // namespace qp::agent
