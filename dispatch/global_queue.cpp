// The global queues: concurrent, one per priority, all on the blocking pool.
#include "dispatch/blocking_pool.h"
#include "dispatch/guarded_call.h"
#include "dispatch/held_queues.h"
#include "dispatch/queue.h"

namespace dispatch {

namespace {

class GlobalQueue final : public Queue {
 public:
  GlobalQueue(std::string label, std::size_t level)
      : Queue(std::move(label), nullptr), level_(level) {}

  bool isConcurrent() const override { return true; }

  void async(Task task) override {
    if (!task) return;
    BlockingPool::instance().post(level_, [this, task = std::move(task)]() mutable {
      HeldQueue held(this);
      runGuarded(task, label());
    });
  }

  // Nothing to wait for on a concurrent queue.
  void sync(Task task) override {
    if (!task) return;
    HeldQueue held(this);
    runGuarded(task, label());
  }

 private:
  std::size_t level_;
};

}  // namespace

QueuePtr globalQueue(Priority priority) {
  // Never destroyed, like the pool they post to.
  static auto* queues = new QueuePtr[BlockingPool::kLevels]{
      std::make_shared<GlobalQueue>("global.high", 0),
      std::make_shared<GlobalQueue>("global.default", 1),
      std::make_shared<GlobalQueue>("global.low", 2),
      std::make_shared<GlobalQueue>("global.background", 3),
  };
  return queues[static_cast<std::size_t>(priority)];
}

}  // namespace dispatch
