// Waiting up to a few hundred microseconds for something another thread is about to do, without
// sleeping in the kernel: waking a sleeping thread costs more than the wait itself.
#pragma once

#include <chrono>
#include <thread>

namespace dispatch {

// Tells the processor that this thread is only waiting (it saves power and frees the core for its
// sibling hyper-thread).
inline void pauseProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The idle threads of the layer (pool workers, the run loop, the reactor) look for work this long
// before they sleep. It spans the pause of a peer that waits for an answer and then sends its next
// request: on a loaded virtual machine that pause passed 50 microseconds, every thread of a round
// trip went to sleep before it, and each hop of the next one paid a wake-up.
inline constexpr auto kSpinTime = std::chrono::microseconds(200);

// Whether an idle thread spins, learnt from its recent waits for work. Spinning pays only where
// the next work comes within the spin; where it keeps coming later (each request waits on a disk,
// a peer thinks between requests), every spin is lost, and a pool's threads would burn several
// cores between requests: the central server spent 0.8 ms of spinning on each uploaded row. So a
// thread whose last few waits all outlasted kSpinTime sleeps at once, until a short wait (the
// wait of a thread that slept through a short gap is short too) brings its spin back. A single
// long wait does not stop the spin: a stream of messages has its pauses, and a thread that slept
// through the next burst would pay a wake-up at each of its hops.
class SpinBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // The thread has run out of work.
  void idleFrom(Clock::time_point when) { idleSince_ = when; }
  // Work came for the thread that ran out at idleFrom().
  void workAt(Clock::time_point when) {
    longWaits_ = when - idleSince_ < kSpinTime ? 0 : longWaits_ + 1;
  }
  bool shouldSpin() const { return longWaits_ < kLongWaitsBeforeSleep; }

 private:
  static constexpr int kLongWaitsBeforeSleep = 8;
  Clock::time_point idleSince_;
  int longWaits_ = 0;
};

// Polls `ready` until it holds or `limit` has passed; returns its last value. The first few
// microseconds only pause the processor between polls, so that work handed over at once is seen at
// once; after that each poll yields, so that the spin takes the processor from nobody who needs
// it.
template <typename Ready>
bool spinUntil(Ready ready, std::chrono::steady_clock::duration limit = kSpinTime) {
  constexpr auto kPauseOnly = std::chrono::microseconds(5);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (ready()) return true;
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent >= limit) return false;
    if (spent < kPauseOnly) {
      for (int i = 0; i < 16; ++i) pauseProcessor();
    } else {
      std::this_thread::yield();
    }
  }
}

}  // namespace dispatch
