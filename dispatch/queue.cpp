/*
 * Tracks which queues each thread is running tasks of, and stores each queue's keyed values. A
 * HeldQueue puts itself at the head of a per-thread chain for its lifetime, and the static lookups
 * start from that head. Value lookups then follow the queue's targets until a key matches.
 */
#include "dispatch/queue.h"

#include <mutex>
#include <utility>
#include <vector>

#include "dispatch/held_queues.h"

namespace dispatch {

namespace {
thread_local HeldQueue* innermostHeld = nullptr;
}  // namespace

HeldQueue::HeldQueue(Queue* queue) : queue_(queue), outer_(innermostHeld) {
  innermostHeld = this;
}
HeldQueue::~HeldQueue() {
  // Links must go in reverse order of their making, on the same thread, as scoped locals do.
  innermostHeld = outer_;
}

Queue* HeldQueue::innermost() {
  return innermostHeld ? innermostHeld->queue_ : nullptr;
}

bool HeldQueue::holds(const Queue* queue) {
  // With A held and then B, the chain reads B, A: A still counts as held though innermost() gives
  // B.
  for (const HeldQueue* h = innermostHeld; h; h = h->outer_) {
    if (h->queue_ == queue) return true;
  }
  return false;
}

// Few keys per queue (a socket marks its queue and perhaps a target): a small vector under a mutex.
struct Queue::Specifics {
  mutable std::mutex mutex;
  std::vector<std::pair<const void*, void*>> entries;
};

Queue::Queue(std::string label, QueuePtr target)
    : label_(std::move(label)),
      target_(std::move(target)),
      specifics_(std::make_unique<Specifics>()) {}

Queue::~Queue() = default;

void Queue::setSpecific(const void* key, void* value) {
  std::lock_guard lock(specifics_->mutex);
  auto& entries = specifics_->entries;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->first != key) continue;
    if (value) {
      it->second = value;
    } else {
      // This invalidates `it`, so the loop must not go on.
      entries.erase(it);
    }
    return;
  }
  if (value) entries.emplace_back(key, value);
}

void* Queue::getSpecific(const void* key) const {
  for (const Queue* q = this; q; q = q->target_.get()) {
    // Released before the next target's lock is taken, so the walk holds one at a time.
    std::lock_guard lock(q->specifics_->mutex);
    for (const auto& [k, v] : q->specifics_->entries) {
      if (k == key) return v;
    }
  }
  return nullptr;
}

void* Queue::currentSpecific(const void* key) {
  const Queue* queue = HeldQueue::innermost();
  return queue ? queue->getSpecific(key) : nullptr;
}

Queue* Queue::current() {
  return HeldQueue::innermost();
}

bool Queue::isCurrent() const {
  return HeldQueue::holds(this);
}

bool Queue::runNowIfFree(const std::function<bool()>&) {
  return false;
}

}  // namespace dispatch
