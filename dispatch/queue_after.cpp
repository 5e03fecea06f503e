// Delayed tasks. Each one gets a one-shot timer of the reactor. When the layer cannot watch a
// timer (the reactor cannot start: no descriptor for epoll or its timerfd, or no thread), the task
// must neither vanish nor run early, and its callers mostly poll, so running it at once would turn
// their loop into a busy one. It waits on a thread of the blocking pool instead, which tries the
// timer again now and then (the reactor may start by then, and take the thread's place) and
// submits the task itself once it is due.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "dispatch/queue.h"
#include "dispatch/source.h"

namespace dispatch {

namespace {

using Clock = std::chrono::steady_clock;

// How long a waiting task sleeps between tries of its timer: often enough to free the thread soon
// after the reactor could start, seldom enough to cost nothing while it cannot.
constexpr Duration kTimerRetryPause = std::chrono::milliseconds(100);

// Arms a one-shot timer that submits `task` to `queue` after `delay`, and then lets itself go: the
// handler holds the timer until it fires, and cancelling drops the handler, which breaks that
// cycle. Returns 0, or the errno value that kept the layer from watching the timer; `task` then
// stays with the caller.
int submitWhenDue(const QueuePtr& queue, Duration delay, Task& task) {
  auto timer = TimerSource::make(queue);
  timer->setTimer(delay);
  if (const int error = timer->failure()) return error;
  timer->setEventHandler([timer, task = std::move(task)]() mutable {
    if (!task) return;
    Task run = std::move(task);
    timer->cancel();
    run();
  });
  timer->resume();
  return 0;
}

void waitOnBlockingPool(QueuePtr queue, Clock::time_point due, Task task) {
  globalQueue(Priority::High)
      ->async([queue = std::move(queue), due, task = std::move(task)]() mutable {
        std::this_thread::sleep_until(std::min(due, Clock::now() + kTimerRetryPause));
        const auto now = Clock::now();
        if (now >= due) {
          queue->async(std::move(task));
        } else if (submitWhenDue(queue, due - now, task) != 0) {
          waitOnBlockingPool(std::move(queue), due, std::move(task));
        }
      });
}

}  // namespace

void Queue::after(Duration delay, Task task) {
  if (!task) return;
  // Read before the timer reads the clock: a timer too far off to be set never fails, so where
  // it failed, now + delay fits the clock.
  const auto now = Clock::now();
  const int error = submitWhenDue(shared_from_this(), delay, task);
  if (error == 0) return;
  // One line, as for a task that throws; the retries stay quiet.
  std::fprintf(
      stderr,
      "dispatch: a timer on queue \"%s\" could not be set (%s); its task waits on a thread "
      "until it is due\n",
      label().c_str(), std::generic_category().message(error).c_str());
  waitOnBlockingPool(shared_from_this(), now + delay, std::move(task));
}

}  // namespace dispatch
