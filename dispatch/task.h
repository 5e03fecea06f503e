// A move-only callable with no arguments and no result: the unit of work of every queue.
#pragma once

#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>

namespace dispatch {

class Task {
 public:
  Task() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task> &&
                                                    std::is_invocable_v<std::decay_t<F>&>>>
  Task(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}  // NOLINT

  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;

  explicit operator bool() const { return impl_ != nullptr; }
  void operator()() { impl_->call(); }

 private:
  friend class TaskQueue;  // links tasks without a node allocation of its own
  struct Base {
    virtual ~Base() = default;
    virtual void call() = 0;
    std::atomic<Base*> next{nullptr};  // used only while the task waits in a TaskQueue
  };
  template <typename F>
  struct Impl final : Base {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    void call() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace dispatch
