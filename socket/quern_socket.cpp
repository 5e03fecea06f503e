// QuernSocket: creation and destruction, the queue discipline, settings, closing and the I/O
// sources of a connected descriptor.
#include "socket/quern_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "socket/quern_socket_inl.h"
#include "socket/quern_tls_context.h"

namespace quern {

// Sockets are made under a shared_ptr because the event handlers and the delegate reports find the
// socket through weak_from_this(), which gives nothing for an object that no shared_ptr owns.
QuernSocketPtr QuernSocket::make(WeakDelegate delegate, dispatch::QueuePtr delegateQueue,
                                 dispatch::QueuePtr socketQueue) {
  return std::make_shared<QuernSocket>(PassKey{}, std::move(delegate), std::move(delegateQueue),
                                       std::move(socketQueue));
}

QuernSocket::QuernSocket(PassKey, WeakDelegate delegate, dispatch::QueuePtr delegateQueue,
                         dispatch::QueuePtr socketQueue)
    : delegate_(std::move(delegate)), delegateQueue_(std::move(delegateQueue)) {
  // The socket's state has no locks; it relies on tasks of the socket queue running one at a time,
  // which a concurrent queue would not give. abort() ends the process whether or not asserts are
  // compiled in.
  if (socketQueue && socketQueue->isConcurrent()) {
    std::fputs("The given socketQueue parameter must not be a concurrent queue.\n", stderr);
    std::abort();
  }
  socketQueue_ = socketQueue ? std::move(socketQueue) : dispatch::makeSerialQueue("QuernSocket");
  // The key is the address of a member and the value is this socket, so several sockets can share
  // one caller's queue and each still recognises it as its own.
  socketQueue_->setSpecific(&isOnSocketQueueOrTargetQueueKey_, this);
}

QuernSocket::~QuernSocket() {
  auto close = [this] {
    flags_ |= flagDeallocating;
    closeWithError(std::nullopt);
  };
  // A sync() made from the socket queue would wait for itself, so there the close runs inline.
  // From elsewhere the destructor waits, because the lambda uses members that must outlive it.
  if (isOnSocketQueue())
    close();
  else
    socketQueue_->sync(close);
  // A socket queue may outlive the socket (a caller's queue): leave no key behind that a later
  // socket at the same address could mistake for its own.
  socketQueue_->setSpecific(&isOnSocketQueueOrTargetQueueKey_, nullptr);
}

// --- Queue discipline ---

bool QuernSocket::isOnSocketQueue() const {
  // Looks up this socket's key in the queue context of the running code. It is also true on a
  // queue marked with markSocketQueueTargetQueue(), since that stores the same key and value
  // there.
  return dispatch::Queue::currentSpecific(&isOnSocketQueueOrTargetQueueKey_) == this;
}

// On the socket queue `f` has finished when this returns, so a setter called there is visible to
// the next line. From elsewhere it takes effect later, in queue order.
void QuernSocket::onSocketQueueAsync(std::function<void(QuernSocket&)> f) {
  if (isOnSocketQueue())
    f(*this);
  else
    alwaysAsync(std::move(f));
}

QuernSocketPtr QuernSocket::selfForDelegate() {
  // Empty while the socket is being destroyed: the delegate then hears of the close without it.
  return weak_from_this().lock();
}

void QuernSocket::markSocketQueueTargetQueue(const dispatch::QueuePtr& queue) {
  queue->setSpecific(&isOnSocketQueueOrTargetQueueKey_, this);
}

// Each marked queue needs this call before the socket goes away: the destructor clears the key
// from the socket queue alone.
void QuernSocket::unmarkSocketQueueTargetQueue(const dispatch::QueuePtr& queue) {
  queue->setSpecific(&isOnSocketQueueOrTargetQueueKey_, nullptr);
}

void QuernSocket::performBlock(const std::function<void()>& block) {
  onSocketQueueSync(block);
}

// --- Delegate and settings ---

QuernSocket::DelegatePtr QuernSocket::delegate() const {
  return onSocketQueueSync([this] { return delegate_.lock(); });
}

void QuernSocket::setDelegate(WeakDelegate delegate) {
  onSocketQueueAsync([delegate = std::move(delegate)](QuernSocket& s) { s.delegate_ = delegate; });
}

void QuernSocket::synchronouslySetDelegate(WeakDelegate delegate) {
  // Capturing by reference works here because the call waits for the block; the asynchronous
  // setters have to carry their values with them.
  onSocketQueueSync([&] { delegate_ = std::move(delegate); });
}

dispatch::QueuePtr QuernSocket::delegateQueue() const {
  return onSocketQueueSync([this] { return delegateQueue_; });
}

void QuernSocket::setDelegateQueue(dispatch::QueuePtr queue) {
  onSocketQueueAsync([queue = std::move(queue)](QuernSocket& s) { s.delegateQueue_ = queue; });
}

void QuernSocket::synchronouslySetDelegateQueue(dispatch::QueuePtr queue) {
  onSocketQueueSync([&] { delegateQueue_ = std::move(queue); });
}

void QuernSocket::getDelegate(DelegatePtr* delegate, dispatch::QueuePtr* queue) const {
  // Both values are read in one block, so they belong together even if another thread is replacing
  // them. Either pointer may be null when the caller does not want that value.
  onSocketQueueSync([&] {
    if (delegate) *delegate = delegate_.lock();
    if (queue) *queue = delegateQueue_;
  });
}

void QuernSocket::setDelegate(WeakDelegate delegate, dispatch::QueuePtr queue) {
  // Both members change in one task, so no other task on the socket queue can pair the new
  // delegate with the old delegate queue.
  onSocketQueueAsync([delegate = std::move(delegate), queue = std::move(queue)](QuernSocket& s) {
    s.delegate_ = delegate;
    s.delegateQueue_ = queue;
  });
}

void QuernSocket::synchronouslySetDelegate(WeakDelegate delegate, dispatch::QueuePtr queue) {
  onSocketQueueSync([&] {
    delegate_ = std::move(delegate);
    delegateQueue_ = std::move(queue);
  });
}

void QuernSocket::setConfigBit(std::uint16_t bit, bool set) {
  onSocketQueueAsync([bit, set](QuernSocket& s) {
    if (set)
      s.config_ |= bit;
    else
      s.config_ &= static_cast<std::uint16_t>(~bit);
  });
}

// The bits record departures from the defaults. With config_ at 0, a new socket has IPv4 and IPv6
// enabled, prefers IPv4 and disconnects on a closed read stream. That is why the setters below
// pass !flag: setIPv4Enabled(false) makes config_ 1, and (1 & 1) == 0 is then false.
bool QuernSocket::configBitClear(std::uint16_t bit) const {
  return onSocketQueueSync([this, bit] { return (config_ & bit) == 0; });
}

bool QuernSocket::isIPv4Enabled() const {
  return configBitClear(configIPv4Disabled);
}
void QuernSocket::setIPv4Enabled(bool flag) {
  setConfigBit(configIPv4Disabled, !flag);
}
bool QuernSocket::isIPv6Enabled() const {
  return configBitClear(configIPv6Disabled);
}
void QuernSocket::setIPv6Enabled(bool flag) {
  setConfigBit(configIPv6Disabled, !flag);
}
bool QuernSocket::isIPv4PreferredOverIPv6() const {
  return configBitClear(configPreferIPv6);
}
void QuernSocket::setIPv4PreferredOverIPv6(bool flag) {
  setConfigBit(configPreferIPv6, !flag);
}
bool QuernSocket::autoDisconnectOnClosedReadStream() const {
  return configBitClear(configHalfDuplex);
}
void QuernSocket::setAutoDisconnectOnClosedReadStream(bool flag) {
  setConfigBit(configHalfDuplex, !flag);
}

std::uint64_t QuernSocket::maxReadLength() const {
  return onSocketQueueSync([this] { return maxReadLength_; });
}

void QuernSocket::setMaxReadLength(std::uint64_t length) {
  onSocketQueueAsync([length](QuernSocket& s) { s.maxReadLength_ = length; });
}

std::shared_ptr<void> QuernSocket::userData() const {
  return onSocketQueueSync([this] { return userData_; });
}

void QuernSocket::setUserData(std::shared_ptr<void> data) {
  onSocketQueueAsync([data = std::move(data)](QuernSocket& s) {
    if (s.userData_ != data) s.userData_ = data;
  });
}

int QuernSocket::socketFD() const {
  // Outside the socket queue a close could make the number stale before the caller used it, so the
  // answer there is -1, the same as for no descriptor.
  if (!isOnSocketQueue()) return -1;
  return socket4FD_ != -1 ? socket4FD_ : socket6FD_;
}

int QuernSocket::socket4FD() const {
  return isOnSocketQueue() ? socket4FD_ : -1;
}
int QuernSocket::socket6FD() const {
  return isOnSocketQueue() ? socket6FD_ : -1;
}
int QuernSocket::socketUFD() const {
  return isOnSocketQueue() ? socketUFD_ : -1;
}

// Unlike socketFD() this makes no queue check, so the caller must already be on the socket queue.
int QuernSocket::connectedFD() const {
  if (socketUFD_ != -1) return socketUFD_;
  return socket4FD_ != -1 ? socket4FD_ : socket6FD_;
}

// --- Disconnecting ---

void QuernSocket::disconnect() {
  // By the time this returns, the request queues are empty and the descriptor members are -1. The
  // started flag makes a second call do nothing.
  onSocketQueueSync([this] {
    if (flags_ & flagStarted) closeWithError(std::nullopt);
  });
}

void QuernSocket::disconnectAfterReading() {
  // Queued even from the socket queue, because read requests are queued as well: one made just
  // before this call must reach readQueue_ before flagNoNewRequests is set.
  alwaysAsync([](QuernSocket& s) {
    if (!(s.flags_ & flagStarted)) return;
    s.flags_ |= flagNoNewRequests | flagCloseAfterReads;
    s.maybeClose();
  });
}

void QuernSocket::disconnectAfterWriting() {
  alwaysAsync([](QuernSocket& s) {
    if (!(s.flags_ & flagStarted)) return;
    s.flags_ |= flagNoNewRequests | flagCloseAfterWrites;
    s.maybeClose();
  });
}

void QuernSocket::disconnectAfterReadingAndWriting() {
  alwaysAsync([](QuernSocket& s) {
    if (!(s.flags_ & flagStarted)) return;
    s.flags_ |= flagNoNewRequests | flagCloseAfterReads | flagCloseAfterWrites;
    s.maybeClose();
  });
}

// Closes once every direction that was asked for is idle, meaning no current request and an empty
// queue. With both close flags set, no reads left and one write queued, `close` stays false until
// that write is done. With only flagCloseAfterReads the same state closes at once and the write is
// dropped. With neither flag nothing happens.
void QuernSocket::maybeClose() {
  const bool readsIdle = !currentRead_ && readQueue_.empty();
  const bool writesIdle = !currentWrite_ && writeQueue_.empty();
  bool close = false;
  if (flags_ & flagCloseAfterReads) {
    close = readsIdle && (!(flags_ & flagCloseAfterWrites) || writesIdle);
  } else if (flags_ & flagCloseAfterWrites) {
    close = writesIdle;
  }
  if (close) closeWithError(std::nullopt);
}

// Every close ends here, and it must run on the socket queue. It can run on a socket that never
// started or is closed already: the steps skip what is absent, and the delegate is told only if
// flagStarted was set.
void QuernSocket::closeWithError(std::optional<QuernSocketError> error) {
  endConnectTimeout();
  if (currentRead_) endCurrentRead();
  if (currentWrite_) endCurrentWrite();
  readQueue_.clear();
  writeQueue_.clear();
  preBuffer_.reset();
  // Has to come before the descriptors are given up, since an orderly close (no error) sends the
  // peer a closing alert through the connection.
  sslClose(!error);
  dropTimer(readTimer_);
  dropTimer(writeTimer_);
  dropTimer(acceptRetryTimer_);

  // Decides who closes the descriptors: with a source present its cancel handler does, otherwise
  // the tasks queued in the else branch do. Doing both could close a number the system has already
  // given to another file.
  if (acceptUSource_ || accept4Source_ || accept6Source_ || readSource_ || writeSource_) {
    for (auto [source, fd] :
         {std::pair{&acceptUSource_, socketUFD_}, std::pair{&accept4Source_, socket4FD_},
          std::pair{&accept6Source_, socket6FD_}}) {
      if (!*source) continue;
      // Stop listening now, not when the dispatch layer lets go of its duplicate: a client that
      // connects after the disconnect must be refused.
      ::shutdown(fd, SHUT_RDWR);
      (*source)->cancel();
      source->reset();
    }
    if (readSource_) {
      readSource_->cancel();
      resumeReadSource();  // a suspended source never runs its cancel handler
      readSource_.reset();
    }
    if (writeSource_) {
      writeSource_->cancel();
      // The write source starts out suspended, so without this its cancel handler would not run,
      // the count shared with the read source would stop at 1 and the descriptor would stay open.
      resumeWriteSource();
      writeSource_.reset();
    }
    // The cancel handlers close the descriptors.
    socketUFD_ = socket4FD_ = socket6FD_ = -1;
  } else {
    // A descriptor made for a connect attempt that never got connected. The connect source may
    // still watch it: its cancellation was queued on this queue before, or finishes with the
    // handler that runs now, so a later task closes the descriptor once the source let go of it.
    for (int* fd : {&socketUFD_, &socket4FD_, &socket6FD_}) {
      // The task captures the number, not the socket, because this may run from the destructor and
      // the task then outlives the object.
      if (*fd != -1) socketQueue_->async([fd = *fd] { ::close(fd); });
      *fd = -1;
    }
  }

  // The flags are cleared only now because the resume calls above test the suspended bits. The old
  // value is kept to tell whether a disconnect must be reported.
  const std::uint32_t oldFlags = flags_;
  socketFDBytesAvailable_ = 0;
  flags_ = 0;
  if (oldFlags & flagStarted) {
    notify(QuernSocketDelegate::Op::DidDisconnect,
           [error = std::move(error)](QuernSocketDelegate& d, const QuernSocketPtr& s) {
             d.socketDidDisconnect(s, error);
           });
  }
}

// --- Sources of a connected descriptor ---

void QuernSocket::setupReadAndWriteSourcesForNewlyConnectedSocket(int fd) {
  readSource_ = dispatch::ReadSource::make(fd, socketQueue_);
  writeSource_ = dispatch::WriteSource::make(fd, socketQueue_);

  // The socket owns the sources and they own their handlers, so a shared pointer in a handler
  // would form a cycle and the socket would never be destroyed.
  std::weak_ptr<QuernSocket> weak = weak_from_this();
  // A plain pointer for the same reason: a shared one would make the source keep itself alive
  // through its own handler.
  dispatch::Source* read = readSource_.get();
  readSource_->setEventHandler([weak, read] {
    QuernSocketPtr s = weak.lock();
    if (!s) return;
    s->socketFDBytesAvailable_ = read->data();
    // A stream whose peer has finished sending becomes readable with no bytes waiting, so a count
    // of zero goes to the end-of-stream path.
    if (s->socketFDBytesAvailable_ > 0)
      s->doReadData();
    else
      s->doReadEOF();
  });
  writeSource_->setEventHandler([weak] {
    QuernSocketPtr s = weak.lock();
    if (!s) return;
    s->flags_ |= flagCanWrite;
    s->doWriteData();
  });

  // Both sources watch the descriptor: whichever cancel handler runs last closes it.
  auto pending = std::make_shared<int>(2);
  // The count goes from 2 to 1 to 0. The descriptor is captured by value because closeWithError()
  // has set the members to -1 by the time it is needed.
  auto closeWhenLast = [pending, fd] {
    if (--*pending == 0) ::close(fd);
  };
  releaseOnCancelOrClose(readSource_, closeWhenLast);
  releaseOnCancelOrClose(writeSource_, closeWhenLast);

  socketFDBytesAvailable_ = 0;
  flags_ &= ~static_cast<std::uint32_t>(flagReadSourceSuspended);
  readSource_->resume();
  // A new connection counts as writable at once, so the first write need not wait for an event and
  // the write source is not resumed. The suspended bit must record that, or resumeWriteSource()
  // would do nothing.
  flags_ |= flagCanWrite | flagWriteSourceSuspended;
}

void QuernSocket::suspendReadSource() {
  // The flag keeps suspensions from stacking up: two calls in a row suspend once, so a single
  // resumeReadSource() is enough to undo them. The write pair works the same way.
  if (!(flags_ & flagReadSourceSuspended) && readSource_) {
    readSource_->suspend();
    flags_ |= flagReadSourceSuspended;
  }
}

void QuernSocket::resumeReadSource() {
  if ((flags_ & flagReadSourceSuspended) && readSource_) {
    readSource_->resume();
    flags_ &= ~static_cast<std::uint32_t>(flagReadSourceSuspended);
  }
}

void QuernSocket::suspendWriteSource() {
  if (!(flags_ & flagWriteSourceSuspended) && writeSource_) {
    writeSource_->suspend();
    flags_ |= flagWriteSourceSuspended;
  }
}

void QuernSocket::resumeWriteSource() {
  if ((flags_ & flagWriteSourceSuspended) && writeSource_) {
    writeSource_->resume();
    flags_ &= ~static_cast<std::uint32_t>(flagWriteSourceSuspended);
  }
}

// A negative `seconds`, which means no time-out in the public calls, must be filtered out by the
// caller; here it would give a deadline already past.
void QuernSocket::armTimer(RequestTimer QuernSocket::*member, double seconds,
                           void (QuernSocket::*handler)()) {
  RequestTimer& timer = this->*member;
  // Beyond a century a time-out is as good as none, and the clock's range stays far away.
  constexpr double kLongest = 100.0 * 365 * 24 * 3600;
  const auto now = std::chrono::steady_clock::now();
  timer.deadline = now + std::chrono::duration_cast<dispatch::Duration>(
                             std::chrono::duration<double>(std::min(seconds, kLongest)));
  const bool made = !timer.source;
  if (made) {
    timer.source = dispatch::TimerSource::make(socketQueue_);
    std::weak_ptr<QuernSocket> weak = weak_from_this();
    // The handler is bound when the source is made, so each timer member must be armed with the
    // same handler every time until dropTimer() clears it.
    timer.source->setEventHandler([weak, member, handler] {
      if (QuernSocketPtr s = weak.lock()) s->timerFired(member, handler);
    });
    releaseOnCancel(timer.source, [] {});
  }
  // Suppose the source is set for second 30 and a request at second 5 allows 30 seconds. Its
  // deadline is 35, so the source is left alone and timerFired() later adds the missing 5 seconds.
  // A request allowing 10 seconds has its deadline at 15, before 30, so the source is set anew.
  if (!timer.setFor || *timer.setFor > *timer.deadline) {
    timer.source->setTimer(*timer.deadline - now);
    timer.setFor = timer.deadline;
  }
  // Resumed once, after the handler and first firing time are in place; later calls only move the
  // time of a source already running.
  if (made) timer.source->resume();
}

void QuernSocket::timerFired(RequestTimer QuernSocket::*member, void (QuernSocket::*handler)()) {
  RequestTimer& timer = this->*member;
  // The firing is used up. Clearing this even when no deadline is left makes the next armTimer()
  // set the source again instead of counting on a firing that will not come.
  timer.setFor.reset();
  if (!timer.deadline || !timer.source) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < *timer.deadline) {  // set for an earlier request
    timer.source->setTimer(*timer.deadline - now);
    timer.setFor = timer.deadline;
    return;
  }
  // Cleared before the handler runs, because the handler may arm the timer again, and clearing
  // afterwards would wipe out the new deadline.
  timer.deadline.reset();
  (this->*handler)();
}

void QuernSocket::dropTimer(RequestTimer& timer) {
  if (timer.source) timer.source->cancel();
  // Starting from a blank timer makes the next armTimer() build a new source, as a cancelled one
  // cannot be used again.
  timer = RequestTimer{};
}

}  // namespace quern
