// The billing-ID dialog of one job: the user types or picks a billing ID (or a PIN), may make it
// a batch for the job's application or for every application, may look at the job's details,
// and accepts or cancels. Decisions go to the agent's controller through DialogSender.
//
// The job record owns this controller. The window is deleted later from the event loop, never
// while one of its own handlers runs.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "agent/core/billing_id_dialog.h"
#include "agent/core/qp_combo_box_data_source.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QToolButton;
class QWidget;
class dragTable;

namespace qp::agent {

class BillingIdListModel;
class JobDetailsModel;

class DialogWindowController final : public QObject, public BillingIdDialog {
  Q_OBJECT

 public:
  // How much the window grows when the details are disclosed.
  static constexpr int kDetailsWidth = 44;
  static constexpr int kDetailsHeight = 142;

  DialogWindowController(std::int32_t jobId, std::string device, DialogSender& sender,
                         const std::filesystem::path& userDatabase);
  ~DialogWindowController() override;

  void setHideBatchControls(bool hide) { hideBatchControls_ = hide; }
  bool hideBatchControls() const { return hideBatchControls_; }
  void setBillingIDAsPin(bool pin) { billingIDAsPin_ = pin; }
  bool billingIDAsPin() const { return billingIDAsPin_; }

  void showDialog(const JobDictionary& jobDict);
  // Prefilled from a batch that ran out: the ID, and the apply-to-all box on for `scope`.
  void showDialog(const JobDictionary& jobDict, const QString& billingId, const QString& scope);

  // The actions of the window's controls.
  void authorize();
  void cancel();
  void applyToAll(bool on);
  void exposeDetails(bool show);

  // The window and its controls, for the program and for tests.
  QDialog* window() const { return window_; }
  QComboBox* billingIDComboBox() const { return billingIDComboBox_; }
  QLineEdit* pinTextField() const { return pinTextField_; }
  QCheckBox* applyToAllButton() const { return applyToAllButton_; }
  QComboBox* scopePopup() const { return scopePopup_; }
  QLabel* fromTextField() const { return fromTextField_; }
  QToolButton* detailsButton() const { return detailsButton_; }
  QWidget* detailsView() const { return detailsView_; }
  dragTable* jobTableView() const { return jobTableView_; }
  // The alert shown over the window after a refused ID, while it is open.
  QMessageBox* alert() const { return alert_; }

 private:
  void buildWindow();
  void fitCollapsed();
  void completeTypedText(const QString& typed);
  void showAlert(const QString& message, const QString& informative);
  void orderOut();

  std::int32_t jobID_;
  std::string device_;
  DialogSender& myController_;
  QPComboBoxDataSource comboBoxDataSource_;
  bool hideBatchControls_ = false;
  bool billingIDAsPin_ = false;
  bool decided_ = false;  // accepted or cancelled: the window is done
  QString lastTyped_;

  QDialog* window_ = nullptr;  // deleted later by the destructor
  QComboBox* billingIDComboBox_ = nullptr;
  QLineEdit* pinTextField_ = nullptr;
  QCheckBox* applyToAllButton_ = nullptr;
  QLabel* fromTextField_ = nullptr;
  QComboBox* scopePopup_ = nullptr;
  QToolButton* detailsButton_ = nullptr;
  QWidget* detailsExposeView_ = nullptr;
  QWidget* detailsView_ = nullptr;
  dragTable* jobTableView_ = nullptr;
  BillingIdListModel* billingIds_ = nullptr;
  JobDetailsModel* details_ = nullptr;
  QPointer<QMessageBox> alert_;
};

}  // namespace qp::agent
