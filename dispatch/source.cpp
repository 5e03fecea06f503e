#include "dispatch/source.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "dispatch/reactor.h"
#include "dispatch/source_impl.h"

namespace dispatch {

namespace {
// What measureLocked() says of a read event that no longer holds.
constexpr std::uint64_t kNotReady = ~std::uint64_t{0};
}  // namespace

std::shared_ptr<Source::Impl> Source::Impl::make(Kind kind, int fd, QueuePtr queue) {
  auto impl = std::make_shared<Impl>(kind, fd, std::move(queue));
  if (impl->counting() && fd >= 0) {
    std::lock_guard lock(impl->mutex_);
    Reactor::instance().add(fd, EPOLLIN, impl, impl->id_);
  }
  return impl;
}

Source::Impl::Impl(Kind kind, int fd, QueuePtr queue)
    : kind_(kind), queue_(std::move(queue)), fd_(fd) {}

Source::Impl::~Impl() {
  if (fd_ >= 0) ::close(fd_);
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
  if (--suspendCount_ > 0 || cancelled_ || handlerQueued_) return;
  if (counting()) {
    if (pending_ > 0) queueHandlerLocked();
  } else if (!armed_) {
    armLocked();
  }
}

void Source::Impl::cancel() {
  std::lock_guard lock(mutex_);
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
  if (fd_ < 0) return;
  auto toSpec = [](Duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  };
  itimerspec spec{};
  if (start != Duration::max()) {  // max: never fire
    // A zero value would disarm the timer; the earliest it can fire is now.
    spec.it_value = toSpec(std::max(start, Duration(1)));
    if (interval > Duration::zero()) spec.it_interval = toSpec(interval);
  }
  timerfd_settime(fd_, 0, &spec, nullptr);
  pending_ = 0;
}

void Source::Impl::armLocked() {
  if (fd_ < 0) return;
  if (alwaysReady_) {
    queueHandlerLocked();
    return;
  }
  const std::uint32_t events =
      EPOLLONESHOT | (kind_ == Kind::Read ? EPOLLIN | EPOLLRDHUP : EPOLLOUT);
  int error = id_ ? Reactor::instance().modify(fd_, events, id_)
                  : Reactor::instance().add(fd_, events, shared_from_this(), id_);
  if (error == EPERM) {  // a regular file or the like: never blocks, so it is always ready
    id_ = 0;
    alwaysReady_ = true;
    queueHandlerLocked();
    return;
  }
  armed_ = error == 0;
}

void Source::Impl::queueHandlerLocked() {
  handlerQueued_ = true;
  queue_->async([self = shared_from_this()] { self->runHandler(); });
}

void Source::Impl::onReady() {
  std::lock_guard lock(mutex_);
  if (cancelled_ || fd_ < 0) return;
  if (counting()) {
    pending_ += readCountsLocked();
    if (pending_ == 0 || suspendCount_ > 0 || handlerQueued_) return;
  } else {
    armed_ = false;
    if (suspendCount_ > 0 || handlerQueued_) return;  // resume() or the running handler re-arms
  }
  queueHandlerLocked();
}

std::uint64_t Source::Impl::readCountsLocked() {
  std::uint64_t total = 0;
  if (kind_ == Kind::Timer) {
    std::uint64_t expirations = 0;
    while (::read(fd_, &expirations, sizeof expirations) == sizeof expirations) {
      total += expirations;
    }
  } else {
    signalfd_siginfo info;
    while (::read(fd_, &info, sizeof info) == sizeof info) ++total;
  }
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
    if (available > 0) return static_cast<std::uint64_t>(available);
    // Nothing waiting: the end of the stream or an error, unless a reader took the bytes since
    // the event came. Only then is the descriptor no longer readable.
    pollfd probe{fd_, POLLIN | POLLRDHUP, 0};
    return ::poll(&probe, 1, 0) == 1 ? 0 : kNotReady;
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
  if (handler) (*handler)();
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

// Runs on the target queue once no handler runs: stop watching, close our descriptor, then the
// cancel handler. The handlers are destroyed outside the lock, since they may hold the very source.
void Source::Impl::finishCancel(std::unique_lock<std::mutex>& lock) {
  if (fd_ >= 0) {
    if (id_) Reactor::instance().remove(fd_, id_);
    ::close(fd_);
    fd_ = -1;
    id_ = 0;
  }
  auto handler = std::move(eventHandler_);
  Task onCancel = std::move(cancelHandler_);
  lock.unlock();
  if (onCancel) onCancel();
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

namespace {
int duplicate(int fd) {
  return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
}
}  // namespace

std::shared_ptr<ReadSource> ReadSource::make(int fd, QueuePtr queue) {
  return std::shared_ptr<ReadSource>(
      new ReadSource(Impl::make(Impl::Kind::Read, duplicate(fd), std::move(queue))));
}

std::shared_ptr<WriteSource> WriteSource::make(int fd, QueuePtr queue) {
  return std::shared_ptr<WriteSource>(
      new WriteSource(Impl::make(Impl::Kind::Write, duplicate(fd), std::move(queue))));
}

std::shared_ptr<TimerSource> TimerSource::make(QueuePtr queue) {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
  return std::shared_ptr<TimerSource>(
      new TimerSource(Impl::make(Impl::Kind::Timer, fd, std::move(queue))));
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
