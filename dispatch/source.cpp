#include "dispatch/source.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "dispatch/guarded_call.h"
#include "dispatch/reactor.h"
#include "dispatch/source_impl.h"

namespace dispatch {

namespace {
// What measureLocked() says of a read event that no longer holds.
constexpr std::uint64_t kNotReady = ~std::uint64_t{0};
}  // namespace

std::shared_ptr<Source::Impl> Source::Impl::make(Kind kind, int fd, QueuePtr queue) {
  auto impl = std::make_shared<Impl>(kind, fd, std::move(queue));
  if (kind == Kind::Signal) {
    std::lock_guard lock(impl->mutex_);
    if (const int error = Reactor::instance().watch(fd, Reactor::kReadable, true, impl))
      impl->failLocked(error);
  }
  return impl;
}

Source::Impl::Impl(Kind kind, int fd, QueuePtr queue)
    : kind_(kind), queue_(std::move(queue)), fd_(fd) {}

Source::Impl::~Impl() {
  if (kind_ == Kind::Signal && fd_ >= 0) ::close(fd_);
}

void Source::Impl::setEventHandler(Task handler) {
  auto shared = handler ? std::make_shared<Task>(std::move(handler)) : nullptr;
  std::lock_guard lock(mutex_);
  if (!cancelled_) std::swap(eventHandler_, shared);
}

void Source::Impl::setCancelHandler(Task handler) {
  std::lock_guard lock(mutex_);
  if (!cancelled_) std::swap(cancelHandler_, handler);
}

void Source::Impl::suspend() {
  std::lock_guard lock(mutex_);
  ++suspendCount_;
}

void Source::Impl::resume() {
  std::lock_guard lock(mutex_);
  if (suspendCount_ == 0) return;  // unbalanced resume: nothing to undo
  resumedOnce_ = true;
  if (failure.load(std::memory_order_relaxed) != 0) {
    cancelLocked();
    return;
  }
  if (--suspendCount_ > 0 || cancelled_ || handlerQueued_) return;
  if (counting()) {
    if (pending_ > 0) queueHandlerLocked();
  } else if (!armed_) {
    armLocked();
  }
}

void Source::Impl::cancel() {
  std::lock_guard lock(mutex_);
  cancelLocked();
}

void Source::Impl::cancelLocked() {
  if (cancelled_) return;
  cancelled_ = true;
  // A queued or running handler run finishes the cancellation; otherwise a task of its own does.
  if (handlerQueued_) return;
  handlerQueued_ = true;
  queue_->async([self = shared_from_this()] { self->runHandler(); });
}

bool Source::Impl::isCancelled() {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void Source::Impl::setTimer(Duration start, Duration interval) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  pending_ = 0;
  Reactor& reactor = Reactor::instance();
  const auto now = Reactor::Clock::now();
  // max (or a start so far off that the clock cannot hold it): never fire.
  if (start > Reactor::Clock::time_point::max() - now) {
    reactor.cancelTimer(timerKey_);
    timerKey_ = 0;
    return;
  }
  const Duration every = std::max(interval, Duration::zero());
  if (const int error = reactor.setTimer(timerKey_, now + start, every, shared_from_this()))
    failLocked(error);
}

void Source::Impl::armLocked() {
  if (alwaysReady_) {
    queueHandlerLocked();
    return;
  }
  const std::uint32_t interest = kind_ == Kind::Read ? Reactor::kReadable : Reactor::kWritable;
  const int error = Reactor::instance().watch(fd_, interest, false, shared_from_this());
  if (error == EPERM) {  // a regular file or the like: never blocks, so it is always ready
    alwaysReady_ = true;
    queueHandlerLocked();
  } else if (error != 0) {
    failLocked(error);
  } else {
    armed_ = true;
  }
}

// The layer cannot watch for this source: it ends, and its cancel handler tells the owner. Before
// the first resume() the owner may still be setting the handlers up (a timer set before its cancel
// handler), so that resume() ends it instead.
void Source::Impl::failLocked(int error) {
  failure.store(error, std::memory_order_relaxed);
  if (resumedOnce_) cancelLocked();
}

void Source::Impl::queueHandlerLocked() {
  handlerQueued_ = true;
  queue_->async([self = shared_from_this()] { self->runHandler(); });
}

void Source::Impl::onReady() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  if (counting()) {
    pending_ += readSignalsLocked();
    if (pending_ == 0 || suspendCount_ > 0 || handlerQueued_) return;
  } else {
    armed_ = false;
    if (suspendCount_ > 0 || handlerQueued_) return;  // resume() or the running handler re-arms
  }
  queueHandlerLocked();
}

void Source::Impl::onTimer(std::uint64_t key, std::uint64_t expirations) {
  std::lock_guard lock(mutex_);
  if (cancelled_ || key != timerKey_) return;  // re-armed since: the old schedule is void
  pending_ += expirations;
  if (suspendCount_ > 0 || handlerQueued_) return;
  queueHandlerLocked();
}

std::uint64_t Source::Impl::readSignalsLocked() {
  std::uint64_t total = 0;
  signalfd_siginfo info;
  while (::read(fd_, &info, sizeof info) == sizeof info) ++total;
  return total;
}

