// Intake, tracking, batches, billing-ID checks and cancellation.
#include <gtest/gtest.h>

#include "agent/core/tests/controller_fixture.h"

namespace qp::agent::fakes {
namespace {

using namespace std::chrono_literals;

// Drives the controller through its public calls and checks what becomes of a job: its status, its
// billing ID, the dialog opened for it and the batch records left in the preferences. A tracked
// job either takes an ID from a matching batch and is authorized at once, or waits in a dialog
// until the user accepts or cancels. Work towards CUPS is only queued by these calls, so the
// cancellation tests run the scheduler before they look at the print system. Several tests loop
// over cases; they either take a new job id each time, since a repeated key is refused, or rebuild
// the fixture.
TEST_F(ControllerTest, TrackingFollowsTheListAndItsInversion) {
  const struct {
    std::vector<std::string> nonTracked;
    bool invert;
    std::optional<std::string> deviceName;
    bool tracked;
  } cases[] = {
      {{}, false, "Office", true},
      {{"Office"}, false, "Office", false},
      {{"Lab", "Office"}, false, "Office", false},
      {{"Office", "Office"}, false, "Office", true},  // listed twice counts as not listed
      {{"office"}, false, "Office", true},            // exact comparison
      {{"Office"}, true, "Office", true},
      {{"Office"}, true, "Lab", false},
      {{"Office"}, false, std::nullopt, true},  // no device_name: no entry matches
      {{"Office"}, true, std::nullopt, false},
  };
  std::int32_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << id);
    prefs_.nonTrackedDevices_ = c.nonTracked;
    prefs_.invertNonTrackedDevices_ = c.invert;
    JobDictionary j = job(id);
    if (c.deviceName) {
      j["device_name"] = *c.deviceName;
    } else {
      j.erase("device_name");
    }
    // Opened dialogs pile up over the cases, so each case compares with the count taken before its
    // own job.
    size_t dialogs = dialogs_.opened.size();
    EXPECT_TRUE(controller_->addJob(j, "Office"));
    EXPECT_EQ(status(id), c.tracked ? kWaiting : kAuthorized);
    EXPECT_EQ(dialogs_.opened.size(), dialogs + (c.tracked ? 1 : 0));
    // An untracked job is authorized without an ID, so kAuthorized alone does not mean that a
    // billing ID was given.
    EXPECT_FALSE(controller_->findJob(id, "Office")->billingID);
    ++id;
  }
}

TEST_F(ControllerTest, SecondAddJobForTheSameKeyChangesNothing) {
  ASSERT_TRUE(controller_->addJob(job(7), "Office"));
  EXPECT_EQ(dialogs_.last().accept("X"), 0);
  // The refused call carries another app_name, yet it must neither open a dialog nor reset the
  // status and ID from the first answer.
  EXPECT_FALSE(controller_->addJob(job(7, "Office", "Other"), "Office"));
  EXPECT_EQ(dialogs_.opened.size(), 1u);
  EXPECT_EQ(status(7), kAuthorized);
  EXPECT_EQ(controller_->findJob(7, "Office")->billingID, "X");
  // Accepting does not destroy the dialog; it is still alive after the job is authorized.
  EXPECT_TRUE(dialogs_.opened[0].alive());
  // The key is the job id and the printer: the same id on another printer is another job.
  EXPECT_TRUE(controller_->addJob(job(7, "Lab"), "Lab"));
  EXPECT_EQ(status(7, "Lab"), kWaiting);
  EXPECT_EQ(status(8), kNoSuchJob);
}

