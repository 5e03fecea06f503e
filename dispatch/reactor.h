// The one thread that waits on epoll for every source of the process and tells each source when
// its descriptor is ready. Sources are found through an id, never a raw pointer, so an event that
// arrives just as a source is removed finds nothing instead of a freed object. After a batch of
// events it polls for 50 us before it sleeps in epoll_wait, as the pool's idle workers do.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "dispatch/source.h"

namespace dispatch {

class Reactor {
 public:
  static Reactor& instance();  // started on first use, never destroyed

  // Registers `fd` for `events` (epoll flags) on behalf of `source`; returns 0 or an errno value.
  int add(int fd, std::uint32_t events, const std::shared_ptr<Source::Impl>& source,
          std::uint64_t& id);
  int modify(int fd, std::uint32_t events, std::uint64_t id);
  // Stops watching `fd` and forgets the source; the caller closes `fd` afterwards.
  void remove(int fd, std::uint64_t id);

 private:
  Reactor();
  void run();

  int epoll_;
  std::mutex mutex_;
  std::uint64_t nextId_ = 1;
  std::unordered_map<std::uint64_t, std::shared_ptr<Source::Impl>> sources_;
};

}  // namespace dispatch
