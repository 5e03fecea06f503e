/*
 * Builds the window once, in the constructor, and fills it with job data in showDialog, which also
 * applies the PIN and batch-control settings, so those setters must be called first. Typed text
 * passes a validator and the inline completion, then authorize hands it to the sender: a refusal
 * raises an alert and leaves the dialog open, anything else settles it. Authorize and cancel share
 * decided_, which lets only the first settled outcome count. Both then hide the window, which owns
 * the controls and models and is destroyed with them from the event loop.
 */
#include "agent/ui/dialog_window_controller.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "agent/ui/billing_id_list_model.h"
#include "agent/ui/job_details_model.h"
#include "common/qt/drag_table.h"
#include "common/qt/k7_text_field_formatter.h"
#include "common/qt/readable_message_box.h"

namespace qp::agent {
namespace {

constexpr int kMinimumWidth = 420;

// Gives an empty string for a missing field as well as for an empty one; a caller that must tell
// the two apart has to ask textField itself, as showDialog does for app_name.
QString fieldText(const JobDictionary& jobDict, std::string_view key) {
  const auto text = textField(jobDict, key);
  return text ? QString::fromStdString(*text) : QString();
}

}  // namespace

DialogWindowController::DialogWindowController(std::int32_t jobId, std::string device,
                                               DialogSender& sender,
                                               const std::filesystem::path& userDatabase)
    : jobID_(jobId),
      device_(std::move(device)),
      myController_(sender),
      comboBoxDataSource_(userDatabase) {
  // Must stay in the body: the list model made there keeps a reference to comboBoxDataSource_,
  // which has to be constructed by then.
  buildWindow();
}

DialogWindowController::~DialogWindowController() {
  // The record may let go of its dialog from a task that a handler of this window posted; the
  // window itself goes once the event loop is back in control.
  window_->hide();
  // The window's signal connections to this controller end with the controller, so the hidden
  // window cannot call its slots while it waits for deletion.
  window_->deleteLater();
}

void DialogWindowController::buildWindow() {
  // CustomizeWindowHint with only the title hint asks for a title bar without a close button,
  // which leaves the buttons and Escape as the ways out.
  window_ = new QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                                     Qt::WindowTitleHint);
  window_->setObjectName("billingIdDialog");

  auto* idLabel = new QLabel(tr("Billing ID:"), window_);
  billingIDComboBox_ = new QComboBox(window_);
  billingIDComboBox_->setEditable(true);
  // Enter would otherwise try to add the typed text to the list; here it stays text in the field
  // only.
  billingIDComboBox_->setInsertPolicy(QComboBox::NoInsert);
  billingIDComboBox_->setCompleter(nullptr);  // completion comes from the billing-ID source
  // Not sized to its items: measuring them would read every ID of a list that may hold tens of
  // thousands. The field takes the width that the window's minimum leaves it, as with short IDs
  // before; the list shows no icons, and an icon's room would make it taller than the PIN field.
  billingIDComboBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  billingIDComboBox_->setIconSize(QSize(0, 0));
  billingIds_ = new BillingIdListModel(comboBoxDataSource_, window_);
  billingIDComboBox_->setModel(billingIds_);
  // Setting a model with rows makes the combo box select the first one. Clearing the selection
  // lets the dialog start with an empty field instead of somebody's ID.
  billingIDComboBox_->setCurrentIndex(-1);
  // lineEdit() is null until setEditable(true) has run, so this has to come after it.
  billingIDComboBox_->lineEdit()->setValidator(new K7TextFieldFormatter100(window_));
  billingIDComboBox_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  pinTextField_ = new QLineEdit(window_);
  pinTextField_->setEchoMode(QLineEdit::Password);
  pinTextField_->setValidator(new K7TextFieldFormatter100(window_));
  pinTextField_->hide();

