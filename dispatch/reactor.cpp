#include "dispatch/reactor.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "dispatch/quiet_thread.h"
#include "dispatch/source_impl.h"
#include "dispatch/spin_wait.h"

namespace dispatch {

namespace {

// epoll's data word: the timerfd, or a registration's generation and descriptor.
constexpr std::uint64_t kTimerFdKey = ~std::uint64_t{0};
std::uint64_t registrationKey(std::uint32_t generation, int fd) {
  return (std::uint64_t{generation} << 32) | static_cast<std::uint32_t>(fd);
}

timespec toTimespec(Reactor::Clock::time_point when) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

Reactor& Reactor::instance() {
  static auto* reactor = new Reactor();
  return *reactor;
}

// Makes what is missing of epoll, the timerfd and the thread; a part made before a failure is
// kept for the next try.
int Reactor::startLocked() {
  if (running_) return 0;
  if (epoll_ < 0) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) return errno;
  }
  if (timerFd_ < 0) {
    // The steady clock is CLOCK_MONOTONIC, so deadlines carry over as they are.
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return errno;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kTimerFdKey;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    timerFd_ = fd;
  }
  try {
    startQuietThread([this] { run(); }).detach();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  running_ = true;
  return 0;
}

int Reactor::watch(int fd, std::uint32_t interest, bool lasting,
                   const std::shared_ptr<Source::Impl>& source) {
  std::lock_guard lock(mutex_);
  if (const int error = startLocked()) return error;
  auto it = registrations_.find(fd);
  if (it == registrations_.end()) {
    const std::uint32_t generation = nextGeneration_++;
    epoll_event event{};
    event.events = interest | EPOLLONESHOT;
    event.data.u64 = registrationKey(generation, fd);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return errno;
    registrations_.emplace(fd, Registration{generation, interest, {{source, interest, lasting}}});
    return 0;
  }
  Registration& registration = it->second;
  auto watcher = std::find_if(registration.watchers.begin(), registration.watchers.end(),
                              [&](const Watcher& w) { return w.source == source; });
  if (watcher == registration.watchers.end()) {
    registration.watchers.push_back({source, interest, lasting});
  } else {
    watcher->interest = interest;
    watcher->lasting = lasting;
  }
  return armLocked(fd, registration);
}

// Gives epoll the union of the watchers' interest, when it holds something else.
int Reactor::armLocked(int fd, Registration& registration) {
  std::uint32_t wanted = 0;
  for (const Watcher& watcher : registration.watchers) wanted |= watcher.interest;
  if (wanted == registration.armed) return 0;
  epoll_event event{};
  event.events = wanted | EPOLLONESHOT;
  event.data.u64 = registrationKey(registration.generation, fd);
  if (epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) != 0) return errno;
  registration.armed = wanted;
  return 0;
}

void Reactor::unwatch(int fd, const Source::Impl* source) {
  std::shared_ptr<Source::Impl> last;  // released after the lock: it may be the last reference
  std::lock_guard lock(mutex_);
  auto it = registrations_.find(fd);
  if (it == registrations_.end()) return;
  auto& watchers = it->second.watchers;
  auto watcher = std::find_if(watchers.begin(), watchers.end(),
                              [&](const Watcher& w) { return w.source.get() == source; });
  if (watcher == watchers.end()) return;
  last = std::move(watcher->source);
  watchers.erase(watcher);
  if (watchers.empty()) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
    registrations_.erase(it);
  } else {
    armLocked(fd, it->second);  // no longer waits for what only `source` wanted
  }
}

int Reactor::setTimer(std::uint64_t& key, Clock::time_point first, Clock::duration interval,
                      const std::shared_ptr<Source::Impl>& source) {
  std::lock_guard lock(mutex_);
  if (const int error = startLocked()) return error;
  if (key != 0) {
    timers_.remove(key);
    timerOwners_.erase(key);
  }
  key = nextTimerKey_++;
  timers_.set(key, first, interval);
  timerOwners_.emplace(key, source);
  armTimerFdLocked();
  return 0;
}

void Reactor::cancelTimer(std::uint64_t key) {
  std::shared_ptr<Source::Impl> owner;  // released after the lock
  std::lock_guard lock(mutex_);
  auto it = timerOwners_.find(key);
  if (it == timerOwners_.end()) return;
  owner = std::move(it->second);
  timerOwners_.erase(it);
  timers_.remove(key);
  armTimerFdLocked();
}

