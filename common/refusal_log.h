// Decides which refused connections make it into the system log: at most one line per peer a
// minute, so that a peer that reconnects in a loop cannot flood the log. What counts as one peer
// is the caller's choice: a user id, or one value for every peer at all.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace qp {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Peer = std::uint64_t;
  static constexpr std::chrono::seconds kPeriod{60};
  // Peers remembered at most; past it those whose period is over are forgotten, and if that is
  // not enough the refusal goes unlogged (a peer cannot grow this without bound either).
  static constexpr std::size_t kMaxPeers = 256;

  // True when the refusal of `peer` at `now` is to be logged.
  bool shouldLog(Peer peer, Clock::time_point now);

 private:
  std::unordered_map<Peer, Clock::time_point> lastLogged_;
};

}  // namespace qp
