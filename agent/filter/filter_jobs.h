// What the filter's commands ask of the agent's job table. Called only on the job queue (the
// program's main queue), one call at a time, in the order the lines arrived.
#pragma once

#include <cstdint>
#include <string>

#include "agent/archive/archive_value.h"

namespace qp::filter {

class FilterJobs {
 public:
  virtual ~FilterJobs() = default;
  // `root` is the archive's root dictionary; it holds a dictionary under "jobDict".
  virtual void addJob(const archive::Dictionary& root, const std::string& device) = 0;
  virtual std::int32_t jobStatus(std::int32_t jobId, const std::string& device) = 0;
  virtual void printedJob(std::int32_t jobId, const std::string& device) = 0;
};

}  // namespace qp::filter
