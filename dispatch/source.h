// Dispatch sources: event handlers for descriptors, timers and signals, run on a target queue.
//
// Every source starts suspended with a suspend count of 1: set its handlers, then resume() it.
// suspend() and resume() nest; a resume() without a matching suspend() is ignored. Events that
// arrive while a handler is pending or running, or while the source is suspended, are coalesced
// into one run of the handler. cancel() stops further events; the cancel handler then runs exactly
// once on the target queue (also when the source is suspended), after any running event handler has
// returned, and after the source has stopped watching its descriptor.
//
// A descriptor source watches the very descriptor it was given, so its owner keeps that descriptor
// open until the cancel handler of every source on it has run, and may close it then (typically in
// the last cancel handler). Letting go of the last reference to a source cancels it; a handler may
// hold its own source, since cancelling drops both handlers.
//
// Running out is an error, never an abort: when the layer cannot watch a source (no descriptor or
// memory left for it), the source cancels itself and failure() tells why. No handler, task or
// exception of the layer's own escapes one of its threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "dispatch/queue.h"

namespace dispatch {

class Source : public std::enable_shared_from_this<Source> {
 public:
  virtual ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  void setEventHandler(Task handler);   // run on the target queue for each (coalesced) event
  void setCancelHandler(Task handler);  // run once on the target queue after cancel()
  void suspend();
  void resume();
  void cancel();
  bool isCancelled() const;
  // 0, or the errno value that kept the layer from watching this source, which it therefore
  // cancelled itself (at once, or at the first resume() when it failed before). Read it in the
  // cancel handler to tell a failure from a cancel().
  int failure() const;

  // Valid inside the event handler: for a read source, the bytes available to read (0 at the end
  // of a stream; a listening socket, which cannot tell, counts 1); for a write
  // source, an estimate of the room in the send buffer; for a timer, the expirations since the
  // last run; for a signal source, how many times the signal arrived.
  std::uint64_t data() const;

  struct Impl;

 protected:
  explicit Source(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};
using SourcePtr = std::shared_ptr<Source>;

class ReadSource final : public Source {
 public:
  static std::shared_ptr<ReadSource> make(int fd, QueuePtr queue);
  using Source::Source;
};

class WriteSource final : public Source {
 public:
  static std::shared_ptr<WriteSource> make(int fd, QueuePtr queue);
  using Source::Source;
};

class TimerSource final : public Source {
 public:
  static std::shared_ptr<TimerSource> make(QueuePtr queue);  // takes no descriptor of its own
  // (Re-)arms the timer: first fire after `start`, then every `interval` (zero: once). Re-arming
  // replaces the previous schedule. `leeway` lets the reactor fire it that much late to batch
  // wake-ups.
  void setTimer(Duration start, Duration interval = Duration::zero(),
                Duration leeway = std::chrono::milliseconds(0));
  using Source::Source;
};

// Watches a signal through signalfd. Creating one blocks the signal in the calling thread; every
// pool thread blocks all signals, so create signal sources on the main thread before starting
// other threads of your own. make() throws std::system_error on the caller's thread when no
// signalfd can be made: a program sets its signal sources up at start, where that ends it with a
// clear message.
class SignalSource final : public Source {
 public:
  static std::shared_ptr<SignalSource> make(int signo, QueuePtr queue);
  using Source::Source;
};

}  // namespace dispatch