// Read: bytes waiting; 0 at the end of the stream, so that the reader learns of a peer's close
// even while it has asked for nothing (a listening socket, which cannot tell, counts 1). Write:
// free room in the send buffer where the descriptor can tell.
std::uint64_t Source::Impl::measureLocked() {
  if (counting()) {
    const std::uint64_t n = pending_;
    pending_ = 0;
    return n;
  }
  if (kind_ == Kind::Read) {
    int available = 0;
    if (::ioctl(fd_, FIONREAD, &available) != 0) return 1;
    // A regular file at its end has nothing more to give.
    if (available > 0 || alwaysReady_) return static_cast<std::uint64_t>(available);
    // Nothing waiting: the end of the stream or an error, or a reader took the bytes since the
    // event came. Readable now without a hang-up or an error means that new bytes arrived since
    // the count, not the end: count again.
    pollfd probe{fd_, POLLIN | POLLRDHUP, 0};
    if (::poll(&probe, 1, 0) != 1) return kNotReady;
    if (::ioctl(fd_, FIONREAD, &available) == 0 && available > 0)
      return static_cast<std::uint64_t>(available);
    return probe.revents & (POLLRDHUP | POLLHUP | POLLERR) ? 0 : kNotReady;
  }
  int size = 0;
  int queued = 0;
  socklen_t len = sizeof size;
  if (::getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, &len) == 0 &&
      ::ioctl(fd_, SIOCOUTQ, &queued) == 0 && size > queued) {
    return static_cast<std::uint64_t>(size - queued);
  }
  return 1;
}

void Source::Impl::runHandler() {
  std::unique_lock lock(mutex_);
  if (cancelled_) {
    finishCancel(lock);
    return;
  }
  // Suspended after the run was queued (resume() starts over), or a timer re-armed since: the
  // expirations of its old schedule are void.
  if (suspendCount_ > 0 || (counting() && pending_ == 0)) {
    handlerQueued_ = false;
    return;
  }
  const std::uint64_t measured = measureLocked();
  if (measured == kNotReady) {  // the event is stale: wait for the next one
    handlerQueued_ = false;
    armLocked();
    return;
  }
  data.store(measured, std::memory_order_relaxed);
  auto handler = eventHandler_;
  lock.unlock();
  if (handler) runGuarded(*handler, queue_->label());
  handler.reset();
  lock.lock();
  handlerQueued_ = false;
  if (cancelled_) {
    handlerQueued_ = true;  // nothing else may start the cancellation meanwhile
    finishCancel(lock);
    return;
  }
  if (suspendCount_ > 0) return;
  if (counting()) {
    if (pending_ > 0) queueHandlerLocked();
  } else {
    armLocked();
  }
}

// Runs on the target queue once no handler runs: stop watching, then the cancel handler, after
// which the owner may close the descriptor. The handlers are destroyed outside the lock, since they
// may hold the very source.
void Source::Impl::finishCancel(std::unique_lock<std::mutex>& lock) {
  if (fd_ >= 0) {
    Reactor::instance().unwatch(fd_, this);
    if (kind_ == Kind::Signal) ::close(fd_);
    fd_ = -1;
  }
  if (timerKey_ != 0) {
    Reactor::instance().cancelTimer(timerKey_);
    timerKey_ = 0;
  }
  auto handler = std::move(eventHandler_);
  Task onCancel = std::move(cancelHandler_);
  lock.unlock();
  if (onCancel) runGuarded(onCancel, queue_->label());
}

// Public faces.

Source::Source(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A source nobody holds can never be cancelled by its owner, so letting go of it cancels it.
Source::~Source() {
  impl_->cancel();
}

void Source::setEventHandler(Task handler) {
  impl_->setEventHandler(std::move(handler));
}
void Source::setCancelHandler(Task handler) {
  impl_->setCancelHandler(std::move(handler));
}
void Source::suspend() {
  impl_->suspend();
}
void Source::resume() {
  impl_->resume();
}
void Source::cancel() {
  impl_->cancel();
}
bool Source::isCancelled() const {
  return impl_->isCancelled();
}
std::uint64_t Source::data() const {
  return impl_->data.load(std::memory_order_relaxed);
}
int Source::failure() const {
  return impl_->failure.load(std::memory_order_relaxed);
}

std::shared_ptr<ReadSource> ReadSource::make(int fd, QueuePtr queue) {
  return std::shared_ptr<ReadSource>(
      new ReadSource(Impl::make(Impl::Kind::Read, fd, std::move(queue))));
}

std::shared_ptr<WriteSource> WriteSource::make(int fd, QueuePtr queue) {
  return std::shared_ptr<WriteSource>(
      new WriteSource(Impl::make(Impl::Kind::Write, fd, std::move(queue))));
}

std::shared_ptr<TimerSource> TimerSource::make(QueuePtr queue) {
  return std::shared_ptr<TimerSource>(
      new TimerSource(Impl::make(Impl::Kind::Timer, -1, std::move(queue))));
}

void TimerSource::setTimer(Duration start, Duration interval, Duration /*leeway*/) {
  // Firing on time is always within the leeway.
  impl_->setTimer(start, interval);
}

std::shared_ptr<SignalSource> SignalSource::make(int signo, QueuePtr queue) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
  return std::shared_ptr<SignalSource>(
      new SignalSource(Impl::make(Impl::Kind::Signal, fd, std::move(queue))));
}

}  // namespace dispatch
