// Intake at the job table's bounds: a peer that announces jobs without end holds a bounded number
// of dialogs and records, its extra jobs are answered as cancelled, and real jobs are served again
// once the table has room.
#include <gtest/gtest.h>

#include <algorithm>

#include "agent/core/tests/controller_fixture.h"

namespace qp::agent::fakes {
namespace {

using namespace std::chrono_literals;
using S = CupsJobState;
constexpr JobTableLimits kLimits;

class JobTableBoundTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // CUPS answers none of the checks for ended jobs, so that every record stays until the test
    // itself takes it out.
    cups_->unanswered = {"Office", "Plotter"};
  }
  // Announces jobs `first` to `last` on "Office"; returns how many were taken.
  std::size_t addJobs(std::int32_t first, std::int32_t last) {
    std::size_t taken = 0;
    for (std::int32_t id = first; id <= last; ++id) taken += controller_->addJob(job(id), "Office");
    return taken;
  }
  std::size_t refusalLines() const {
    return static_cast<std::size_t>(std::count_if(
        log_.lines.begin(), log_.lines.end(),
        [](const std::string& line) { return line.starts_with("Refused print job "); }));
  }
};

constexpr auto kWaiting64 = static_cast<std::int32_t>(kLimits.waitingJobs);

TEST_F(JobTableBoundTest, FloodHoldsTheWaitingBoundAndJobsAreServedOnceDialogsAreAnswered) {
  EXPECT_EQ(addJobs(1, kWaiting64 + 1000), kLimits.waitingJobs);
  EXPECT_EQ(dialogs_.opened.size(), kLimits.waitingJobs);
  EXPECT_EQ(controller_->jobCount(), kLimits.waitingJobs);
  EXPECT_EQ(status(kWaiting64), kWaiting);
  EXPECT_EQ(status(kWaiting64 + 1000), kCancelled);  // the filter does not print it
  EXPECT_EQ(refusalLines(), 1u);

  // A job that needs no dialog is still taken.
  prefs_.nonTrackedDevices_ = {"Plotter"};
  EXPECT_TRUE(controller_->addJob(job(5000, "Plotter"), "Plotter"));
  EXPECT_EQ(status(5000, "Plotter"), kAuthorized);

  // An answered dialog and a cancelled one make room for two new jobs, and no more.
  ASSERT_EQ(dialogs_.opened[0].dialog->accept("X"), 0);
  ASSERT_TRUE(dialogs_.opened[1].dialog->cancel());
  scheduler_->runUntilIdle();  // the cancelled job leaves the table
  EXPECT_EQ(addJobs(6000, 6002), 2u);
  EXPECT_EQ(status(6001), kWaiting);
  EXPECT_EQ(status(6002), kCancelled);
  EXPECT_EQ(dialogs_.opened.size(), kLimits.waitingJobs + 2);
}

// A batch that has run out opens a dialog: at the bound that job is refused instead, and the
// batch's run-out record is gone as it would be with room.
TEST_F(JobTableBoundTest, RunOutBatchAtTheBoundRefusesItsJob) {
  ASSERT_EQ(addJobs(1, kWaiting64), kLimits.waitingJobs);
  prefs_.batch_ =
      std::vector<BatchRecord>{{kGlobalScope, "B", scheduler_->now() + 600s, std::int64_t{0}}};
  EXPECT_FALSE(controller_->addJob(job(100), "Office"));
  EXPECT_EQ(status(100), kCancelled);
  EXPECT_EQ(dialogs_.opened.size(), kLimits.waitingJobs);
  EXPECT_TRUE(prefs_.batch_->empty());
}

// Jobs that need no dialog fill the table up to its own bound; one that CUPS has finished leaves
// room for the next.
TEST_F(JobTableBoundTest, TableHoldsAtMostItsBoundOfRecords) {
  prefs_.nonTrackedDevices_ = {"Office"};
  const auto max = static_cast<std::int32_t>(kLimits.jobs);
  EXPECT_EQ(addJobs(1, max + 10), kLimits.jobs);
  EXPECT_EQ(controller_->jobCount(), kLimits.jobs);
  EXPECT_EQ(status(max + 1), kCancelled);
  EXPECT_TRUE(dialogs_.opened.empty());

  ASSERT_TRUE(controller_->printedJob(1, "Office"));  // untracked: the record leaves
  scheduler_->runUntilIdle();
  EXPECT_EQ(status(1), kNoSuchJob);
  EXPECT_EQ(addJobs(max + 11, max + 12), 1u);
}

