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