// Sets the timerfd to the earliest deadline, or disarms it when no timer waits, so that an idle
// process is not woken for a timer that is gone.
void Reactor::armTimerFdLocked() {
  const auto earliest = timers_.earliest();
  if (earliest == timerFdSetFor_) return;
  itimerspec spec{};
  if (earliest) {
    spec.it_value = toTimespec(*earliest);
    // All zero would disarm it: a deadline at the clock's origin is long past anyway.
    if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
  }
  timerfd_settime(timerFd_, TFD_TIMER_ABSTIME, &spec, nullptr);
  timerFdSetFor_ = earliest;
}

namespace {
std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             Reactor::Clock::now().time_since_epoch())
      .count();
}
}  // namespace

bool Reactor::spinnersPolledLately() const {
  return nowNs() - lastSpinnerPoll_.load(std::memory_order_relaxed) <
         std::chrono::nanoseconds(kSpinTime).count();
}

bool Reactor::pollFromSpinner() {
  const int epoll = pollEpoll_.load(std::memory_order_acquire);
  if (epoll < 0 || pollToken_.test_and_set(std::memory_order_acquire)) return false;
  std::array<epoll_event, 64> events;
  const int n = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 0);
  lastSpinnerPoll_.store(nowNs(), std::memory_order_relaxed);
  pollToken_.clear(std::memory_order_release);
  if (n <= 0) return false;
  dispatchEvents(events.data(), n);
  return true;
}

void Reactor::spinnersStopped() {
  if (pollEpoll_.load(std::memory_order_relaxed) < 0) return;
  lastSpinnerPoll_.store(0, std::memory_order_relaxed);
  std::lock_guard lock(napMutex_);
  napEnd_.notify_one();
}

// While the pool's spinners poll, this thread naps: were it asleep in epoll_wait, the kernel would
// wake it for every event, whichever thread then takes the event. A nap ends when the last spinner
// goes to sleep, or after kSpinTime, so that events wait at most about twice that while every
// spinner has found work of its own.
void Reactor::run() {
  std::array<epoll_event, 64> events;
  const int capacity = static_cast<int>(events.size());
  pollEpoll_.store(epoll_, std::memory_order_release);
  for (;;) {
    if (spinnersPolledLately()) {
      std::unique_lock lock(napMutex_);
      napEnd_.wait_for(lock, kSpinTime);
      continue;
    }
    const int n = epoll_wait(epoll_, events.data(), capacity, -1);
    if (n > 0) dispatchEvents(events.data(), n);
  }
}

void Reactor::dispatchEvents(const epoll_event* events, int n) {
  for (int i = 0; i < n; ++i) {
    // epoll_event is packed: copy the fields out rather than bind references to them.
    const std::uint64_t key = events[i].data.u64;
    const std::uint32_t ready = events[i].events;
    if (key == kTimerFdKey) {
      timersDue();
    } else {
      descriptorReady(key, ready);
    }
  }
}

// A one-shot registration fired: tell the sources it was ready for, and arm what the others still
// wait for. An error or a hang-up is news to every source that waits.
void Reactor::descriptorReady(std::uint64_t key, std::uint32_t events) {
  const int fd = static_cast<int>(key & 0xffffffffu);
  const auto generation = static_cast<std::uint32_t>(key >> 32);
  const bool toEveryone = (events & (EPOLLERR | EPOLLHUP)) != 0;
  std::vector<std::shared_ptr<Source::Impl>> ready;
  {
    std::lock_guard lock(mutex_);
    auto it = registrations_.find(fd);
    if (it == registrations_.end() || it->second.generation != generation) return;
    Registration& registration = it->second;
    registration.armed = 0;
    for (Watcher& watcher : registration.watchers) {
      if (watcher.interest == 0 || (!toEveryone && (watcher.interest & events) == 0)) continue;
      ready.push_back(watcher.source);
      if (!watcher.lasting) watcher.interest = 0;
    }
    armLocked(fd, registration);
  }
  for (const auto& source : ready) source->onReady();
}

void Reactor::timersDue() {
  std::vector<std::pair<std::shared_ptr<Source::Impl>, TimerSchedule::Expired>> due;
  {
    std::lock_guard lock(mutex_);
    std::uint64_t expirations;
    while (::read(timerFd_, &expirations, sizeof expirations) == sizeof expirations) {
    }
    timerFdSetFor_.reset();  // it fired, so it is no longer set
    for (const auto& expired : timers_.takeDue(Clock::now())) {
      auto it = timerOwners_.find(expired.key);
      due.emplace_back(it->second, expired);
      // A one-shot timer is done; its source cancels nothing more.
      if (!timers_.contains(expired.key)) timerOwners_.erase(it);
    }
    armTimerFdLocked();
  }
  for (const auto& [source, expired] : due) source->onTimer(expired.key, expired.count);
}

}  // namespace dispatch
