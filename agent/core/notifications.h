// Notifications the agent posts to other programs (no object, no user information). Main thread
// only; a missing bus is the implementation's to shrug off.
#pragma once

#include <string>

namespace qp::agent {

class Notifications {
 public:
  virtual ~Notifications() = default;
  virtual void post(const std::string& name) = 0;
};

inline constexpr const char* kUserPreferencesDidChangeByApp = "kQPUserPreferencesDidChangeByApp";

}  // namespace qp::agent
