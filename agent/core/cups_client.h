// What the agent asks of the print system: the current user's jobs on one queue, in every state,
// and cancelling a job. Called from global-queue threads, so implementations must be safe to call
// from several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qp::agent {

// Job states as the print system numbers them.
enum class CupsJobState : int {
  Pending = 3,
  Held = 4,
  Processing = 5,
  Stopped = 6,
  Cancelled = 7,
  Aborted = 8,
  Completed = 9,
};

struct CupsJob {
  std::int32_t id = 0;
  int state = 0;  // a CupsJobState, or a number the print system added later
  friend bool operator==(const CupsJob&, const CupsJob&) = default;
};

class CupsClient {
 public:
  virtual ~CupsClient() = default;
  // The user's own jobs on `printer`, finished ones included (none for a printer the print system
  // does not know); nullopt when the print system gave no answer. The polls of a printed or
  // removed job treat both alike; only an answer may tell that a job has ended.
  virtual std::optional<std::vector<CupsJob>> jobs(const std::string& printer) = 0;
  // Asks the print system to cancel the job; false when the request failed.
  virtual bool cancelJob(const std::string& printer, std::int32_t jobId) = 0;
};

}  // namespace qp::agent
