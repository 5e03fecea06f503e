/*
 * Builds a billing-ID dialog for a print job, already shown and filled from the request by the
 * time it is handed back, and puts up the batch notice for an ID.
 */
#include "agent/ui/qt_dialogs.h"

#include <QApplication>

#include "agent/ui/batch_notice.h"
#include "agent/ui/dialog_window_controller.h"

namespace qp::agent {

QtBillingIdDialogs::QtBillingIdDialogs(std::filesystem::path userDatabase)
    : userDatabase_(std::move(userDatabase)) {}

std::unique_ptr<BillingIdDialog> QtBillingIdDialogs::open(const DialogRequest& request,
                                                          DialogSender& sender) {
  // The cast also gives null for a plain QCoreApplication or QGuiApplication, neither of which can
  // carry widgets.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !request.jobDict)
    return nullptr;
  auto dialog = std::make_unique<DialogWindowController>(request.jobId, request.device, sender,
                                                         userDatabase_);
  dialog->setHideBatchControls(request.hideBatchControls);
  dialog->setBillingIDAsPin(request.billingIDAsPin);
  if (request.prefill)
    dialog->showDialog(*request.jobDict, QString::fromStdString(request.prefill->billingId),
                       QString::fromStdString(request.prefill->scope));
  else
    dialog->showDialog(*request.jobDict);
  return dialog;
}

void QtBatchNotice::showBatchForID(const std::string& billingId) {
  // The qualified name reaches the free function, which this method's own name would otherwise
  // hide.
  qp::agent::showBatchForID(QString::fromStdString(billingId), preferences_.billingIDAsPin());
}

}  // namespace qp::agent
