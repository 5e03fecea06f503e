// The main queue is driven by whoever owns the main thread: a daemon runs a RunLoop, a GUI program
// plugs the main queue into its toolkit's event loop through a MainQueueDriver. The main queue's
// tasks run only on the thread that drives it.
#pragma once

#include <memory>

namespace dispatch {

// Implemented by an event loop that can run the main queue's tasks.
class MainQueueDriver {
 public:
  virtual ~MainQueueDriver() = default;
  // Called from any thread when the main queue has tasks; the driver must arrange, on its own
  // thread and soon, a call to drainMainQueue(). Must not run tasks inline.
  virtual void wakeUp() = 0;
};

// Installs `driver` (not owned) and makes the calling thread the main thread. Tasks already queued
// are kept and the driver is woken for them. nullptr uninstalls the driver; until the next one is
// installed there is no main thread and the main queue's tasks wait.
void setMainQueueDriver(MainQueueDriver* driver);

// Runs the main queue's pending tasks; call only from the driver's thread.
void drainMainQueue();

// True on the thread that drives the main queue.
bool isMainThread();

// A plain run loop for daemons and tests: drives the main queue on the thread that calls run().
class RunLoop final : public MainQueueDriver {
 public:
  RunLoop();
  ~RunLoop() override;
  // Installs itself as the driver, then runs the main queue until stop() is called.
  void run();
  // Safe from any thread and from a signal source's handler.
  void stop();
  void wakeUp() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dispatch
