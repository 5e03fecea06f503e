// The agent's windows behind the job road's ports: the billing-ID dialogs and the batch notice.
#pragma once

#include <filesystem>

#include "agent/core/agent_preferences.h"
#include "agent/core/batch_notice.h"
#include "agent/core/billing_id_dialog.h"

namespace qp::agent {

class QtBillingIdDialogs final : public BillingIdDialogs {
 public:
  // Each dialog opens its own connection to `userDatabase` for its billing-ID list.
  explicit QtBillingIdDialogs(std::filesystem::path userDatabase);
  // nullptr without a QApplication: there is nothing to show a window with.
  std::unique_ptr<BillingIdDialog> open(const DialogRequest& request,
                                        DialogSender& sender) override;

 private:
  std::filesystem::path userDatabase_;
};

class QtBatchNotice final : public BatchNotice {
 public:
  // `preferences` decides, at each notice, whether IDs are PINs that must not be shown.
  explicit QtBatchNotice(const AgentPreferences& preferences) : preferences_(preferences) {}
  void showBatchForID(const std::string& billingId) override;

 private:
  const AgentPreferences& preferences_;
};

}  // namespace qp::agent
