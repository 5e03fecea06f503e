// The state machine shared by every kind of source.
//
// A descriptor source (read, write) watches the descriptor it was given one event at a time and
// watches again after the handler has run, so a level that stays high is reported again, and
// events during a run are coalesced into the next one. The reactor registers each descriptor once
// for all the sources on it. A timer waits in the reactor's one schedule; a signal source watches
// its own signalfd for good. Both add up what arrives; the sum is the handler's data.
//
// When the layer cannot watch (no descriptor, no memory for a registration), the source records
// the error as its failure and cancels itself, so that its owner hears of it in the cancel handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dispatch/source.h"

namespace dispatch {

struct Source::Impl : std::enable_shared_from_this<Source::Impl> {
  enum class Kind { Read, Write, Timer, Signal };

  // `fd` is watched, not owned, except a signal source's signalfd, which the source closes. A
  // signal source starts watching here.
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

  void onReady();                                              // reactor: the descriptor is ready
  void onTimer(std::uint64_t key, std::uint64_t expirations);  // reactor: the timer is due

  std::atomic<std::uint64_t> data{0};
  std::atomic<int> failure{0};

 private:
  bool counting() const { return kind_ == Kind::Timer || kind_ == Kind::Signal; }
  void armLocked();
  void failLocked(int error);
  void cancelLocked();
  void queueHandlerLocked();
  void runHandler();  // on the target queue
  void finishCancel(std::unique_lock<std::mutex>& lock);
  std::uint64_t measureLocked();
  std::uint64_t readSignalsLocked();

  const Kind kind_;
  const QueuePtr queue_;
  std::mutex mutex_;
  int fd_;                      // the descriptor watched; -1 once cancelled
  std::uint64_t timerKey_ = 0;  // the reactor's name for the timer's schedule; 0 while none
  bool armed_ = false;          // a descriptor source waits for its next event
  bool alwaysReady_ = false;    // epoll cannot watch it (a regular file): always ready
  int suspendCount_ = 1;
  bool resumedOnce_ = false;    // the owner is done setting the source up
  bool handlerQueued_ = false;  // a handler run is queued or running
  bool cancelled_ = false;
  std::uint64_t pending_ = 0;  // counting sources: arrivals not yet handed to the handler
  std::shared_ptr<Task> eventHandler_;
  Task cancelHandler_;
};

}  // namespace dispatch
