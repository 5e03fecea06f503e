// Runs the dispatch layer's main queue from the Qt event loop, so that tasks handed to the main
// queue and Qt's own events share the one GUI thread.
#pragma once

#include <QObject>
#include <atomic>

#include "dispatch/main_queue.h"

namespace qp {

class QtMainQueueDriver final : public QObject, public dispatch::MainQueueDriver {
  Q_OBJECT

 public:
  // Must be created on the thread that runs the Qt event loop; install() makes that thread the
  // main queue's. The destructor uninstalls it.
  QtMainQueueDriver();
  ~QtMainQueueDriver() override;

  void install();

  // From any thread: posts one drain to the event loop unless one is already waiting.
  void wakeUp() override;

 private:
  void drain();

  std::atomic<bool> drainPosted_{false};
  bool installed_ = false;
};

}  // namespace qp
