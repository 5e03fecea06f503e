// The queues the calling thread holds: one entry per task or drain that runs on this thread,
// innermost last. A synchronous call to a queue found here runs inline, which is what keeps nested
// synchronous calls from deadlocking.
#pragma once

namespace dispatch {

class Queue;

class HeldQueue {
 public:
  explicit HeldQueue(Queue* queue);
  ~HeldQueue();
  HeldQueue(const HeldQueue&) = delete;
  HeldQueue& operator=(const HeldQueue&) = delete;

  static Queue* innermost();
  static bool holds(const Queue* queue);

 private:
  Queue* queue_;
  HeldQueue* outer_;
};

}  // namespace dispatch
