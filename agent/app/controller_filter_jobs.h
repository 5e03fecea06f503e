// Hands the filter's commands to the agent's job table, turning the decoded archive into the
// job dictionary that the core keeps.
#pragma once

#include "agent/archive/archive_value.h"
#include "agent/core/job_value.h"
#include "agent/core/quire_pad_controller.h"
#include "agent/filter/filter_jobs.h"

namespace qp::agent {

// The archive's values as job values; dates move from the archive's 2001 epoch to the clock's.
JobDictionary toJobDictionary(const archive::Dictionary& dictionary);

class ControllerFilterJobs final : public filter::FilterJobs {
 public:
  explicit ControllerFilterJobs(quirePadController& controller) : controller_(controller) {}

  void addJob(const archive::Dictionary& root, const std::string& device) override;
  std::int32_t jobStatus(std::int32_t jobId, const std::string& device) override {
    return controller_.jobStatus(jobId, device);
  }
  void printedJob(std::int32_t jobId, const std::string& device) override {
    controller_.printedJob(jobId, device);
  }

 private:
  quirePadController& controller_;
};

}  // namespace qp::agent
