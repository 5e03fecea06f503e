// Decides which refused filter connections make it into the system log: at most one line per
// peer user a minute, so that a peer that reconnects in a loop cannot flood the log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <unordered_map>

namespace qp::filter {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kPeriod{60};
  // Users remembered at most; past it those whose period is over are forgotten, and if that is
  // not enough the refusal goes unlogged (a peer cannot grow this without bound either).
  static constexpr std::size_t kMaxUsers = 256;

  // True when the refusal of `uid` at `now` is to be logged.
  bool shouldLog(uid_t uid, Clock::time_point now);

 private:
  std::unordered_map<uid_t, Clock::time_point> lastLogged_;
};

}  // namespace qp::filter
