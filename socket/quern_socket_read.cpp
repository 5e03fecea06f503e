// QuernSocket: the read engine. Bytes are read only for a current read; the pre-buffer is drained
// before the descriptor, and bytes after a terminator stay in the pre-buffer for the next read.
// One pass reads at most once from the descriptor, sized by the count the read source reported.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "socket/quern_socket.h"
#include "socket/quern_socket_inl.h"

namespace quern {

using Op = QuernSocketDelegate::Op;

std::uint64_t QuernSocket::effectiveMaxLength(const QuernReadPacket& packet) const {
  if (maxReadLength_ == 0) return packet.maxLength;
  if (packet.maxLength == 0) return maxReadLength_;
  return std::min(packet.maxLength, maxReadLength_);
}

// On the socket queue, taken over by the caller of a read request: queues `packet` behind the
// current read, or serves it when it is the next read and the pre-buffer ends it, outside TLS, and
// returns true; otherwise leaves it to the queue, which may have to wait for the descriptor.
bool QuernSocket::serveReadAtOnce(std::unique_ptr<QuernReadPacket>& packet) {
  // flagTLSQueued stays once TLS is asked for, so it also stands for a secure socket.
  constexpr std::uint32_t kNotNow =
      flagNoNewRequests | flagTLSQueued | flagReadEOF | flagReadStreamClosed;
  const bool ready = (flags_ & flagStarted) && (flags_ & flagConnected) && !(flags_ & kNotNow);
  if (!ready) return false;
  if (currentRead_) {
    readQueue_.push_back(std::move(packet));  // it waits its turn, as it would from the queue
    return true;
  }
  if (!readQueue_.empty() || !preBufferCompletes(*packet)) return false;
  readQueue_.push_back(std::move(packet));
  maybeDequeueRead();
  return true;
}

// Whether the read, once current, ends without the descriptor: with the bytes it asks for, or in
// an error on its limits, which the read engine checks as always.
bool QuernSocket::preBufferCompletes(const QuernReadPacket& read) const {
  const std::uint64_t available = preBuffer_.availableBytes();
  if (read.readLength > 0) return available >= read.readLength;
  if (!read.term) return available > 0;
  const Bytes& term = *read.term;
  return !term.empty() && ::memmem(preBuffer_.readBuffer(), available, term.data(), term.size());
}

void QuernSocket::maybeDequeueRead() {
  if (currentRead_ || !(flags_ & flagConnected)) return;
  if (!readQueue_.empty()) {
    currentRead_ = std::move(readQueue_.front());
    readQueue_.pop_front();
    if (currentRead_->special) {
      flags_ |= flagTLSPendingRead;
      maybeStartTLS();
      return;
    }
    QuernReadPacket& read = *currentRead_;
    // The socket-wide limit joins the request's own; a read to a length beyond it can only end
    // in the limit, so it ends there before a byte is taken.
    if (read.readLength == 0) {
      read.maxLength = effectiveMaxLength(read);
      if (read.term && read.maxLength > 0 && read.maxLength < read.term->size())
        read.maxLength = read.term->size();
    } else if (maxReadLength_ > 0 && read.readLength > maxReadLength_) {
      closeWithError(QuernSocketError::readMaxedOutError());
      return;
    }
    setupReadTimerWithTimeout(read.timeout);
    doReadData();
    return;
  }
  if (flags_ & flagCloseAfterReads) {
    if (!(flags_ & flagCloseAfterWrites) || (writeQueue_.empty() && !currentWrite_))
      closeWithError(std::nullopt);
  } else if (flags_ & flagSecure) {
    // Decrypt what has come so that the next read finds it, and hear of more when there is none.
    flushSSLBuffers();
    if (preBuffer_.availableBytes() == 0) resumeReadSource();
  }
}

void QuernSocket::doReadData() {
  const bool secure = (flags_ & flagSecure) != 0;
  if (!currentRead_ || (flags_ & flagReadsPaused)) {
    if (secure) flushSSLBuffers();
    // Leave unread bytes in the descriptor and stop its events until a read wants them.
    if (socketFDBytesAvailable_ > 0) suspendReadSource();
    return;
  }
  if (preBuffer_.availableBytes() == 0) {
    refreshBytesAvailable();
    if (socketFDBytesAvailable_ + (secure ? sslBufferedBytes() : 0) == 0) {
      resumeReadSource();
      return;
    }
  }
  if (flags_ & flagTLSPendingRead) {
    // At the TLS start marker: input is for the handshake once both queues are there.
    if (flags_ & flagTLSPendingWrite)
      sslContinueHandshake();
    else
      suspendReadSource();
    return;
  }

  QuernReadPacket& read = *currentRead_;
  bool done = false;
  std::optional<QuernSocketError> error;
  std::uint64_t added = 0;

  // Drain the pre-buffer first.
  if (preBuffer_.availableBytes() > 0) {
    std::uint64_t n;
    if (read.term)
      n = read.readLengthForTermWithPreBuffer(preBuffer_, &done);
    else
      n = read.readLengthForNonTermWithHint(preBuffer_.availableBytes());
    read.ensureCapacityForAdditionalDataOfLength(n);
    std::memcpy(read.writePosition(), preBuffer_.readBuffer(), n);
    preBuffer_.didRead(n);
    read.bytesDone += n;
    added = n;
    if (read.readLength > 0) {
      done = read.bytesDone == read.readLength;
    } else if (read.term) {
      if (!done && read.maxLength > 0 && read.bytesDone >= read.maxLength)
        error = QuernSocketError::readMaxedOutError();
    } else if (read.maxLength > 0 && read.bytesDone == read.maxLength) {
      done = true;
    }
  }

  bool socketEOF = (flags_ & flagReadEOF) != 0;
  if (!done && !error && !socketEOF && added > 0) refreshBytesAvailable();
  const std::uint64_t estimated = socketFDBytesAvailable_ + (secure ? sslBufferedBytes() : 0);
  const bool hasBytesAvailable = estimated > 0;
  bool waiting = !done && !error && !socketEOF && !hasBytesAvailable;

  if (!done && !error && !socketEOF && hasBytesAvailable) {
    bool readIntoPreBuffer = false;
    std::uint64_t size;
    if (secure) {
      // Decrypted bytes may outnumber the estimate: leave room for a record beyond it.
      const std::uint64_t defaultLength = estimated > 32768 ? estimated + 16384 : 32768;
      size = read.optimalReadLengthWithDefault(defaultLength, &readIntoPreBuffer);
    } else {
      size = read.term ? read.readLengthForTermWithHint(estimated, &readIntoPreBuffer)
                       : read.readLengthForNonTermWithHint(estimated);
    }
    std::uint8_t* destination;
    if (readIntoPreBuffer) {
      preBuffer_.ensureCapacityForWrite(size);
      destination = preBuffer_.writeBuffer();
    } else {
      read.ensureCapacityForAdditionalDataOfLength(size);
      destination = read.writePosition();
    }
    std::uint64_t got = 0;
    if (secure) {
      int status = kTlsNoError;
      while (status == kTlsNoError && got < size) {
        std::size_t n = 0;
        status = sslRead(destination + got, static_cast<std::size_t>(size - got), &n);
        got += n;
      }
      if (status == kTlsWouldBlock) {
        waiting = true;
      } else if (status == kTlsClosedGraceful || status == kTlsClosedAbort) {
        socketEOF = true;
        sslErrCode_ = status;
      } else if (status != kTlsNoError) {
        error = QuernSocketError::sslError(status);
      }
    } else if (const ssize_t result = ::read(connectedFD(), destination, size); result < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        waiting = true;
      else
        error = QuernSocketError::errnoErrorWithReason(errno, "Error in read() function");
      socketFDBytesAvailable_ = 0;
    } else if (result == 0) {
      socketEOF = true;
      socketFDBytesAvailable_ = 0;
    } else {
      got = static_cast<std::uint64_t>(result);
      if (got < size)
        socketFDBytesAvailable_ = 0;  // the estimate was stale
      else
        socketFDBytesAvailable_ -= std::min(socketFDBytesAvailable_, got);
      if (socketFDBytesAvailable_ == 0) waiting = true;
    }

    if (got > 0) {
      if (read.readLength > 0) {
        read.bytesDone += got;
        added += got;
        done = read.bytesDone == read.readLength;
      } else if (read.term) {
        if (readIntoPreBuffer) {
          preBuffer_.didWrite(got);
          std::uint64_t n = read.readLengthForTermWithPreBuffer(preBuffer_, &done);
          read.ensureCapacityForAdditionalDataOfLength(n);
          std::memcpy(read.writePosition(), preBuffer_.readBuffer(), n);
          preBuffer_.didRead(n);
          read.bytesDone += n;
          added += n;
        } else {
          const std::int64_t overflow =
              read.searchForTermAfterPreBuffering(static_cast<std::int64_t>(got));
          if (overflow > 0) {
            const auto after = static_cast<std::uint64_t>(overflow);
            preBuffer_.ensureCapacityForWrite(after);
            std::memcpy(preBuffer_.writeBuffer(), read.writePosition() + (got - after), after);
            preBuffer_.didWrite(after);
            read.bytesDone += got - after;
            added += got - after;
            done = true;
          } else {
            read.bytesDone += got;
            added += got;
            done = overflow == 0;
          }
        }
        if (!done && read.maxLength > 0 && read.bytesDone >= read.maxLength)
          error = QuernSocketError::readMaxedOutError();
      } else {
        if (readIntoPreBuffer) {
          preBuffer_.didWrite(got);
          read.ensureCapacityForAdditionalDataOfLength(got);
          std::memcpy(read.writePosition(), preBuffer_.readBuffer(), got);
          preBuffer_.didRead(got);
        }
        read.bytesDone += got;
        done = true;
      }
    }
  }

  // A read of what is available is also done when the pre-buffer alone gave it bytes.
  if (!done && !read.term && read.readLength == 0 && added > 0) done = true;

  if (done) {
    completeCurrentRead();
    if (!error && (!socketEOF || preBuffer_.availableBytes() > 0)) {
      maybeDequeueRead();
      // A read completed by that nested pass may have closed the socket already.
      if (!(flags_ & flagConnected)) return;
    }
  } else if (added > 0) {
    const std::int64_t tag = read.tag;
    notify(Op::DidReadPartialData, [added, tag](QuernSocketDelegate& d, const QuernSocketPtr& s) {
      d.didReadPartialDataOfLength(s, added, tag);
    });
  }

  if (error)
    closeWithError(std::move(error));
  else if (socketEOF)
    doReadEOF();
  else if (waiting)
    resumeReadSource();
}

void QuernSocket::refreshBytesAvailable() {
  if (socketFDBytesAvailable_ > 1 || (flags_ & flagReadEOF) || socketUFD_ == -1) return;
  // On a Unix-domain socket each write lands whole in the reader's queue: bytes that arrived after
  // the read source last looked are read in this pass rather than after another round through the
  // event thread, which a steady stream would pay per read. (Over TCP the bytes trickle in by
  // segments, and reading each at once costs more than it saves.) An estimate of 1 is the read
  // source's "readable, nothing counted", as when its event was for bytes an earlier pass has
  // taken already: it is not a reason to read the next write a byte at a time.
  int waiting = 0;
  if (::ioctl(connectedFD(), FIONREAD, &waiting) == 0 && waiting > 0)
    socketFDBytesAvailable_ =
        std::max(socketFDBytesAvailable_, static_cast<std::uint64_t>(waiting));
}

void QuernSocket::doReadEOF() {
  flags_ |= flagReadEOF;
  if (flags_ & flagSecure) flushSSLBuffers();
  if (flags_ & (flagTLSPendingRead | flagTLSPendingWrite)) {
    closeWithError(QuernSocketError::sslError(kTlsClosedAbort));
    return;
  }
  if ((flags_ & flagReadStreamClosed) || preBuffer_.availableBytes() > 0) {
    // Later reads drain the pre-buffer; each of their passes comes back here.
    suspendReadSource();
    return;
  }
  if (config_ & configHalfDuplex) {
    // Only a connection that is gone both ways closes here. One that cannot take more bytes just
    // now (its peer reads slowly, or only once it has stopped sending) still owes its peer the
    // writes queued: they go on, as far as their time-outs allow.
    pollfd pfd{connectedFD(), POLLOUT, 0};
    if (::poll(&pfd, 1, 0) >= 0 && !(pfd.revents & (POLLHUP | POLLERR))) {
      flags_ |= flagReadStreamClosed;
      notify(Op::DidCloseReadStream, [](QuernSocketDelegate& d, const QuernSocketPtr& s) {
        d.socketDidCloseReadStream(s);
      });
      suspendReadSource();
      return;
    }
  }
  if (sslErrCode_ != kTlsNoError && sslErrCode_ != kTlsClosedGraceful)
    closeWithError(QuernSocketError::sslError(sslErrCode_));
  else
    closeWithError(QuernSocketError::connectionClosedError());
}

void QuernSocket::completeCurrentRead() {
  QuernReadPacket& read = *currentRead_;
  Bytes result;
  if (read.bufferOwner) {
    read.buffer->resize(read.bytesDone);
    result = std::move(*read.buffer);
  } else {
    // The caller's buffer is shared with the caller: it keeps the bytes in place, and the
    // delegate gets its own copy of this read's part.
    if (read.buffer->size() > read.originalBufferLength)
      read.buffer->resize(std::max(read.startOffset + read.bytesDone, read.originalBufferLength));
    const auto begin = read.buffer->begin() + static_cast<std::ptrdiff_t>(read.startOffset);
    result.assign(begin, begin + static_cast<std::ptrdiff_t>(read.bytesDone));
  }
  const std::int64_t tag = read.tag;
  notify(Op::DidReadData, [result = std::move(result), tag](QuernSocketDelegate& d,
                                                            const QuernSocketPtr& s) mutable {
    d.didReadData(s, std::move(result), tag);
  });
  endCurrentRead();
}

void QuernSocket::endCurrentRead() {
  disarmTimer(readTimer_);
  currentRead_.reset();
}

void QuernSocket::setupReadTimerWithTimeout(double timeout) {
  if (timeout >= 0.0) armTimer(&QuernSocket::readTimer_, timeout, &QuernSocket::doReadTimeout);
}

void QuernSocket::doReadTimeout() {
  if (!currentRead_) return;
  flags_ |= flagReadsPaused;
  DelegatePtr delegate = delegate_.lock();
  if (delegateQueue_ && delegate && delegate->implements(Op::ShouldTimeoutRead)) {
    const std::int64_t tag = currentRead_->tag;
    const double elapsed = currentRead_->timeout;
    const std::uint64_t bytesDone = currentRead_->bytesDone;
    notify(Op::ShouldTimeoutRead,
           [tag, elapsed, bytesDone](QuernSocketDelegate& d, const QuernSocketPtr& s) {
             if (!s) return;
             const double extension = d.shouldTimeoutReadWithTag(s, tag, elapsed, bytesDone);
             s->alwaysAsync([extension](QuernSocket& socket) {
               socket.doReadTimeoutWithExtension(extension);
             });
           });
  } else {
    doReadTimeoutWithExtension(0.0);
  }
}

void QuernSocket::doReadTimeoutWithExtension(double extension) {
  if (!currentRead_) return;
  if (extension > 0.0) {
    currentRead_->timeout += extension;
    armTimer(&QuernSocket::readTimer_, extension, &QuernSocket::doReadTimeout);
    flags_ &= ~static_cast<std::uint32_t>(flagReadsPaused);
    doReadData();
  } else {
    closeWithError(QuernSocketError::readTimeoutError());
  }
}

}  // namespace quern
