// The one epoll of the process, which holds every source, and the thread that waits on it: it
// tells each source when its descriptor is ready or its timer is due.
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
// an error of that one call, and the next call tries again.
//
// Its thread is not the only one to take events. The default pool's threads, while they spin for
// work, also poll epoll, one at a time, and tell the sources themselves; the source's handler then
// usually runs on the very thread that polled, without a hand-over. A separate thread spinning on
// epoll would burn a core of its own beside the pool's spinners, and one asleep in epoll_wait
// would pay a wake-up for each event, which costs more than the event's work. So the thread only
// waits in epoll_wait while no spinner polls (see run()).
#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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

  // For a spinning thread of the default pool: takes the events that are ready, if no other
  // thread is taking them, and tells their sources. Returns whether there were any.
  bool pollFromSpinner();
  // The pool's last spinning thread found nothing and goes to sleep.
  void spinnersStopped();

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
  void dispatchEvents(const epoll_event* events, int n);
  bool spinnersPolledLately() const;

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

  std::atomic<int> pollEpoll_{-1};  // epoll_ once the thread runs, for the spinners
  std::atomic_flag pollToken_;
  std::atomic<std::int64_t> lastSpinnerPoll_{0};  // steady clock, nanoseconds
  std::mutex napMutex_;
  std::condition_variable napEnd_;
};

}  // namespace dispatch