  applyToAllButton_ = new QCheckBox(tr("Apply to all jobs"), window_);
  fromTextField_ = new QLabel(tr("from"), window_);
  scopePopup_ = new QComboBox(window_);
  // Item 0 is a placeholder that showDialog overwrites with the job's application name, so the
  // order of the two items matters.
  scopePopup_->addItems({QStringLiteral("Unknown"), QStringLiteral("Global")});
  fromTextField_->hide();
  scopePopup_->hide();

  detailsButton_ = new QToolButton(window_);
  detailsButton_->setText(tr("Details"));
  detailsButton_->setCheckable(true);
  detailsButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  detailsButton_->setArrowType(Qt::RightArrow);
  detailsButton_->setAutoRaise(true);

  // Two nested widgets: the outer one keeps its place in the window's layout and takes the spare
  // height, while only the inner one is shown and hidden.
  detailsExposeView_ = new QWidget(window_);
  detailsView_ = new QWidget(detailsExposeView_);
  jobTableView_ = new dragTable(detailsView_, dragTable::OtherKeys::Drop);
  jobTableView_->horizontalHeader()->hide();
  jobTableView_->verticalHeader()->hide();
  jobTableView_->horizontalHeader()->setStretchLastSection(true);
  jobTableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  jobTableView_->setFocusPolicy(Qt::NoFocus);
  jobTableView_->verticalHeader()->setDefaultSectionSize(jobTableView_->fontMetrics().height() + 6);
  auto* detailsLayout = new QVBoxLayout(detailsView_);
  detailsLayout->setContentsMargins(0, 0, 0, 0);
  detailsLayout->addWidget(jobTableView_);
  auto* exposeLayout = new QVBoxLayout(detailsExposeView_);
  exposeLayout->setContentsMargins(0, 0, 0, 0);
  exposeLayout->addWidget(detailsView_);
  detailsView_->hide();

  auto* cancelButton = new QPushButton(tr("Cancel"), window_);
  auto* printButton = new QPushButton(tr("Print"), window_);
  // Enter is to print. Without autoDefault, Cancel does not take over as the default button when
  // it gets the focus.
  printButton->setDefault(true);
  printButton->setAutoDefault(true);
  cancelButton->setAutoDefault(false);

  auto* idRow = new QHBoxLayout;
  idRow->addWidget(idLabel);
  idRow->addWidget(billingIDComboBox_, 1);
  idRow->addWidget(pinTextField_, 1);
  auto* batchRow = new QHBoxLayout;
  batchRow->addWidget(applyToAllButton_);
  batchRow->addWidget(fromTextField_);
  batchRow->addWidget(scopePopup_, 1);
  batchRow->addStretch();
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(detailsButton_);
  buttonRow->addStretch();
  buttonRow->addWidget(cancelButton);
  buttonRow->addWidget(printButton);
  auto* layout = new QVBoxLayout(window_);
  layout->setSizeConstraint(QLayout::SetNoConstraint);  // exposeDetails sizes the window itself
  layout->addLayout(idRow);
  layout->addLayout(batchRow);
  layout->addWidget(detailsExposeView_, 1);
  layout->addLayout(buttonRow);

  // Sets the first size limits; exposeDetails later adds to and subtracts from them, so they must
  // exist before it can run.
  fitCollapsed();

  connect(printButton, &QPushButton::clicked, this, &DialogWindowController::authorize);
  connect(cancelButton, &QPushButton::clicked, this, &DialogWindowController::cancel);
  connect(window_, &QDialog::rejected, this, &DialogWindowController::cancel);  // Escape
  connect(applyToAllButton_, &QCheckBox::toggled, this, &DialogWindowController::applyToAll);
  connect(detailsButton_, &QToolButton::toggled, this, &DialogWindowController::exposeDetails);
  // textEdited fires for the user's edits only, so the setText in completeTypedText and a
  // prefilled ID do not start another completion.
  connect(billingIDComboBox_->lineEdit(), &QLineEdit::textEdited, this,
          &DialogWindowController::completeTypedText);
}

