#include "dispatch/reactor.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "dispatch/quiet_thread.h"
#include "dispatch/source_impl.h"
#include "dispatch/spin_wait.h"

namespace dispatch {

Reactor& Reactor::instance() {
  static auto* reactor = new Reactor();
  return *reactor;
}

Reactor::Reactor() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
  if (epoll_ < 0) throw std::system_error(errno, std::generic_category(), "epoll_create1");
  startQuietThread([this] { run(); }).detach();
}

int Reactor::add(int fd, std::uint32_t events, const std::shared_ptr<Source::Impl>& source,
                 std::uint64_t& id) {
  std::lock_guard lock(mutex_);
  epoll_event event{};
  event.events = events;
  event.data.u64 = nextId_;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return errno;
  id = nextId_++;
  sources_.emplace(id, source);
  return 0;
}

int Reactor::modify(int fd, std::uint32_t events, std::uint64_t id) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  return epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0 ? 0 : errno;
}

void Reactor::remove(int fd, std::uint64_t id) {
  std::shared_ptr<Source::Impl> source;  // released after the lock: it may be the last reference
  std::lock_guard lock(mutex_);
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  auto it = sources_.find(id);
  if (it == sources_.end()) return;
  source = std::move(it->second);
  sources_.erase(it);
}

void Reactor::run() {
  std::array<epoll_event, 64> events;
  const int capacity = static_cast<int>(events.size());
  bool recentEvents = false;
  for (;;) {
    // After events, keep looking for a short while before sleeping in the kernel: the answer to a
    // message just passed on usually comes within microseconds, and waking a sleeping thread costs
    // more than that.
    int n = 0;
    const auto poll = [&] {
      n = epoll_wait(epoll_, events.data(), capacity, 0);
      return n != 0;
    };
    if (!recentEvents || !spinUntil(poll)) n = epoll_wait(epoll_, events.data(), capacity, -1);
    for (int i = 0; i < n; ++i) {
      // epoll_event is packed: copy the id out rather than bind a reference to a misaligned field.
      const std::uint64_t id = events[i].data.u64;
      std::shared_ptr<Source::Impl> source;
      {
        std::lock_guard lock(mutex_);
        auto it = sources_.find(id);
        if (it != sources_.end()) source = it->second;
      }
      if (source) source->onReady();
    }
    recentEvents = n > 0;
  }
}

}  // namespace dispatch
