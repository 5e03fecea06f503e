// From "printed" to the job-log row: the completion poll over every CUPS state, removal, and
// the row itself.
#include <gtest/gtest.h>

#include "agent/core/tests/controller_fixture.h"

namespace qp::agent::fakes {
namespace {

using namespace std::chrono_literals;
using S = CupsJobState;

// Takes job 9 on "Office" to status 3 with billing ID "B".
class PrintedJobTest : public ControllerTest {
 protected:
  void printed(JobDictionary j = job(9)) {
    ASSERT_TRUE(controller_->addJob(std::move(j), "Office"));
    ASSERT_EQ(dialogs_.last().accept("B"), 0);
    ASSERT_TRUE(controller_->printedJob(9, "Office"));
    ASSERT_EQ(status(9), kPrinted);
  }
};

TEST_F(PrintedJobTest, EveryCupsStateEndsThePollAsItShould) {
  const struct {
    const char* name;
    std::vector<std::vector<CupsJob>> answers;
    bool row;
    int finalStatus;
    size_t requests;  // made in the first 60 s
  } cases[] = {
      {"completed", {{cupsJob(8, S::Pending), cupsJob(9, S::Completed)}}, true, kNoSuchJob, 2},
      {"not listed", {{cupsJob(8, S::Completed)}}, true, kNoSuchJob, 2},
      {"nothing listed or failed request", {{}}, true, kNoSuchJob, 2},
      {"cancelled", {{cupsJob(9, S::Cancelled)}}, false, kNoSuchJob, 2},
      {"aborted", {{cupsJob(9, S::Aborted)}}, false, kNoSuchJob, 2},
      {"stopped", {{cupsJob(9, S::Stopped)}}, false, kPrinted, 1},
      {"unknown later state", {{CupsJob{9, 10}}}, false, kPrinted, 1},
      {"processing, then completed",
       {{cupsJob(9, S::Pending)}, {cupsJob(9, S::Processing)}, {cupsJob(9, S::Completed)}},
       true,
       kNoSuchJob,
       4},
      {"held for ever", {{cupsJob(9, S::Held)}}, false, kPrinted, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    cups_->requests.clear();
    cups_->script("Office", c.answers);
    printed();
    scheduler_->advance(60s);
    EXPECT_EQ(rows(), c.row ? 1 : 0);
    EXPECT_EQ(status(9), c.finalStatus);
    EXPECT_EQ(cups_->requests.size(), c.requests);
    EXPECT_TRUE(cups_->cancelled.empty());
    EXPECT_TRUE(cups_->offMainErrors.empty());
    for (size_t i = 1; i < cups_->requests.size() && c.finalStatus == kPrinted; ++i) {
      EXPECT_EQ(cups_->requests[i].at - cups_->requests[i - 1].at, 5s);
    }
    scheduler_->dropPending();
  }
}

TEST_F(PrintedJobTest, LoggedRowHoldsEveryFieldAsTheFilterSentIt) {
  JobDictionary j = job(9);
  j["document_name"] = "Bob's \"plan\"; DROP TABLE job; --";
  j["id"] = 12345;             // never a column of ours to write
  j["billing_id"] = "forged";  // the agent's own field
  j["not_a_column"] = "ignored";
  j["colour"] = true;
  cups_->script("Office", {{cupsJob(9, S::Completed)}});
  ASSERT_TRUE(controller_->addJob(j, "Office"));
  ASSERT_EQ(dialogs_.last().accept("Dept 'A'"), 0);
  ASSERT_TRUE(controller_->printedJob(9, "Office"));
  scheduler_->runUntilIdle();

  db::Connection db(database_);
  db::Statement row(db,
                    "SELECT id, cups_job_id, page_count, copy_count, page_size_height, "
                    "page_size_width, colour, job_time_stamp, duplex, device_uri, media, "
                    "media_type, device_name, document_name, login_name, host_name, app_name, "
                    "billing_id, typeof(page_count), typeof(page_size_width) FROM job;");
  ASSERT_EQ(row.step(), db::Statement::Step::Row);
  EXPECT_EQ(row.columnInt(0), 1);
  EXPECT_EQ(row.columnInt(1), 9);
  EXPECT_EQ(row.columnInt(2), 3);
  EXPECT_EQ(row.columnInt(3), 2);
  EXPECT_EQ(row.columnReal(4), 842.0);
  EXPECT_EQ(row.columnReal(5), 595.5);
  EXPECT_EQ(row.columnInt(6), 1);
  EXPECT_EQ(row.columnText(7), "2026-02-03 04:05:06 +0000");
  EXPECT_EQ(row.columnInt(8), 0);
  EXPECT_EQ(row.columnText(9), "ipp://printer/office");
  EXPECT_EQ(row.columnText(10), "A4");
  EXPECT_EQ(row.columnText(11), "Plain");
  EXPECT_EQ(row.columnText(12), "Office");
  EXPECT_EQ(row.columnText(13), "Bob's \"plan\"; DROP TABLE job; --");
  EXPECT_EQ(row.columnText(14), "ann");
  EXPECT_EQ(row.columnText(15), "ws1");
  EXPECT_EQ(row.columnText(16), "Word");
  EXPECT_EQ(row.columnText(17), "Dept 'A'");
  EXPECT_EQ(row.columnText(18), "integer");
  EXPECT_EQ(row.columnText(19), "real");
  EXPECT_EQ(row.step(), db::Statement::Step::Done);
  EXPECT_EQ(status(9), kNoSuchJob);
}

TEST_F(PrintedJobTest, PrintedJobOnlyMovesAnAuthorisedTrackedJob) {
  cups_->script("Office", {{cupsJob(1, S::Completed), cupsJob(2, S::Completed)}});
  ASSERT_TRUE(controller_->addJob(job(1), "Office"));  // waiting for an ID
  ASSERT_TRUE(controller_->printedJob(1, "Office"));
  EXPECT_EQ(status(1), kWaiting);
  ASSERT_TRUE(controller_->printedJob(77, "Office"));  // unknown job
  EXPECT_EQ(status(77), kNoSuchJob);
  scheduler_->runUntilIdle();
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(cups_->requests.empty());

  // A second "printedJob" while the first poll runs logs nothing twice.
  ASSERT_TRUE(controller_->addJob(job(2), "Office"));
  ASSERT_EQ(dialogs_.last().accept("B"), 0);
  ASSERT_TRUE(controller_->printedJob(2, "Office"));
  ASSERT_TRUE(controller_->printedJob(2, "Office"));
  scheduler_->runUntilIdle();
  ASSERT_TRUE(controller_->printedJob(2, "Office"));
  scheduler_->runUntilIdle();
  EXPECT_EQ(rows(), 1);
}

// A filter that reports a job printed over and over, for a printer that is not tracked, starts
// one removal poll for it, not one a line (20,000 lines made 76 threads), and a job it never
// announced starts none; a cancel owed meanwhile is still sent, once.
TEST_F(PrintedJobTest, PrintedJobStormKeepsOneRemovalPoll) {
  cups_->script("Office", {{cupsJob(9, S::Held)}});
  ASSERT_TRUE(controller_->addJob(job(9), "Office"));  // waits for a billing ID
  prefs_.nonTrackedDevices_ = {"Office"};
  for (int line = 0; line < 20'000; ++line) {
    ASSERT_TRUE(controller_->printedJob(9, "Office"));
    ASSERT_TRUE(controller_->printedJob(100 + line % 50, "Office"));  // never announced
  }
  scheduler_->runUntilIdle();
  EXPECT_EQ(cups_->requests.size(), 1u);
  EXPECT_EQ(scheduler_->pendingCount(ManualScheduler::Where::Global), 1u);

  ASSERT_TRUE(dialogs_.last().cancel());
  for (int line = 0; line < 100; ++line) ASSERT_TRUE(controller_->printedJob(9, "Office"));
  scheduler_->runUntilIdle();
  EXPECT_EQ(cups_->cancelled.size(), 1u);
  EXPECT_EQ(status(9), kCancelled);
  scheduler_->advance(60s);
  EXPECT_EQ(cups_->requests.size(), 2u);  // the cancelled job is no longer held
  EXPECT_EQ(status(9), kNoSuchJob);
  EXPECT_EQ(scheduler_->pendingCount(ManualScheduler::Where::Global), 0u);
}

TEST_F(PrintedJobTest, CancelledJobIsNeitherPrintedNorLogged) {
  cups_->script("Office", {{cupsJob(1, S::Processing)}});
  ASSERT_TRUE(controller_->addJob(job(1), "Office"));
  dialogs_.last().cancel();
  ASSERT_TRUE(controller_->printedJob(1, "Office"));
  EXPECT_EQ(status(1), kCancelled);
  scheduler_->advance(30s);
  EXPECT_EQ(status(1), kNoSuchJob);
  EXPECT_EQ(rows(), 0);
}

TEST_F(PrintedJobTest, UntrackedPrinterLeavesWithoutRowOrCancel) {
  prefs_.nonTrackedDevices_ = {"Office"};
  cups_->script("Office", {{cupsJob(9, S::Processing)}, {cupsJob(9, S::Completed)}});
  ASSERT_TRUE(controller_->addJob(job(9), "Office"));
  EXPECT_EQ(status(9), kAuthorized);
  ASSERT_TRUE(controller_->printedJob(9, "Office"));
  scheduler_->runUntilIdle();
  EXPECT_EQ(status(9), kAuthorized);  // CUPS is still printing it
  scheduler_->advance(5s);
  EXPECT_EQ(status(9), kNoSuchJob);
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(cups_->cancelled.empty());
}

TEST_F(PrintedJobTest, PollWhoseRecordIsGoneWritesNoRow) {
  cups_->script("Office", {{cupsJob(9, S::Processing)}, {cupsJob(9, S::Completed)}});
  printed();
  scheduler_->runUntilIdle();
  // The record leaves while CUPS still prints (a cancel from elsewhere).
  controller_->cancelJob(9, "Office");
  scheduler_->runUntilIdle();
  ASSERT_EQ(status(9), kNoSuchJob);
  scheduler_->advance(5s);  // the completion poll now finds the job completed
  EXPECT_EQ(rows(), 0);
  EXPECT_TRUE(controller_->logJob(9, "Office"));
  EXPECT_EQ(rows(), 0);
}

TEST_F(PrintedJobTest, ResultsArrivingAfterTheControllerIsGoneAreDropped) {
  cups_->script("Office", {{cupsJob(9, S::Processing)}, {cupsJob(9, S::Completed)}});
  printed();
  scheduler_->runUntilIdle();
  controller_.reset();
  scheduler_->advance(10s);  // must not touch the destroyed controller
  EXPECT_EQ(rows(), 0);
}

TEST_F(PrintedJobTest, DatabaseThatCannotBeOpenedLosesTheRowButFreesTheRecord) {
  cups_->script("Office", {{}});
  printed();
  std::filesystem::remove_all(database_.parent_path());
  std::filesystem::create_directories(database_);  // a folder where the file should be
  ::testing::internal::CaptureStderr();
  scheduler_->runUntilIdle();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Can't open database: unable to open database file\n"
            "ERROR: FAILED TO OPEN SQLITE DB, This will break things!\n");
  EXPECT_EQ(status(9), kNoSuchJob);
}

}  // namespace
}  // namespace qp::agent::fakes
