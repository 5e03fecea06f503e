#include "common/qt/qt_main_queue_driver.h"

#include <QMetaObject>

namespace qp {

QtMainQueueDriver::QtMainQueueDriver() = default;

QtMainQueueDriver::~QtMainQueueDriver() {
  if (installed_) dispatch::setMainQueueDriver(nullptr);
}

void QtMainQueueDriver::install() {
  installed_ = true;
  dispatch::setMainQueueDriver(this);
}

void QtMainQueueDriver::wakeUp() {
  if (drainPosted_.exchange(true)) return;
  // A queued call is delivered on this object's thread; Qt drops it if the object is gone.
  QMetaObject::invokeMethod(this, &QtMainQueueDriver::drain, Qt::QueuedConnection);
}

void QtMainQueueDriver::drain() {
  // Cleared first: a task queued while the queue drains posts a fresh drain.
  drainPosted_.store(false);
  dispatch::drainMainQueue();
}

}  // namespace qp
