/*
 * Remembers when each peer was last logged and answers from that.
 */
#include "common/refusal_log.h"

namespace qp {

bool RefusalLog::shouldLog(Peer peer, Clock::time_point now) {
  if (auto it = lastLogged_.find(peer); it != lastLogged_.end()) {
    // A suppressed refusal leaves the stored time alone, so a peer retrying nonstop is still
    // logged once per period.
    if (now - it->second < kPeriod) return false;
    it->second = now;
    return true;
  }
  if (lastLogged_.size() >= kMaxPeers)
    std::erase_if(lastLogged_, [&](const auto& entry) { return now - entry.second >= kPeriod; });
  if (lastLogged_.size() >= kMaxPeers) return false;
  lastLogged_.emplace(peer, now);
  return true;
}

}  // namespace qp