TEST_F(JobTableBoundTest, JobWithOversizedFieldsIsRefused) {
  const struct {
    const char* name;
    std::string field;  // a text beside the usual fields
    bool taken;
  } cases[] = {
      {"a long document name", std::string(4096, 'd'), true},
      {"past the bound", std::string(kLimits.jobFieldBytes, 'd'), false},
  };
  std::int32_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobDictionary j = job(id);
    j["document_name"] = c.field;
    EXPECT_EQ(controller_->addJob(std::move(j), "Office"), c.taken);
    EXPECT_EQ(status(id), c.taken ? kWaiting : kCancelled);
    ++id;
  }
  EXPECT_EQ(dialogs_.opened.size(), 1u);
  // Nested dictionaries count too.
  JobDictionary nested = job(id);
  nested["options"] = JobDictionary{{"x", std::string(kLimits.jobFieldBytes, 'o')}};
  EXPECT_FALSE(controller_->addJob(std::move(nested), "Office"));
}

TEST_F(JobTableBoundTest, RefusalsAreLoggedOncePerPeriod) {
  ASSERT_EQ(addJobs(1, kWaiting64), kLimits.waitingJobs);
  const struct {
    std::chrono::seconds after;  // since the previous step
    std::size_t lines;
  } steps[] = {
      {0s, 1},
      {quirePadController::kRefusalLogPeriod - 1s, 1},
      {1s, 2},
      {1s, 2},
  };
  std::int32_t id = 1000;
  for (const auto& s : steps) {
    scheduler_->advance(s.after);
    addJobs(id, id + 9);
    id += 10;
    EXPECT_EQ(refusalLines(), s.lines) << "at " << scheduler_->elapsed().count();
  }
  EXPECT_NE(std::find(log_.lines.begin(), log_.lines.end(),
                      "Refused print job 1000: 64 jobs wait for a billing ID already"),
            log_.lines.end());
}

// The refusals remembered are bounded: past them an old refused job is unknown again, and so is a
// refused job that was later taken and has left the table.
TEST_F(JobTableBoundTest, RefusalsAreForgottenOnceTakenOrOld) {
  prefs_.nonTrackedDevices_ = {"Office"};
  const auto max = static_cast<std::int32_t>(kLimits.jobs);
  ASSERT_EQ(addJobs(1, max), kLimits.jobs);
  const auto remembered = static_cast<std::int32_t>(kLimits.rememberedRefusals);
  addJobs(max + 1, max + remembered + 1);
  EXPECT_EQ(status(max + 1), kNoSuchJob);
  EXPECT_EQ(status(max + 2), kCancelled);

  ASSERT_TRUE(controller_->printedJob(1, "Office"));
  scheduler_->runUntilIdle();
  ASSERT_TRUE(controller_->addJob(job(max + 2), "Office"));
  EXPECT_EQ(status(max + 2), kAuthorized);
  ASSERT_TRUE(controller_->printedJob(max + 2, "Office"));
  scheduler_->runUntilIdle();
  EXPECT_EQ(status(max + 2), kNoSuchJob);
}

