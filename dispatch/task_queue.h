// An intrusive multi-producer, single-consumer FIFO of tasks. Pushing costs one atomic exchange and
// one store and never blocks, which keeps asynchronous submission to a serial queue lock-free. The
// consumer side must be used by one thread at a time (the queue's current drainer).
#pragma once

#include <atomic>

#include "dispatch/task.h"

namespace dispatch {

class TaskQueue {
 public:
  TaskQueue() : head_(&stub_), tail_(&stub_) {}
  ~TaskQueue() {
    while (pop()) {
    }
  }
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Any thread.
  void push(Task task) { link(task.impl_.release()); }

  // Consumer only. Returns an empty task when the queue is empty, or when the next task's producer
  // is between its two steps; a caller that knows a task was pushed simply tries again.
  Task pop() {
    Task::Base* tail = tail_;
    Task::Base* next = tail->next.load(std::memory_order_acquire);
    if (tail == &stub_) {
      if (!next) return Task();
      tail_ = next;
      tail = next;
      next = next->next.load(std::memory_order_acquire);
    }
    if (next) {
      tail_ = next;
      return adopt(tail);
    }
    if (tail != head_.load(std::memory_order_acquire)) return Task();
    link(&stub_);
    next = tail->next.load(std::memory_order_acquire);
    if (!next) return Task();
    tail_ = next;
    return adopt(tail);
  }

 private:
  struct Stub final : Task::Base {
    void call() override {}
  };

  void link(Task::Base* node) {
    node->next.store(nullptr, std::memory_order_relaxed);
    Task::Base* prev = head_.exchange(node, std::memory_order_acq_rel);
    prev->next.store(node, std::memory_order_release);
  }
  static Task adopt(Task::Base* node) {
    Task task;
    task.impl_.reset(node);
    return task;
  }

  Stub stub_;
  std::atomic<Task::Base*> head_;
  Task::Base* tail_;
};

}  // namespace dispatch