void DialogWindowController::showDialog(const JobDictionary& jobDict) {
  const QString application = fieldText(jobDict, "app_name");
  // An app_name that is present but empty stays an empty item; "Unknown" appears only when
  // textField finds nothing.
  scopePopup_->setItemText(0, application.isEmpty() && !textField(jobDict, "app_name")
                                  ? QStringLiteral("Unknown")
                                  : application);
  details_ = new JobDetailsModel(jobDict, window_);
  jobTableView_->setModel(details_);
  jobTableView_->resizeColumnToContents(JobDetailsModel::kLabelColumn);

  window_->setWindowTitle(QStringLiteral("%1 - quirePad").arg(fieldText(jobDict, "document_name")));
  // Hiding does not change the check state. A box that was never checked stays off, and authorize
  // then adds no batch.
  if (hideBatchControls_) applyToAllButton_->hide();
  if (billingIDAsPin_) {
    billingIDComboBox_->hide();
    pinTextField_->show();
  }
  // Hidden controls leave no empty band behind.
  if (!detailsView_->isVisible()) fitCollapsed();

  window_->show();
  window_->raise();
  window_->activateWindow();
  (billingIDAsPin_ ? static_cast<QWidget*>(pinTextField_) : billingIDComboBox_)->setFocus();
}

void DialogWindowController::showDialog(const JobDictionary& jobDict, const QString& billingId,
                                        const QString& scope) {
  // The prefill goes to the combo box only. In PIN mode that box is hidden and authorize reads the
  // PIN field, so the PIN has to be typed again.
  billingIDComboBox_->setEditText(billingId);
  showDialog(jobDict);
  // A dialog without batch controls never makes a batch, not even from a run-out one.
  if (hideBatchControls_) return;
  applyToAllButton_->setChecked(true);
  // setChecked signals only a change of state; the direct call shows the scope controls even if
  // the box was already on.
  applyToAll(true);
  // Runs after showDialog has put the application name in item 0, so that the scope can match it
  // or "Global". A scope that matches neither leaves the current choice as it is.
  if (const int item = scopePopup_->findText(scope, Qt::MatchExactly); item >= 0)
    scopePopup_->setCurrentIndex(item);
}

void DialogWindowController::fitCollapsed() {
  // Collapsed, the window is as high as its shown controls need and cannot grow taller.
  window_->layout()->activate();
  // The width never goes below 420: a size hint of 380 x 110 gives a window of 420 x 110.
  const QSize collapsed(std::max(kMinimumWidth, window_->sizeHint().width()),
                        window_->sizeHint().height());
  // Equal minimum and maximum heights fix the height, while the width has only a lower bound and
  // can still be dragged wider.
  window_->setMinimumSize(collapsed);
  window_->setMaximumHeight(collapsed.height());
  window_->resize(collapsed);
}

void DialogWindowController::completeTypedText(const QString& typed) {
  // Complete only while the user adds characters, so that deleting a completed tail sticks.
  const bool grew = typed.size() > lastTyped_.size();
  // Keeps what the user typed, not the completed text. If "12" was completed to "1234", Backspace
  // removes the selected "34" and reports "12", which is no longer than the stored "12", so the
  // tail is not offered again. Typing "3" instead reports "123", which is longer and completes
  // afresh.
  lastTyped_ = typed;
  if (!grew || typed.isEmpty()) return;
  const QString completed = billingIds_->completedString(typed);
  // completedString returns the typed text itself when nothing matches, which ends here. Case is
  // ignored, so "ab" may become "ABC1" in the ID's own spelling.
  if (completed.size() <= typed.size() || !completed.startsWith(typed, Qt::CaseInsensitive)) return;
  QLineEdit* edit = billingIDComboBox_->lineEdit();
  // The text goes in first because setText drops any selection. Selecting just the added tail lets
  // the next key replace it: for "12" and "1234" the selection starts at 2 and is 2 long.
  edit->setText(completed);
  edit->setSelection(static_cast<int>(typed.size()),
                     static_cast<int>(completed.size() - typed.size()));
}

