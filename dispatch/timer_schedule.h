// The deadlines of every timer of the process, earliest first, so that one timerfd set to the
// earliest serves them all. A timer is known by a key its owner chose; setting it again replaces
// its deadline. A repeating timer found overdue by several intervals counts each of them and moves
// on to its next deadline after now, as a timerfd's expiration count does.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dispatch {

class TimerSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  struct Expired {
    std::uint64_t key;
    std::uint64_t count;  // expirations since the timer last fired
  };

  // Fires `key` at `first`, then every `interval` (zero: once). Replaces an earlier schedule.
  void set(std::uint64_t key, Clock::time_point first, Clock::duration interval);
  void remove(std::uint64_t key);
  std::optional<Clock::time_point> earliest() const;
  // Takes every timer due at `now`: a one-shot leaves the schedule, a repeating timer moves to its
  // next deadline after `now`.
  std::vector<Expired> takeDue(Clock::time_point now);
  bool contains(std::uint64_t key) const { return timers_.count(key) != 0; }

 private:
  struct Timer {
    Clock::time_point deadline;
    Clock::duration interval;
  };
  std::set<std::pair<Clock::time_point, std::uint64_t>> byDeadline_;
  std::unordered_map<std::uint64_t, Timer> timers_;
};

}  // namespace dispatch