// Job ids and printer names that read alike run together ("1" + "2Office", "12" + "Office") are
// still two jobs: the table never answers for a job it was not told of.
TEST_F(ControllerTest, KeysThatReadAlikeRunTogetherAreTwoJobs) {
  // Joined without a separator, each of the first four pairs gives one text: 12 + "Office" and 1 +
  // "2Office" are both "12Office", and -1 + "1Office" and -11 + "Office" are both "-11Office". The
  // last pair differs only by a space, which a key that trims names would lose.
  const struct {
    std::int32_t announced;
    std::string printer;
    std::int32_t asked;
    std::string askedPrinter;
  } cases[] = {
      {12, "Office", 1, "2Office"},
      {1, "2Office", 12, "Office"},
      {-1, "1Office", -11, "Office"},
      {1, "1-", 11, "-"},
      {7, "", 7, " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.announced) + " on \"" + c.printer + "\"");
    // Starts each case with an empty job table. Only the controller and its folder are rebuilt:
    // the fakes are members and keep their state, so the preferences have to be set again below.
    TearDown();
    SetUp();
    // Listing both printers leaves them untracked, so the jobs are authorized without a dialog.
    // The two names must differ, because a name listed twice counts as not listed.
    prefs_.nonTrackedDevices_ = {c.printer, c.askedPrinter};
    ASSERT_TRUE(controller_->addJob(job(c.announced, c.printer), c.printer));
    ASSERT_EQ(status(c.announced, c.printer), kAuthorized);
    EXPECT_EQ(status(c.asked, c.askedPrinter), kNoSuchJob);
    EXPECT_EQ(controller_->findJob(c.asked, c.askedPrinter), nullptr);
    // A job under the other key is a job of its own.
    EXPECT_TRUE(controller_->addJob(job(c.asked, c.askedPrinter), c.askedPrinter));
    EXPECT_EQ(controller_->jobCount(), 2u);
  }
}

TEST_F(ControllerTest, DialogIsOpenedWithTheJobAndTheSettings) {
  prefs_.hideBatchControls_ = true;
  prefs_.billingIDAsPin_ = true;
  ASSERT_TRUE(controller_->addJob(job(3), "Office"));
  // This is the fake's copy of the request, whose jobDict pointer was cleared after opening; the
  // dictionary is therefore read from the dialog, which copied it.
  const DialogRequest& r = dialogs_.opened.at(0).request;
  EXPECT_EQ(r.jobId, 3);
  EXPECT_EQ(r.device, "Office");
  EXPECT_TRUE(r.hideBatchControls);
  EXPECT_TRUE(r.billingIDAsPin);
  EXPECT_FALSE(r.prefill);
  EXPECT_EQ(dialogs_.last().jobDict(), job(3));
}

TEST_F(ControllerTest, DialogThatFailsToLoadLeavesTheJobWaiting) {
  dialogs_.failToLoad = true;
  ::testing::internal::CaptureStdout();
  // A dialog that can't be loaded is no reason to refuse the job: addJob still returns true and
  // the record stays, with no window attached.
  ASSERT_TRUE(controller_->addJob(job(3), "Office"));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "--failed\n");
  EXPECT_EQ(status(3), kWaiting);
  EXPECT_EQ(controller_->findJob(3, "Office")->dialogWindowController, nullptr);
}

// The clock stands still here, so only the count can use the batch up. Jobs 1 to 10 take it from
// 10 down to 0 and leave the record stored; job 11 finds 0, removes the record and opens a dialog
// filled from it.
TEST_F(ControllerTest, GlobalBatchCountsDownThenOpensThePrefilledDialog) {
  auto expires = scheduler_->now() + 600s;
  prefs_.batch_ = std::vector<BatchRecord>{{"Global", "X", expires, 10}};
  for (std::int32_t id = 1; id <= 10; ++id) {
    SCOPED_TRACE(id);
    // Alternating applications show that a Global record serves them all and that they share one
    // count.
    ASSERT_TRUE(controller_->addJob(job(id, "Office", id % 2 ? "Word" : "Mail"), "Office"));
    EXPECT_EQ(status(id), kAuthorized);
    EXPECT_EQ(controller_->findJob(id, "Office")->billingID, "X");
    EXPECT_EQ(prefs_.batch_->at(0).jobsRemanning, 10 - id);
    EXPECT_EQ(prefs_.batch_->at(0).expires, expires);
  }
  EXPECT_TRUE(dialogs_.opened.empty());
  EXPECT_EQ(notice_.shown, std::vector<std::string>(10, "X"));
  // Each rewrite of the batch posts one notification, so the counting down alone gives ten.
  EXPECT_EQ(notifications_.posted,
            std::vector<std::string>(10, "kQPUserPreferencesDidChangeByApp"));

  ASSERT_TRUE(controller_->addJob(job(11), "Office"));
  EXPECT_EQ(status(11), kWaiting);
  EXPECT_TRUE(prefs_.batch_->empty());
  ASSERT_EQ(dialogs_.opened.size(), 1u);
  ASSERT_TRUE(dialogs_.opened[0].request.prefill);
  EXPECT_EQ(dialogs_.opened[0].request.prefill->billingId, "X");
  EXPECT_EQ(dialogs_.opened[0].request.prefill->scope, "Global");
  // Removing the spent record is the eleventh change. No notice goes with it, since no batch was
  // applied to that job.
  EXPECT_EQ(notifications_.posted.size(), 11u);
  EXPECT_EQ(notice_.shown.size(), 10u);
}