void DialogWindowController::authorize() {
  if (decided_) return;
  const QString typed = billingIDAsPin_ ? pinTextField_->text() : billingIDComboBox_->currentText();
  const std::string billingId = typed.toStdString();
  // Results 1 and 2 return with decided_ still false, so the user can correct the ID and print
  // again. Every other result counts as accepted.
  switch (myController_.authorizeJob(jobID_, device_, billingId)) {
    case 2:
      showAlert(QStringLiteral("INVALID BILLING ID"),
                QStringLiteral("The billing id you are trying to use does not match an id that "
                               "was entered using the quirePad manager."));
      return;
    case 1:
      showAlert(QStringLiteral("EMPTY BILLING ID"),
                QStringLiteral("The billing id you have entered has zero length. Billing ids "
                               "must have a value."));
      return;
    default:
      break;
  }
  // Set before the calls below, so that anything leading back into authorize or cancel finds the
  // dialog settled.
  decided_ = true;
  if (applyToAllButton_->isChecked())
    myController_.addBatch(billingId, scopePopup_->currentText().toStdString());
  orderOut();
}

void DialogWindowController::cancel() {
  if (decided_) return;  // a late Escape or second click changes nothing
  // Set before calling out, so a second cancel arriving during cancelJob returns at once.
  decided_ = true;
  myController_.cancelJob(jobID_, device_);
  orderOut();
}

void DialogWindowController::orderOut() {
  // Hidden, not closed: closing would run the dialog's reject path once more.
  QSignalBlocker blocker(window_);
  window_->hide();
}

void DialogWindowController::applyToAll(bool on) {
  fromTextField_->setVisible(on);
  scopePopup_->setVisible(on);
}

void DialogWindowController::exposeDetails(bool show) {
  // Each run shifts the size limits by a fixed amount, so repeating the current state must do
  // nothing or the window would grow or shrink twice.
  if (show == detailsView_->isVisible()) return;
  const int dw = show ? kDetailsWidth : -kDetailsWidth;
  const int dh = show ? kDetailsHeight : -kDetailsHeight;
  detailsButton_->setArrowType(show ? Qt::DownArrow : Qt::RightArrow);
  detailsView_->setVisible(show);
  // Taken before the limits change, which may already resize the window.
  const QRect frame = window_->geometry();
  // Both height limits move by the same 142, so the height stays fixed in either state. A window
  // of 420 x 110 opens to 464 x 252 and closes to 420 x 110 again; one the user widened to 500
  // opens to 544.
  window_->setMinimumSize(window_->minimumWidth() + dw, window_->minimumHeight() + dh);
  window_->setMaximumHeight(window_->maximumHeight() + dh);
  // The top edge stays where it is; the window grows or shrinks downwards.
  window_->setGeometry(frame.x(), frame.y(), frame.width() + dw, frame.height() + dh);
}

void DialogWindowController::showAlert(const QString& message, const QString& informative) {
  QApplication::beep();
  // A new refusal replaces the alert still open from the last one. alert_ becomes null by itself
  // once a closed alert is deleted, so this never touches a dead box.
  if (alert_) alert_->close();
  alert_ =
      new QMessageBox(QMessageBox::Critical, QString(), message, QMessageBox::NoButton, window_);
  alert_->setInformativeText(informative);
  alert_->addButton(QStringLiteral("Okay"), QMessageBox::AcceptRole);
  alert_->setWindowModality(Qt::WindowModal);
  alert_->setAttribute(Qt::WA_DeleteOnClose);
  qp::makeReadable(*alert_);
  // open() returns at once instead of running a nested event loop, so authorize finishes while the
  // alert blocks only its parent dialog.
  alert_->open();
}

}  // namespace qp::agent
