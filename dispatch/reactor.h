// The one thread that waits on epoll for every source of the process and tells each source when
// its descriptor is ready or its timer is due.
//
// Each descriptor is registered once, whatever the number of sources on it: a read source and a
// write source on one socket share a registration whose interest is the union of what they wait
// for. The registration is one-shot (EPOLLONESHOT); when it fires, the sources it was ready for
// are told and lose their interest until they watch again, and the interest of the others is
// armed again. A registration is known by its descriptor and a generation, so an event that
// arrives just as a descriptor is removed (and perhaps its number reused) finds nothing.
//
// Every timer of the process waits in one schedule behind one timerfd, set to the earliest
// deadline.
//
// The reactor starts at first use (epoll, the timerfd and the thread); what cannot be made then is
// an error of that one call, and the next call tries again. After events it polls for kSpinTime
// before it sleeps in epoll_wait, as the pool's idle workers do, and like them only while events
// have not kept it waiting longer than that (SpinBudget).
#pragma once

#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "dispatch/source.h"
#include "dispatch/timer_schedule.h"

namespace dispatch {

class Reactor {
 public:
  using Clock = TimerSchedule::Clock;
  static constexpr std::uint32_t kReadable = EPOLLIN | EPOLLRDHUP;
  static constexpr std::uint32_t kWritable = EPOLLOUT;

  static Reactor& instance();  // never destroyed

  // Tells `source` (onReady) once `fd` is ready for `interest`. A one-time watch ends with that
  // call and must be renewed; a lasting one (for a counting source, which drains its descriptor
  // when told) stays. Watching again replaces the source's interest. Returns 0 or an errno value:
  // EPERM when epoll cannot watch the descriptor (a regular file), or what stopped the reactor
  // from starting or registering it.
  int watch(int fd, std::uint32_t interest, bool lasting,
            const std::shared_ptr<Source::Impl>& source);
  // Forgets `source`'s interest in `fd`; the last source to go removes the descriptor from epoll,
  // after which the owner may close it.
  void unwatch(int fd, const Source::Impl* source);

  // Tells `source` (onTimer) at `first`, then every `interval` (zero: once). `key` names the
  // schedule: a new one replaces the previous one, whose expirations are void from then on.
  // Returns 0 or an errno value.
  int setTimer(std::uint64_t& key, Clock::time_point first, Clock::duration interval,
               const std::shared_ptr<Source::Impl>& source);
  void cancelTimer(std::uint64_t key);

 private:
  struct Watcher {
    std::shared_ptr<Source::Impl> source;
    std::uint32_t interest;  // 0 while the source waits for nothing
    bool lasting;
  };
  struct Registration {
    std::uint32_t generation;
    std::uint32_t armed;  // the interest epoll holds now; 0 once a one-shot event fired
    std::vector<Watcher> watchers;
  };

  Reactor() = default;
  int startLocked();
  int armLocked(int fd, Registration& registration);
  void armTimerFdLocked();
  void run();
  void descriptorReady(std::uint64_t key, std::uint32_t events);
  void timersDue();

  std::mutex mutex_;
  int epoll_ = -1;
  int timerFd_ = -1;
  bool running_ = false;
  std::uint32_t nextGeneration_ = 1;
  std::unordered_map<int, Registration> registrations_;
  std::uint64_t nextTimerKey_ = 1;
  TimerSchedule timers_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Source::Impl>> timerOwners_;
  std::optional<Clock::time_point> timerFdSetFor_;
};

}  // namespace dispatch
