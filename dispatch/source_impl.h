// The state machine shared by every kind of source.
//
// A descriptor source (read, write) watches its own duplicate descriptor one event at a time
// (EPOLLONESHOT) and re-arms it after the handler has run, so a level that stays high is reported
// again, and events during a run are coalesced into the next one. A counting source (timer, signal)
// stays registered and adds up what arrives; the sum is the handler's data.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dispatch/source.h"

namespace dispatch {

struct Source::Impl : std::enable_shared_from_this<Source::Impl> {
  enum class Kind { Read, Write, Timer, Signal };

  // Takes ownership of `fd`. Counting sources are registered with the reactor here.
  static std::shared_ptr<Impl> make(Kind kind, int fd, QueuePtr queue);
  Impl(Kind kind, int fd, QueuePtr queue);
  ~Impl();

  void setEventHandler(Task handler);
  void setCancelHandler(Task handler);
  void suspend();
  void resume();
  void cancel();
  bool isCancelled();
  void setTimer(Duration start, Duration interval);

  void onReady();  // reactor thread: the descriptor is ready

  std::atomic<std::uint64_t> data{0};

 private:
  bool counting() const { return kind_ == Kind::Timer || kind_ == Kind::Signal; }
  void armLocked();
  void queueHandlerLocked();
  void runHandler();  // on the target queue
  void finishCancel(std::unique_lock<std::mutex>& lock);
  std::uint64_t measureLocked();
  std::uint64_t readCountsLocked();

  const Kind kind_;
  const QueuePtr queue_;
  std::mutex mutex_;
  int fd_;                    // our own descriptor; -1 once closed
  std::uint64_t id_ = 0;      // reactor id; 0 while not registered
  bool armed_ = false;        // a descriptor source waits for its next event
  bool alwaysReady_ = false;  // epoll cannot watch it (a regular file): always ready
  int suspendCount_ = 1;
  bool handlerQueued_ = false;  // a handler run is queued or running
  bool cancelled_ = false;
  std::uint64_t pending_ = 0;  // counting sources: arrivals not yet handed to the handler
  std::shared_ptr<Task> eventHandler_;
  Task cancelHandler_;
};

}  // namespace dispatch
