/*
 * Drives the billing-ID dialog through its own widgets and checks both what it shows and what it
 * reports to a recording sender. The fixture gives each test a temporary database with three IDs,
 * and open() shows a dialog on it. Clicks, keys and pastes then act on that dialog, and the
 * sender's lists tell which calls came out. The fixture holds one dialog at a time, so a reference
 * from an earlier open() dies with the next one, while the sender and its lists last for the whole
 * test.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "agent/core/qp_combo_box_data_source.h"
#include "agent/ui/dialog_window_controller.h"
#include "agent/ui/job_details_model.h"
#include "agent/ui/qt_dialogs.h"
#include "common/database/connection.h"
#include "common/database/schema.h"
#include "common/qt/drag_table.h"

namespace qp::agent {
namespace {

// Stands in for the agent and writes down each call as one "|"-joined string, such as
// "42|Office|abc". An authorisation is recorded before it is answered, so refused IDs appear in
// the list too.
struct FakeSender : DialogSender {
  int authorizeJob(std::int32_t jobId, const std::string& device,
                   const std::string& billingId) override {
    authorized.push_back(std::to_string(jobId) + "|" + device + "|" + billingId);
    return answer;
  }
  void addBatch(const std::string& billingId, const std::string& scope) override {
    batches.push_back(billingId + "|" + scope);
  }
  void cancelJob(std::int32_t jobId, const std::string& device) override {
    cancelled.push_back(std::to_string(jobId) + "|" + device);
  }
  // 0 accepts the ID and lets the dialog close. The refusal test uses 1 for an empty ID and 2 for
  // an unknown one.
  int answer = 0;
  std::vector<std::string> authorized, batches, cancelled;
};

// Fills nine fields, while the details table has sixteen rows, so there are rows without a value
// to check. Colour is 1 and duplex 0 to give one ticked and one empty box.
JobDictionary sampleJob() {
  return {{"document_name", "Report.pdf"},
          {"app_name", "Writer"},
          {"page_count", 3},
          {"copy_count", 2},
          {"colour", 1},
          {"duplex", 0},
          {"device_name", "Office"},
          {"cups_job_id", 42},
          {"job_time_stamp", JobValue::Date(std::chrono::seconds(1'700'000'000))}};
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and the test's name keep tests that run side by side out of each other's
    // database.
    folder_ = std::filesystem::temp_directory_path() /
              ("qp-dialog-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    database_ = folder_ / "core.db";
    db::Connection connection(database_);
    // The tables have to exist before the IDs below are added to one of them.
    db::createTablesIfMissing(connection.handle());
    QPComboBoxDataSource ids(database_);
    // The mixed case tells sort orders apart, and the apostrophe would break SQL text that had the
    // ID pasted into it.
    for (const char* id : {"abc", "Abd", "O'Neil"}) ids.addID(id);
  }
  // The dialog goes first, then whatever it left to deleteLater, and the folder last, so that the
  // database file is not removed under a dialog still using it.
  void TearDown() override {
    dialog_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::filesystem::remove_all(folder_);
  }

  // Shows a dialog for job 42 on "Office" with the given settings, which are applied before it is
  // shown. The reference holds until the next open() or the end of the test.
  DialogWindowController& open(bool hideBatchControls = false, bool pin = false,
                               const JobDictionary& job = sampleJob()) {
    // The new controller is complete before the assignment destroys the old one, so for a moment
    // two dialogs exist on the same database.
    dialog_ = std::make_unique<DialogWindowController>(42, "Office", sender_, database_);
    dialog_->setHideBatchControls(hideBatchControls);
    dialog_->setBillingIDAsPin(pin);
    dialog_->showDialog(job);
    return *dialog_;
  }
  // Finds a button of the current dialog by its exact text, or gives null. A shortcut's ampersand
  // would be part of text(), so adding one to a label makes the lookup fail.
  QPushButton* button(const char* text) {
    for (auto* b : dialog_->window()->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }

  std::filesystem::path folder_, database_;
  FakeSender sender_;
  // Declared after the sender, so it is destroyed before the sender it reports to.
  std::unique_ptr<DialogWindowController> dialog_;
};

TEST_F(DialogTest, ShowsTheJob) {
  auto& d = open();
  EXPECT_EQ(d.window()->windowTitle(), "Report.pdf - quirePad");
  EXPECT_TRUE(d.window()->isVisible());
  EXPECT_EQ(d.scopePopup()->itemText(0), "Writer");
  EXPECT_EQ(d.scopePopup()->itemText(1), "Global");
  EXPECT_FALSE(d.scopePopup()->isVisible());
  EXPECT_FALSE(d.fromTextField()->isVisible());
  EXPECT_FALSE(d.detailsView()->isVisible());
  EXPECT_EQ(d.billingIDComboBox()->count(), 3);

  // Without an application name the first scope has nothing to be called after and reads
  // "Unknown".
  JobDictionary noApp = sampleJob();
  noApp.erase("app_name");
  EXPECT_EQ(open(false, false, noApp).scopePopup()->itemText(0), "Unknown");
}

TEST_F(DialogTest, AcceptsAnIdAndMakesABatchWhenAsked) {
  auto& d = open();
  d.billingIDComboBox()->setEditText("O'Neil");
  button("Print")->click();
  EXPECT_EQ(sender_.authorized, std::vector<std::string>{"42|Office|O'Neil"});
  EXPECT_TRUE(sender_.batches.empty());
  EXPECT_FALSE(d.window()->isVisible());

  // The same sender goes on recording, so `authorized` now holds two entries. That is why the
  // second half looks at the batches, which were still empty after the first.
  auto& batch = open();
  batch.billingIDComboBox()->setEditText("abc");
  batch.applyToAllButton()->click();
  EXPECT_TRUE(batch.scopePopup()->isVisible());
  // Entry 0 is the job's application and entry 1 is "Global", the scope expected in the batch
  // below.
  batch.scopePopup()->setCurrentIndex(1);
  button("Print")->click();
  EXPECT_EQ(sender_.batches, std::vector<std::string>{"abc|Global"});
}

TEST_F(DialogTest, RefusedIdsRaiseAnAlertAndKeepTheDialog) {
  struct Case {
    int answer;
    const char* message;
    const char* informative;
  };
  for (const Case& c :
       {Case{2, "INVALID BILLING ID",
             "The billing id you are trying to use does not match an id that was entered using "
             "the quirePad manager."},
        Case{1, "EMPTY BILLING ID",
             "The billing id you have entered has zero length. Billing ids must have a value."}}) {
    auto& d = open();
    sender_.answer = c.answer;
    // With the box ticked, an accepted ID would make a batch, so the empty batch list at the end
    // shows that the refusal prevented it.
    d.applyToAllButton()->click();
    button("Print")->click();
    ASSERT_NE(d.alert(), nullptr) << c.message;
    EXPECT_EQ(d.alert()->text(), c.message);
    EXPECT_EQ(d.alert()->informativeText(), c.informative);
    EXPECT_EQ(d.alert()->icon(), QMessageBox::Critical);
    ASSERT_EQ(d.alert()->buttons().size(), 1);
    EXPECT_EQ(d.alert()->buttons()[0]->text(), "Okay");
    // Lets the alert's layout settle before its width is measured.
    QApplication::processEvents();
    // Wide enough that the informative text does not wrap into a narrow column.
    EXPECT_GE(d.alert()->width(), d.alert()->fontMetrics().averageCharWidth() * 60);
    EXPECT_TRUE(d.window()->isVisible());
    EXPECT_TRUE(sender_.batches.empty()) << "a refused ID makes no batch";
  }
}

TEST_F(DialogTest, CancelCancelsTheJobOnce) {
  auto& d = open();
  // Escape already cancels and hides the dialog. The click on the hidden dialog's button must not
  // add a second "42|Office".
  QTest::keyClick(d.window(), Qt::Key_Escape);
  button("Cancel")->click();
  EXPECT_EQ(sender_.cancelled, std::vector<std::string>{"42|Office"});
  EXPECT_FALSE(d.window()->isVisible());
  EXPECT_TRUE(sender_.authorized.empty());
}

TEST_F(DialogTest, PinModeReadsTheSecretField) {
  auto& d = open(false, true);
  EXPECT_FALSE(d.billingIDComboBox()->isVisible());
  EXPECT_TRUE(d.pinTextField()->isVisible());
  EXPECT_EQ(d.pinTextField()->echoMode(), QLineEdit::Password);
  // Both fields get a value, and a different one each, so the recorded ID shows which of them was
  // read.
  d.billingIDComboBox()->setEditText("abc");
  d.pinTextField()->setText("4711");
  button("Print")->click();
  EXPECT_EQ(sender_.authorized, std::vector<std::string>{"42|Office|4711"});
}

// Hiding the batch controls has to shrink the window by at least the height of their check box.
// PIN mode alone swaps one input for another and must leave the height as it was.
TEST_F(DialogTest, HiddenControlsLeaveNoEmptyBand) {
  const int plain = open().window()->height();
  struct Case {
    bool hideBatchControls;
    bool pin;
  };
  for (const Case& c : {Case{true, true}, Case{true, false}, Case{false, true}}) {
    QDialog* w = open(c.hideBatchControls, c.pin).window();
    QApplication::processEvents();
    SCOPED_TRACE(std::to_string(c.hideBatchControls) + " " + std::to_string(c.pin));
    // The height has to equal the size hint, since a taller window would show an empty band, and
    // the equal maximum below stops the user from dragging one open.
    EXPECT_EQ(w->height(), w->sizeHint().height());
    EXPECT_EQ(w->maximumHeight(), w->height());
    if (c.hideBatchControls)
      EXPECT_LE(w->height(), plain - dialog_->applyToAllButton()->sizeHint().height());
    else
      EXPECT_EQ(w->height(), plain);
  }
}

// A site's list may hold tens of thousands of IDs: the combo box does not measure each of them,
// so however long they are the dialog keeps its width. It still lists every ID, and follows
// another holder of the file that adds one while it is open.
TEST_F(DialogTest, TheListOfIdsDoesNotSizeTheDialog) {
  const int plain = open().window()->width();
  // A hundred wide letters make the longest ID the field takes, as the paste test shows, and so
  // the hardest case for the width.
  const QString longId(100, QChar('W'));
  {
    // The block ends this source's life before the dialog is opened.
    QPComboBoxDataSource ids(database_);
    ASSERT_TRUE(ids.addID(longId.toStdString()));
  }
  auto& d = open();
  QApplication::processEvents();
  EXPECT_EQ(d.window()->width(), plain);
  QComboBox* combo = d.billingIDComboBox();
  ASSERT_EQ(combo->count(), 4);
  // The positions follow an order that ignores case: by bytes, the capital W's would come before
  // "abc".
  EXPECT_EQ(combo->itemText(3), longId);

  db::Connection other(database_);
  ASSERT_TRUE(other.exec("INSERT INTO ids (txt) VALUES ('aaa');"));
  // No events are processed between the insert and this count, so the list has to notice the other
  // connection's commit at the moment it is asked.
  ASSERT_EQ(combo->count(), 5);
  EXPECT_EQ(combo->itemText(0), "aaa");
  // "aaa" sorts to the front and moves the long ID from position 3 to 4.
  EXPECT_EQ(combo->itemText(4), longId);
}

TEST_F(DialogTest, PrefillFromARunOutBatch) {
  // Built by hand because open() passes no prefill.
  dialog_ = std::make_unique<DialogWindowController>(42, "Office", sender_, database_);
  dialog_->showDialog(sampleJob(), "abc", "Global");
  EXPECT_EQ(dialog_->billingIDComboBox()->currentText(), "abc");
  EXPECT_TRUE(dialog_->applyToAllButton()->isChecked());
  EXPECT_TRUE(dialog_->scopePopup()->isVisible());
  EXPECT_EQ(dialog_->scopePopup()->currentText(), "Global");
  button("Print")->click();
  EXPECT_EQ(sender_.batches, std::vector<std::string>{"abc|Global"});
}

TEST_F(DialogTest, WithoutBatchControlsNoBatchIsMade) {
  dialog_ = std::make_unique<DialogWindowController>(42, "Office", sender_, database_);
  dialog_->setHideBatchControls(true);
  // The same kind of prefill ends in a batch when the controls are visible. With them hidden, the
  // job is still authorised but the batch must not be made.
  dialog_->showDialog(sampleJob(), "abc", "Writer");
  EXPECT_FALSE(dialog_->applyToAllButton()->isVisible());
  button("Print")->click();
  EXPECT_EQ(sender_.authorized.size(), 1u);
  EXPECT_TRUE(sender_.batches.empty());
}

TEST_F(DialogTest, DisclosingTheDetailsGrowsDownAndHidingRestoresExactly) {
  auto& d = open();
  QDialog* w = d.window();
  const QRect before = w->geometry();
  const QSize minBefore = w->minimumSize();
  const int maxHeightBefore = w->maximumHeight();

  d.detailsButton()->click();
  EXPECT_TRUE(d.detailsView()->isVisible());
  // The top left corner stays put while the window gains 44 in width and 142 in height.
  EXPECT_EQ(w->geometry(),
            QRect(before.x(), before.y(), before.width() + 44, before.height() + 142));
  EXPECT_EQ(w->minimumSize(), minBefore + QSize(44, 142));
  // The maximum has to move by the same 142, or the height limit would hold the window at its old
  // size.
  EXPECT_EQ(w->maximumHeight(), maxHeightBefore + 142);

  // With the click after the loop this makes hide, show, hide. A second round trip exposes sizes
  // that drift, which a single one could miss.
  for (int i = 0; i < 2; ++i) d.detailsButton()->click();  // hide, show again
  d.detailsButton()->click();
  EXPECT_FALSE(d.detailsView()->isVisible());
  EXPECT_EQ(w->geometry(), before);
  EXPECT_EQ(w->minimumSize(), minBefore);
  EXPECT_EQ(w->maximumHeight(), maxHeightBefore);
}

TEST_F(DialogTest, DetailsTableShowsEveryFieldWithCheckBoxesAndDates) {
  auto& d = open();
  const QAbstractItemModel* model = d.jobTableView()->model();
  ASSERT_EQ(model->rowCount(), 16);
  EXPECT_EQ(model->index(0, 0).data().toString(), "Document");
  EXPECT_EQ(model->index(0, 1).data().toString(), "Report.pdf");
  EXPECT_EQ(model->index(15, 0).data().toString(), "Cups Job ID");
  EXPECT_EQ(model->index(15, 1).data().toString(), "42");
  EXPECT_EQ(model->index(3, 1).data(Qt::CheckStateRole).toInt(), Qt::Checked);    // Color
  EXPECT_EQ(model->index(4, 1).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);  // Duplex
  // A row with a check box gives no text, otherwise the raw 1 would stand beside the box.
  EXPECT_FALSE(model->index(3, 1).data(Qt::DisplayRole).isValid());
  EXPECT_FALSE(model->index(5, 1).data().isValid()) << "a missing field shows nothing";
}

TEST_F(DialogTest, JobStartedShowsTheMediumDateAndTimeStyles) {
  // 15:07:09 local time, whatever zone the test runs in.
  const QDateTime started(QDate(2024, 3, 5), QTime(15, 7, 9));
  JobDictionary job = sampleJob();
  // The local time goes in as seconds since the epoch, so the table has to convert it back to the
  // local zone to show 15:07:09 again.
  job["job_time_stamp"] = JobValue::Date(std::chrono::seconds(started.toSecsSinceEpoch()));
  struct Case {
    QLocale locale;
    const char* shown;
  };
  const Case cases[] = {
      {QLocale(QLocale::English, QLocale::UnitedStates), "Mar 5, 2024, 3:07:09 PM"},
      {QLocale(QLocale::English, QLocale::UnitedKingdom), "5 Mar 2024, 15:07:09"},
  };
  // A default-constructed QLocale takes on the current default, which is put back after the loop.
  const QLocale saved;
  for (const Case& c : cases) {
    QLocale::setDefault(c.locale);
    auto& d = open(false, false, job);
    // EXPECT rather than ASSERT: a mismatch must not leave the test before the default locale is
    // restored, or later tests would run under the wrong one.
    EXPECT_EQ(d.jobTableView()->model()->index(14, 1).data().toString(), c.shown)
        << c.locale.name().toStdString();
  }
  QLocale::setDefault(saved);
}

TEST_F(DialogTest, TypingCompletesFromTheListAndLongPastesAreRefused) {
  auto& d = open();
  QLineEdit* edit = d.billingIDComboBox()->lineEdit();
  edit->setFocus();
  QTest::keyClicks(edit, "a");
  EXPECT_EQ(edit->text(), "Abd");  // byte order puts capitals first
  // The completed rest is selected, so the next key typed replaces it.
  EXPECT_EQ(edit->selectedText(), "bd");

  edit->clear();
  QApplication::clipboard()->setText(QString(101, 'x'));
  edit->paste();
  // A paste of 101 characters is refused whole. A plain length limit would have cut it to 100 and
  // left a different ID in the field.
  EXPECT_EQ(edit->text(), "");
  QApplication::clipboard()->setText(QString(100, 'x'));
  edit->paste();
  EXPECT_EQ(edit->text().size(), 100);
}

TEST_F(DialogTest, FactoryOpensPrefilledDialogs) {
  QtBillingIdDialogs dialogs(database_);
  const JobDictionary job = sampleJob();
  // The request holds just a pointer to `job`, which therefore has to outlive the call to open().
  DialogRequest request{42, "Office", false, false, &job, DialogRequest::Prefill{"abc", "Writer"}};
  auto opened = dialogs.open(request, sender_);
  ASSERT_NE(opened, nullptr);
  auto* d = dynamic_cast<DialogWindowController*>(opened.get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->scopePopup()->currentText(), "Writer");
  EXPECT_TRUE(d->applyToAllButton()->isChecked());
  // This dialog is not the fixture's `dialog_`, so the test drops it and runs its deferred
  // deletions itself.
  opened.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace qp::agent