// A batch applies only while its count is above zero and its expiry lies later than now, so 0 jobs
// left or 0 s to go already ends it. With 1 job left it still applies and is stored with 0; the
// record goes when the next job finds it spent.
TEST_F(ControllerTest, BatchRunsOutByTimeOrCount) {
  const struct {
    std::int64_t remaining;
    std::chrono::seconds expiresIn;
    bool applies;
  } cases[] = {
      {1, 1s, true},     {10, 600s, true}, {0, 600s, false},
      {-3, 600s, false}, {5, 0s, false},   {5, -1s, false},
  };
  std::int32_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.remaining << " jobs, " << c.expiresIn.count() << " s");
    BatchRecord record{"Word", "B", scheduler_->now() + c.expiresIn, c.remaining};
    // Its scope matches no job here. Placed on both sides of the tested record, it shows that a
    // rewrite or removal touches only that record and keeps the order.
    BatchRecord other{"Lab", "L", scheduler_->now() + 600s, 4};
    prefs_.batch_ = std::vector<BatchRecord>{other, record, other};
    size_t dialogs = dialogs_.opened.size();
    ASSERT_TRUE(controller_->addJob(job(id), "Office"));
    if (c.applies) {
      EXPECT_EQ(status(id), kAuthorized);
      record.jobsRemanning = c.remaining - 1;
      EXPECT_EQ(prefs_.batch_, (std::vector<BatchRecord>{other, record, other}));
    } else {
      EXPECT_EQ(status(id), kWaiting);
      EXPECT_EQ(prefs_.batch_, (std::vector<BatchRecord>{other, other}));
      ASSERT_EQ(dialogs_.opened.size(), dialogs + 1);
      // The spent record is gone from the preferences by now, yet its scope and ID still fill the
      // dialog.
      EXPECT_EQ(dialogs_.opened.back().request.prefill->scope, "Word");
    }
    ++id;
  }
}

TEST_F(ControllerTest, BatchExpiresAfterTenMinutesOfTheClock) {
  // addBatch sets the expiry 600 s ahead, so moving the clock by exactly 600 s makes the two
  // equal, and equal counts as expired.
  controller_->addBatch("E", "Word");
  ASSERT_TRUE(controller_->addJob(job(1), "Office"));
  EXPECT_EQ(status(1), kAuthorized);
  scheduler_->advance(600s);  // expiry must lie later than now
  ASSERT_TRUE(controller_->addJob(job(2), "Office"));
  EXPECT_EQ(status(2), kWaiting);
  EXPECT_TRUE(prefs_.batch_->empty());
  EXPECT_EQ(dialogs_.last().request().prefill->billingId, "E");
}

TEST_F(ControllerTest, ApplicationBatchComesBeforeGlobalAndJobsWithoutAppUseGlobal) {
  auto later = scheduler_->now() + 600s;
  // Global is stored first on purpose: the application's own record must win by its scope, not by
  // its place in the list.
  prefs_.batch_ = std::vector<BatchRecord>{{"Global", "G", later, 10}, {"Word", "W", later, 10}};
  const struct {
    std::optional<std::string> app;
    const char* id;
  } cases[] = {{"Word", "W"}, {"Mail", "G"}, {std::nullopt, "G"}};
  std::int32_t n = 1;
  for (const auto& c : cases) {
    ASSERT_TRUE(controller_->addJob(job(n, "Office", c.app), "Office"));
    EXPECT_EQ(controller_->findJob(n, "Office")->billingID, c.id);
    ++n;
  }
  // Two jobs fell back to Global, 10 - 2 = 8, and one used Word, 10 - 1 = 9.
  EXPECT_EQ(prefs_.batch_->at(0).jobsRemanning, 8);
  EXPECT_EQ(prefs_.batch_->at(1).jobsRemanning, 9);
}

