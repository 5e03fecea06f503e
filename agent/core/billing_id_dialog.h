// The billing-ID dialog as the job road sees it: one window per job that needs an ID, opened
// through a factory that may fail, kept alive by the job record, and answering through a
// DialogSender on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "agent/core/job_value.h"

namespace qp::agent {

// The decisions a dialog hands back (the agent's controller implements them).
class DialogSender {
 public:
  virtual ~DialogSender() = default;
  // 0 accepted, 1 refused as empty, 2 refused as unknown.
  virtual int authorizeJob(std::int32_t jobId, const std::string& device,
                           const std::string& billingId) = 0;
  virtual void addBatch(const std::string& billingId, const std::string& scope) = 0;
  // Never destroys the dialog that calls it: the job record, which owns the dialog, leaves the
  // table only from a later main-queue task.
  virtual void cancelJob(std::int32_t jobId, const std::string& device) = 0;
};

// An open dialog. Destroying it closes its window; the job record destroys it when the record
// leaves the table, never from inside one of the dialog's own handlers.
class BillingIdDialog {
 public:
  virtual ~BillingIdDialog() = default;
};

struct DialogRequest {
  std::int32_t jobId = 0;
  std::string device;  // the printer name of the job key
  bool hideBatchControls = false;
  bool billingIDAsPin = false;
  const JobDictionary* jobDict = nullptr;  // valid during open(); copy what must be kept
  // A batch's ID and scope to fill in, with the apply-to-all box on.
  struct Prefill {
    std::string billingId;
    std::string scope;
  };
  std::optional<Prefill> prefill;
};

class BillingIdDialogs {
 public:
  virtual ~BillingIdDialogs() = default;
  // Opens and shows a dialog that reports to `sender`; nullptr when it could not be made.
  virtual std::unique_ptr<BillingIdDialog> open(const DialogRequest& request,
                                                DialogSender& sender) = 0;
};

}  // namespace qp::agent