// Filters that died with their jobs never report them: once CUPS has ended those jobs, a full
// table frees itself, a few CUPS requests at a time, and takes jobs again. Jobs still alive stay.
TEST_F(JobTableBoundTest, FullTableOfJobsThatEndedWithoutTheFilterFreesItself) {
  prefs_.nonTrackedDevices_ = {"Office"};
  cups_->unanswered.clear();
  const auto max = static_cast<std::int32_t>(kLimits.jobs);
  std::vector<CupsJob> listed;
  for (std::int32_t id = 1; id <= 200; ++id) listed.push_back(cupsJob(id, S::Cancelled));
  for (std::int32_t id = 201; id <= 300; ++id) listed.push_back(cupsJob(id, S::Processing));
  cups_->script("Office", {listed});  // 301 on: no longer listed
  ASSERT_EQ(addJobs(1, max), kLimits.jobs);

  EXPECT_FALSE(controller_->addJob(job(max + 1), "Office"));
  scheduler_->runUntilIdle();
  EXPECT_EQ(controller_->jobCount(), kLimits.jobs);  // seen ended once: not yet dropped
  scheduler_->advance(quirePadController::kEndedJobGrace);
  EXPECT_EQ(controller_->jobCount(), 100u);
  EXPECT_EQ(status(200), kNoSuchJob);
  EXPECT_EQ(status(201), kAuthorized);
  EXPECT_EQ(status(max), kNoSuchJob);
  EXPECT_EQ(cups_->requests.size(), 2u);
  EXPECT_NE(std::find(log_.lines.begin(), log_.lines.end(),
                      "Dropped 412 print jobs that the print system ended without word from the "
                      "filter"),
            log_.lines.end());
  EXPECT_TRUE(controller_->addJob(job(max + 2), "Office"));
}

TEST_F(JobTableBoundTest, OnlyJobsThatCupsHasEndedAreDropped) {
  const struct {
    const char* printer;
    std::optional<int> state;  // of job 1 as CUPS lists it; none: not listed
    bool answered;
    bool dropped;
  } cases[] = {
      {"pending", int(S::Pending), true, false},       {"held", int(S::Held), true, false},
      {"processing", int(S::Processing), true, false}, {"stopped", int(S::Stopped), true, false},
      {"completed", int(S::Completed), true, true},    {"cancelled", int(S::Cancelled), true, true},
      {"aborted", int(S::Aborted), true, true},        {"gone", std::nullopt, true, true},
      {"no answer", std::nullopt, false, false},
  };
  cups_->unanswered.clear();
  for (const auto& c : cases) {
    cups_->script(c.printer,
                  {c.state ? std::vector{CupsJob{1, *c.state}} : std::vector<CupsJob>{}});
    if (!c.answered) cups_->unanswered.insert(c.printer);
    ASSERT_TRUE(controller_->addJob(job(1, c.printer), c.printer));  // a dialog each
  }
  // Announced after the periodic check has asked CUPS, before the answers: not judged by them.
  scheduler_->runOnMainAfter(quirePadController::kEndedJobCheckPeriod,
                             [&] { ASSERT_TRUE(controller_->addJob(job(2, "gone"), "gone")); });
  scheduler_->advance(quirePadController::kEndedJobCheckPeriod);
  scheduler_->advance(quirePadController::kEndedJobGrace);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].printer);
    EXPECT_EQ(status(1, cases[i].printer), cases[i].dropped ? kNoSuchJob : kWaiting);
    EXPECT_EQ(dialogs_.opened[i].alive(), !cases[i].dropped);
  }
  EXPECT_EQ(status(2, "gone"), kWaiting);
  EXPECT_TRUE(cups_->offMainErrors.empty());
  // Many printers are asked about a few at a time.
  EXPECT_LE(scheduler_->mostPendingOnGlobal(), quirePadController::kMaxEndedJobRequests);
  EXPECT_GE(scheduler_->mostPendingOnGlobal(), 2u);

  // Once every record has gone, no check is due any more: an idle agent asks CUPS nothing.
  for (const auto& c : cases) cups_->script(c.printer, {{}});
  cups_->unanswered.clear();
  scheduler_->advance(quirePadController::kEndedJobCheckPeriod +
                      2 * quirePadController::kEndedJobGrace);
  EXPECT_EQ(controller_->jobCount(), 0u);
  const std::size_t asked = cups_->requests.size();
  scheduler_->advance(10 * quirePadController::kEndedJobCheckPeriod);
  EXPECT_EQ(cups_->requests.size(), asked);
  EXPECT_EQ(scheduler_->pendingCount(), 0u);
}

}  // namespace
}  // namespace qp::agent::fakes
