// QuernSocket: the write engine. It writes optimistically: while the descriptor is known to take
// bytes a write is tried at once, and the write source is armed only after the descriptor refused
// some.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "socket/quern_socket.h"
#include "socket/quern_socket_inl.h"

namespace quern {

using Op = QuernSocketDelegate::Op;

void QuernSocket::maybeDequeueWrite() {
  if (currentWrite_ || !(flags_ & flagConnected)) return;
  if (!writeQueue_.empty()) {
    currentWrite_ = std::move(writeQueue_.front());
    writeQueue_.pop_front();
    if (currentWrite_->special) {
      flags_ |= flagTLSPendingWrite;
      maybeStartTLS();
      return;
    }
    setupWriteTimerWithTimeout(currentWrite_->timeout);
    doWriteData();
    return;
  }
  if (flags_ & flagCloseAfterWrites) {
    if (!(flags_ & flagCloseAfterReads) || (readQueue_.empty() && !currentRead_))
      closeWithError(std::nullopt);
  }
}

void QuernSocket::doWriteData() {
  if (!currentWrite_ || (flags_ & flagWritesPaused)) {
    if (flags_ & flagCanWrite) suspendWriteSource();
    return;
  }
  if (!(flags_ & flagCanWrite)) {
    resumeWriteSource();
    return;
  }
  if (flags_ & flagTLSPendingWrite) {
    // At the TLS start marker: the event is for the handshake once both queues are there. A
    // descriptor that takes bytes is no news until the handshake is refused some (it then
    // clears flagCanWrite and arms the source itself).
    if (flags_ & flagTLSPendingRead) sslContinueHandshake();
    if (flags_ & flagCanWrite) suspendWriteSource();
    return;
  }

  QuernWritePacket& write = *currentWrite_;
  std::uint64_t written = 0;
  bool waiting = false;
  std::optional<QuernSocketError> error;

  const Bytes& bytes = *write.buffer;
  if (flags_ & flagSecure) {
    writeSecurely(&written, &waiting, &error);
  } else if (const ssize_t result =
                 // MSG_NOSIGNAL: a peer that has gone must give EPIPE, not a SIGPIPE that ends
                 // the program.
             ::send(connectedFD(), bytes.data() + write.bytesDone, bytes.size() - write.bytesDone,
                    MSG_NOSIGNAL);
             result < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      waiting = true;
    else
      error = QuernSocketError::errnoErrorWithReason(errno, "Error in write() function");
  } else {
    written = static_cast<std::uint64_t>(result);
  }

  if (waiting) {
    flags_ &= ~static_cast<std::uint32_t>(flagCanWrite);
    resumeWriteSource();
  }

  bool done = false;
  if (written > 0) {
    write.bytesDone += written;
    done = write.bytesDone == bytes.size();
  }

  if (done) {
    completeCurrentWrite();
    if (!error) {
      // The next write starts in a task of its own, so a read event or a close can come between.
      std::weak_ptr<QuernSocket> weak = weak_from_this();
      socketQueue_->async([weak] {
        if (QuernSocketPtr s = weak.lock()) s->maybeDequeueWrite();
      });
      return;
    }
  } else {
    if (!waiting && !error) {
      flags_ &= ~static_cast<std::uint32_t>(flagCanWrite);
      resumeWriteSource();
    }
    if (written > 0) {
      const std::int64_t tag = write.tag;
      notify(Op::DidWritePartialData,
             [written, tag](QuernSocketDelegate& d, const QuernSocketPtr& s) {
               d.didWritePartialDataOfLength(s, written, tag);
             });
    }
  }
  if (error) closeWithError(std::move(error));
}

void QuernSocket::writeSecurely(std::uint64_t* written, bool* waiting,
                                std::optional<QuernSocketError>* error) {
  constexpr std::uint64_t kPiece = 32768;
  const QuernWritePacket& write = *currentWrite_;
  const Bytes& bytes = *write.buffer;
  auto fail = [&](int status) {
    if (status == kTlsWouldBlock)
      *waiting = true;
    else
      *error = QuernSocketError::sslError(status);
  };
  if (sslWriteCachedLength_ != 0) {
    // OpenSSL finishes a piece it took only when offered exactly that piece again.
    const int status = sslWrite(bytes.data() + write.bytesDone, sslWriteCachedLength_);
    if (status != kTlsNoError) return fail(status);
    *written = sslWriteCachedLength_;
    sslWriteCachedLength_ = 0;
  }
  while (write.bytesDone + *written < bytes.size()) {
    const std::uint64_t piece = std::min(kPiece, bytes.size() - write.bytesDone - *written);
    const int status = sslWrite(bytes.data() + write.bytesDone + *written, piece);
    if (status != kTlsNoError) {
      if (status == kTlsWouldBlock) sslWriteCachedLength_ = piece;
      return fail(status);
    }
    *written += piece;
  }
}

void QuernSocket::completeCurrentWrite() {
  const std::int64_t tag = currentWrite_->tag;
  notify(Op::DidWriteData,
         [tag](QuernSocketDelegate& d, const QuernSocketPtr& s) { d.didWriteDataWithTag(s, tag); });
  endCurrentWrite();
}

void QuernSocket::endCurrentWrite() {
  disarmTimer(writeTimer_);
  currentWrite_.reset();
}

void QuernSocket::setupWriteTimerWithTimeout(double timeout) {
  if (timeout >= 0.0) armTimer(&QuernSocket::writeTimer_, timeout, &QuernSocket::doWriteTimeout);
}

void QuernSocket::doWriteTimeout() {
  if (!currentWrite_) return;
  flags_ |= flagWritesPaused;
  DelegatePtr delegate = delegate_.lock();
  if (delegateQueue_ && delegate && delegate->implements(Op::ShouldTimeoutWrite)) {
    const std::int64_t tag = currentWrite_->tag;
    const double elapsed = currentWrite_->timeout;
    const std::uint64_t bytesDone = currentWrite_->bytesDone;
    notify(Op::ShouldTimeoutWrite,
           [tag, elapsed, bytesDone](QuernSocketDelegate& d, const QuernSocketPtr& s) {
             if (!s) return;
             const double extension = d.shouldTimeoutWriteWithTag(s, tag, elapsed, bytesDone);
             s->alwaysAsync([extension](QuernSocket& socket) {
               socket.doWriteTimeoutWithExtension(extension);
             });
           });
  } else {
    doWriteTimeoutWithExtension(0.0);
  }
}

void QuernSocket::doWriteTimeoutWithExtension(double extension) {
  if (!currentWrite_) return;
  if (extension > 0.0) {
    currentWrite_->timeout += extension;
    armTimer(&QuernSocket::writeTimer_, extension, &QuernSocket::doWriteTimeout);
    flags_ &= ~static_cast<std::uint32_t>(flagWritesPaused);
    doWriteData();
  } else {
    closeWithError(QuernSocketError::writeTimeoutError());
  }
}

}  // namespace quern
