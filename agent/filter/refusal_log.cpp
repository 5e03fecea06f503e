#include "agent/filter/refusal_log.h"

namespace qp::filter {

bool RefusalLog::shouldLog(uid_t uid, Clock::time_point now) {
  if (auto it = lastLogged_.find(uid); it != lastLogged_.end()) {
    if (now - it->second < kPeriod) return false;
    it->second = now;
    return true;
  }
  if (lastLogged_.size() >= kMaxUsers)
    std::erase_if(lastLogged_, [&](const auto& entry) { return now - entry.second >= kPeriod; });
  if (lastLogged_.size() >= kMaxUsers) return false;
  lastLogged_.emplace(uid, now);
  return true;
}

}  // namespace qp::filter