TEST_F(ControllerTest, BatchWithoutLimitsAlwaysAppliesAndIsNeverRewritten) {
  // A record needs both an expiry and a count to be limited. The first has a count of 3 but no
  // expiry and still serves six jobs; the second has an expiry that is already reached but no
  // count, and still applies.
  prefs_.batch_ = std::vector<BatchRecord>{{"Global", "U", std::nullopt, 3},
                                           {"Mail", "M", scheduler_->now(), std::nullopt}};
  for (std::int32_t id = 1; id <= 12; ++id) {
    // silentBatch_ holds back the notice but not the batch: jobs 7 to 12 still get their IDs,
    // while only the first six are shown.
    prefs_.silentBatch_ = id > 6;
    ASSERT_TRUE(controller_->addJob(job(id, "Office", id % 2 ? "Mail" : "Word"), "Office"));
    EXPECT_EQ(controller_->findJob(id, "Office")->billingID, id % 2 ? "M" : "U");
  }
  EXPECT_EQ(prefs_.batchWrites, 0);
  EXPECT_TRUE(notifications_.posted.empty());
  EXPECT_EQ(notice_.shown, (std::vector<std::string>{"M", "U", "M", "U", "M", "U"}));
}

TEST_F(ControllerTest, MalformedBatchRecordsArePassedOver) {
  // The first record lacks a scope and the second an ID. Neither may authorize the job or fill the
  // dialog.
  prefs_.batch_ = std::vector<BatchRecord>{
      {std::nullopt, "NoScope", std::nullopt, std::nullopt},
      {"Global", std::nullopt, std::nullopt, std::nullopt},
  };
  ASSERT_TRUE(controller_->addJob(job(1), "Office"));
  EXPECT_EQ(status(1), kWaiting);
  EXPECT_FALSE(dialogs_.last().request().prefill);
}

TEST_F(ControllerTest, TwoBatchesForOneScopeUseTheOlderFirst) {
  controller_->addBatch("First", "Global");
  scheduler_->advance(1s);
  controller_->addBatch("Second", "Global");
  ASSERT_EQ(prefs_.batch_->size(), 2u);
  // The 600 s run from the moment of each addBatch, so the second record ends one second after the
  // first.
  EXPECT_EQ(prefs_.batch_->at(1).expires, scheduler_->now() + 600s);
  EXPECT_EQ(prefs_.batch_->at(1).jobsRemanning, 10);
  // Job 11 does not move on to the second batch by itself. Finding the first one spent sends it to
  // the dialog, and only job 12 uses "Second".
  for (std::int32_t id = 1; id <= 11; ++id) ASSERT_TRUE(controller_->addJob(job(id), "Office"));
  EXPECT_EQ(controller_->findJob(10, "Office")->billingID, "First");
  // The eleventh job finds the first record run out: it is removed and the user is asked.
  EXPECT_EQ(status(11), kWaiting);
  ASSERT_EQ(prefs_.batch_->size(), 1u);
  EXPECT_EQ(prefs_.batch_->at(0).id, "Second");
  ASSERT_TRUE(controller_->addJob(job(12), "Office"));
  EXPECT_EQ(controller_->findJob(12, "Office")->billingID, "Second");
}

TEST_F(ControllerTest, BatchWithAnIdLeftOffTheListIsPassedOverAndRefusedInTheDialog) {
  // With this set, an ID must be in the local list to be accepted, from a batch as well as from
  // the user.
  prefs_.idExsists_ = true;
  controller_->billingIdSource().addID("Kept");
  // Both records match a Word job and are within their limits, so only the missing IDs rule them
  // out. They are passed over but not removed, which is why batchWrites stays 0.
  prefs_.batch_ = std::vector<BatchRecord>{{"Word", "Gone", scheduler_->now() + 600s, 10},
                                           {"Global", "Gone2", scheduler_->now() + 600s, 10}};
  ASSERT_TRUE(controller_->addJob(job(1), "Office"));
  EXPECT_EQ(status(1), kWaiting);
  // The last candidate tried fills the dialog.
  EXPECT_EQ(dialogs_.last().request().prefill->billingId, "Gone2");
  EXPECT_EQ(dialogs_.last().accept("Gone2"), 2);
  EXPECT_EQ(status(1), kWaiting);
  EXPECT_EQ(prefs_.batchWrites, 0);
  // A refused answer leaves the dialog usable, so the user can try again in the same one.
  EXPECT_EQ(dialogs_.last().accept("Kept"), 0);
  EXPECT_EQ(status(1), kAuthorized);
}

