// The agent's settings as the job road reads them, one typed getter per key with the value an
// absent key stands for. The program implements it over the preferences store of the agent's
// domain; tests use an in-memory fake. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qp::agent {

// One standing batch. The agent writes all four fields; a record without `expires` or
// `jobsRemanning` (spelled so in the stored files) applies without limit.
struct BatchRecord {
  std::optional<std::string> scope;  // an application name, or "Global"
  std::optional<std::string> id;     // the billing ID to apply
  std::optional<std::chrono::system_clock::time_point> expires;
  std::optional<std::int64_t> jobsRemanning;

  friend bool operator==(const BatchRecord&, const BatchRecord&) = default;
};

inline constexpr const char* kGlobalScope = "Global";

class AgentPreferences {
 public:
  virtual ~AgentPreferences() = default;

  virtual std::optional<std::string> serverName() const = 0;    // absent: no sync server
  virtual std::optional<std::string> serverDomain() const = 0;  // absent: none passed
  virtual double syncDelay() const = 0;                         // seconds; absent: 0
  virtual bool hideStatusMenu() const = 0;
  // Printer names; entries that are not texts are left out (they never match).
  virtual std::vector<std::string> nonTrackedDevices() const = 0;
  virtual bool invertNonTrackedDevices() const = 0;
  // nullopt when `batch` is absent or not an array; entries that are not dictionaries are left
  // out, fields of the wrong type read as absent.
  virtual std::optional<std::vector<BatchRecord>> batch() const = 0;
  virtual bool silentBatch() const = 0;
  virtual bool hideBatchControls() const = 0;
  virtual bool billingIDAsPin() const = 0;
  virtual bool idNotNull() const = 0;
  virtual bool idExsists() const = 0;

  // Stores `batch` in the user's own domain and writes it to disk; false (with `error`) when
  // the write failed, in which case the stored value is unchanged.
  virtual bool setBatch(const std::vector<BatchRecord>& batch, std::string* error) = 0;
};

}  // namespace qp::agent
