// Threads of the dispatch layer block every signal, so that a signal meant for a signal source (or
// for the program's main thread) is never delivered to a worker that happens to be running.
#pragma once

#include <signal.h>

#include <thread>
#include <utility>

namespace dispatch {

// Starts `fn` on a new thread whose signal mask blocks every signal. The mask is set before the
// thread exists, so there is no moment in which the thread could take a signal. Throws
// std::system_error when no thread can be started (EAGAIN), with the caller's mask as it was.
template <typename F>
std::thread startQuietThread(F&& fn) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  struct RestoreMask {
    const sigset_t& mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  return std::thread(std::forward<F>(fn));
}

}  // namespace dispatch