TEST_F(ControllerTest, AuthorisationChecksAndTheLocalListAddRule) {
  // Listed whole in each case. The last case adds 30 characters to it, and a comparison that
  // stopped after 99 would wrongly accept the result.
  const std::string prefix(99, 'p');
  // Result 1 refuses an empty ID when idNotNull is set, and 2 refuses an unlisted ID when
  // idExsists is set. An accepted ID joins the local list only if it is not there yet and no
  // server name is set: "New one" is added, "Server's" is not.
  const struct {
    bool idNotNull;
    bool idExsists;
    std::optional<std::string> server;
    std::string id;
    int result;
    bool addedToList;
  } cases[] = {
      {true, false, {}, "", 1, false},
      {false, false, {}, "", 0, true},  // the empty text is a valid ID
      {false, true, {}, "nope", 2, false},
      {false, true, {}, "Listed", 0, false},
      {false, false, {}, "Listed", 0, false},
      {false, false, {}, "New one", 0, true},
      {false, false, {}, "O'Brien", 0, true},
      {false, false, "central", "Server's", 0, false},
      {true, true, "central", "Listed", 0, false},
      // A long ID whose first 99 characters are listed is still unknown.
      {false, true, {}, prefix + std::string(30, 'x'), 2, false},
  };
  std::int32_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "billing ID '" << c.id << "'");
    // A fresh controller over a fresh folder empties the list, so an ID added by one case can't be
    // found by the next. The preferences outlive this, so each case sets all three.
    TearDown();
    SetUp();
    controller_->billingIdSource().addID("Listed");
    controller_->billingIdSource().addID(prefix);
    prefs_.idNotNull_ = c.idNotNull;
    prefs_.idExsists_ = c.idExsists;
    prefs_.serverName_ = c.server;
    ASSERT_TRUE(controller_->addJob(job(id), "Office"));
    EXPECT_EQ(dialogs_.last().accept(c.id), c.result);
    EXPECT_EQ(status(id), c.result == 0 ? kAuthorized : kWaiting);
    if (c.result == 0) {
      EXPECT_EQ(controller_->findJob(id, "Office")->billingID, c.id);
    }
    // The list starts with two entries, "Listed" and the 99-character one, so an added ID makes
    // three.
    EXPECT_EQ(controller_->billingIdSource().numberOfItems(), c.addedToList ? 3 : 2);
    EXPECT_EQ(controller_->billingIdSource().containsID(c.id), c.addedToList || c.id == "Listed");
  }
}

TEST_F(ControllerTest, AuthorisationWithoutARecordStillAnswers) {
  // No job 99 was announced. The call still answers 0, as for an accepted ID, but must not create
  // a record.
  EXPECT_EQ(controller_->authorizeJob(99, "Office", "Z"), 0);
  EXPECT_EQ(status(99), kNoSuchJob);
  EXPECT_EQ(controller_->jobCount(), 0u);
}

TEST_F(ControllerTest, AcceptingWithApplyToAllStoresOneBatchForTheChosenScope) {
  ASSERT_TRUE(controller_->addJob(job(1), "Office"));
  // The scope is the user's choice in the dialog: "Global" is stored although the job came from
  // Word.
  EXPECT_EQ(dialogs_.last().accept("A", "Global"), 0);
  ASSERT_EQ(prefs_.batch_->size(), 1u);
  // The expiry can be compared exactly because the clock moves only when a test moves it.
  EXPECT_EQ(prefs_.batch_->at(0), (BatchRecord{"Global", "A", scheduler_->now() + 600s, 10}));
  EXPECT_EQ(notifications_.posted, std::vector<std::string>{"kQPUserPreferencesDidChangeByApp"});
}

TEST_F(ControllerTest, FailedBatchWriteIsLoggedAndTheJobStillPrints) {
  prefs_.batch_ = std::vector<BatchRecord>{{"Global", "X", scheduler_->now() + 600s, 10}};
  // The fake then refuses to store the lowered count. The job keeps the authorization it got from
  // the batch, and the failure shows only as one log line that carries the store's error text.
  prefs_.failWrites = true;
  ASSERT_TRUE(controller_->addJob(job(1), "Office"));
  EXPECT_EQ(status(1), kAuthorized);
  ASSERT_EQ(log_.lines.size(), 1u);
  EXPECT_NE(log_.lines[0].find("disk full"), std::string::npos);
}

