/*
 * Keeps each timer in two containers that must agree: a map by key, and a set of (deadline, key)
 * pairs whose first element is due next.
 */
#include "dispatch/timer_schedule.h"

namespace dispatch {

void TimerSchedule::set(std::uint64_t key, Clock::time_point first, Clock::duration interval) {
  // Without this, emplace would keep an existing key's old timer while the set gained a second
  // deadline for it.
  remove(key);
  timers_.emplace(key, Timer{first, interval});
  byDeadline_.emplace(first, key);
}

void TimerSchedule::remove(std::uint64_t key) {
  auto it = timers_.find(key);
  if (it == timers_.end()) return;
  // The set entry is found through the deadline stored in the map, so it goes first.
  byDeadline_.erase({it->second.deadline, key});
  timers_.erase(it);
}

std::optional<TimerSchedule::Clock::time_point> TimerSchedule::earliest() const {
  if (byDeadline_.empty()) return std::nullopt;
  return byDeadline_.begin()->first;
}

std::vector<TimerSchedule::Expired> TimerSchedule::takeDue(Clock::time_point now) {
  std::vector<Expired> due;
  while (!byDeadline_.empty() && byDeadline_.begin()->first <= now) {
    const std::uint64_t key = byDeadline_.begin()->second;
    byDeadline_.erase(byDeadline_.begin());
    auto it = timers_.find(key);
    Timer& timer = it->second;
    if (timer.interval <= Clock::duration::zero()) {
      due.push_back({key, 1});
      timers_.erase(it);
      continue;
    }
    // Due at 10 ms, every 4 ms, taken at 23 ms: 13 / 4 gives 3 missed, count 4, next deadline 26
    // ms. That is always after `now`, so the loop ends.
    const auto missed = static_cast<std::uint64_t>((now - timer.deadline) / timer.interval);
    due.push_back({key, missed + 1});
    timer.deadline += timer.interval * static_cast<Clock::rep>(missed + 1);
    byDeadline_.emplace(timer.deadline, key);
  }
  return due;
}

}  // namespace dispatch