TEST_F(ControllerTest, CancelledJobIsCancelledInCupsAndLeavesOnceCupsIsDone) {
  // A single scripted list repeats for each request. The fake reports job 5 as cancelled in it
  // once cancelJob has been called.
  cups_->script("Office", {{cupsJob(5, CupsJobState::Held)}});
  ASSERT_TRUE(controller_->addJob(job(5), "Office"));
  // Taken as a copy that shares the destroyed flag, so alive() can still be asked after the dialog
  // is gone.
  FakeDialogs::Opened opened = dialogs_.opened.at(0);

  // The dialog's own handler cancels; the dialog must outlive the call.
  EXPECT_TRUE(opened.dialog->cancel());
  EXPECT_EQ(status(5), kCancelled);
  EXPECT_TRUE(opened.alive());
  EXPECT_TRUE(cups_->cancelled.empty());  // not on the main thread

  scheduler_->runUntilIdle();
  EXPECT_EQ(cups_->cancelled.count({"Office", 5}), 1u);
  EXPECT_EQ(status(5), kNoSuchJob);  // CUPS lists the job cancelled: the record goes
  EXPECT_FALSE(opened.alive());
  // The fake notes each request made outside a global task, so an empty list means that none came
  // from the main thread.
  EXPECT_TRUE(cups_->offMainErrors.empty());
}

// At quit the dialogs close without an answer: their jobs are neither cancelled in CUPS nor
// authorised, and the records stay as they were.
TEST_F(ControllerTest, DialogsClosedAtQuitCancelNothing) {
  // Both jobs stay held, so CUPS gives no reason of its own to drop the records.
  cups_->script("Office", {{cupsJob(5, CupsJobState::Held), cupsJob(6, CupsJobState::Held)}});
  ASSERT_TRUE(controller_->addJob(job(5), "Office"));
  ASSERT_TRUE(controller_->addJob(job(6), "Office"));
  // One job is answered and one is not, to show that closing changes neither state.
  ASSERT_EQ(dialogs_.opened.at(1).dialog->accept("X"), 0);
  controller_->closeDialogs();
  EXPECT_FALSE(dialogs_.opened[0].alive());
  EXPECT_FALSE(dialogs_.opened[1].alive());
  // Runs whatever was queued; a cancel posted while closing would reach the fake here.
  scheduler_->runUntilIdle();
  EXPECT_TRUE(cups_->cancelled.empty());
  EXPECT_EQ(status(5), kWaiting);
  EXPECT_EQ(status(6), kAuthorized);
}

TEST_F(ControllerTest, CancelledJobReportsTwoUntilCupsFinishesIt) {
  // A CUPS that ignores the cancel: the job goes on processing for a while.
  cups_->script("Office", {{cupsJob(5, CupsJobState::Processing)},
                           {cupsJob(5, CupsJobState::Processing)},
                           {cupsJob(5, CupsJobState::Completed)}});
  // Without this the fake would turn the scripted states into Cancelled, and the record would
  // leave at the first answer.
  cups_->honourCancel = false;
  ASSERT_TRUE(controller_->addJob(job(5), "Office"));
  dialogs_.last().cancel();
  // Nine seconds take in the requests up to 5 s, which still say Processing, so the record stays.
  // One second more reaches the request at 10 s, which says Completed, and the record goes.
  scheduler_->advance(9s);
  EXPECT_EQ(cups_->cancelled.count({"Office", 5}), 1u);
  EXPECT_EQ(status(5), kCancelled);
  scheduler_->advance(1s);
  EXPECT_EQ(status(5), kNoSuchJob);
  // Exactly three requests, 5 s apart at the end: asking more often would use up the scripted
  // answers early and drop the record too soon.
  ASSERT_EQ(cups_->requests.size(), 3u);
  EXPECT_EQ(cups_->requests[1].at, 5s);
  EXPECT_EQ(cups_->requests[2].at, 10s);
}

}  // namespace
}  // namespace qp::agent::fakes
