// QuernSocket: read and write requests. Each is checked and built on the caller's thread, then
// queued on the socket queue in a task of its own, so requests keep the order they were made in.
// Requests that cannot make sense are dropped without a report.
//
// Two shortcuts. A read that bytes already in the pre-buffer complete is served on the caller's
// thread when the socket queue is free, holding that queue as a task of it would. A protocol that
// reads a line and then the body behind it finds both in the pre-buffer, and the hop to the socket
// queue and back, which may have to wake a pool thread, would cost the caller far more than the
// copy. Likewise a read asked for while another waits for bytes is queued behind it at once: a
// consumer that keeps a few reads asked for would otherwise wake the socket queue for each.
// Everything that touches the descriptor still goes through the queue: a send, for one, wakes the
// peer's reader, which on a busy machine costs the sender more than the hop.
#include <cmath>
#include <limits>

#include "socket/quern_socket.h"
#include "socket/quern_socket_inl.h"

namespace quern {

void QuernSocket::queueRead(std::unique_ptr<QuernReadPacket> packet) {
  if (socketQueue_->runNowIfFree([&] { return serveReadAtOnce(packet); })) return;
  alwaysAsync([packet = std::move(packet)](QuernSocket& s) mutable {
    if ((s.flags_ & flagStarted) && !(s.flags_ & flagNoNewRequests)) {
      s.readQueue_.push_back(std::move(packet));
      s.maybeDequeueRead();
    }
  });
}

void QuernSocket::readDataWithTimeout(double timeout, std::int64_t tag) {
  readDataWithTimeout(timeout, nullptr, 0, 0, tag);
}

void QuernSocket::readDataWithTimeout(double timeout, BufferPtr buffer, std::uint64_t offset,
                                      std::int64_t tag) {
  readDataWithTimeout(timeout, std::move(buffer), offset, 0, tag);
}

void QuernSocket::readDataWithTimeout(double timeout, BufferPtr buffer, std::uint64_t offset,
                                      std::uint64_t maxLength, std::int64_t tag) {
  if (offset > (buffer ? buffer->size() : 0)) return;
  queueRead(std::make_unique<QuernReadPacket>(std::move(buffer), offset, maxLength, timeout, 0,
                                              std::nullopt, tag));
}

void QuernSocket::readDataToLength(std::uint64_t length, double timeout, std::int64_t tag) {
  readDataToLength(length, timeout, nullptr, 0, tag);
}

void QuernSocket::readDataToLength(std::uint64_t length, double timeout, BufferPtr buffer,
                                   std::uint64_t offset, std::int64_t tag) {
  if (length == 0) return;
  if (offset > (buffer ? buffer->size() : 0)) return;
  queueRead(std::make_unique<QuernReadPacket>(std::move(buffer), offset, 0, timeout, length,
                                              std::nullopt, tag));
}

void QuernSocket::readDataToData(Bytes term, double timeout, std::int64_t tag) {
  readDataToData(std::move(term), timeout, nullptr, 0, 0, tag);
}

void QuernSocket::readDataToData(Bytes term, double timeout, BufferPtr buffer, std::uint64_t offset,
                                 std::int64_t tag) {
  readDataToData(std::move(term), timeout, std::move(buffer), offset, 0, tag);
}

void QuernSocket::readDataToData(Bytes term, double timeout, std::uint64_t maxLength,
                                 std::int64_t tag) {
  readDataToData(std::move(term), timeout, nullptr, 0, maxLength, tag);
}

void QuernSocket::readDataToData(Bytes term, double timeout, BufferPtr buffer, std::uint64_t offset,
                                 std::uint64_t maxLength, std::int64_t tag) {
  if (term.empty()) return;
  if (offset > (buffer ? buffer->size() : 0)) return;
  if (maxLength > 0 && maxLength < term.size()) return;
  queueRead(std::make_unique<QuernReadPacket>(std::move(buffer), offset, maxLength, timeout, 0,
                                              std::move(term), tag));
}

void QuernSocket::writeData(Bytes data, double timeout, std::int64_t tag) {
  if (data.empty()) return;
  writeData(std::make_shared<const Bytes>(std::move(data)), timeout, tag);
}

void QuernSocket::writeData(std::shared_ptr<const Bytes> data, double timeout, std::int64_t tag) {
  if (!data || data->empty()) return;
  auto packet = std::make_unique<QuernWritePacket>(std::move(data), timeout, tag);
  alwaysAsync([packet = std::move(packet)](QuernSocket& s) mutable {
    if ((s.flags_ & flagStarted) && !(s.flags_ & flagNoNewRequests)) {
      s.writeQueue_.push_back(std::move(packet));
      s.maybeDequeueWrite();
    }
  });
}

float QuernSocket::progressOfReadReturningTag(std::int64_t* tag, std::uint64_t* done,
                                              std::uint64_t* total) const {
  return onSocketQueueSync([&] {
    // The TLS start marker is no read to report on.
    const QuernReadPacket* read =
        currentRead_ && !currentRead_->special ? currentRead_.get() : nullptr;
    if (tag) *tag = read ? read->tag : 0;
    if (done) *done = read ? read->bytesDone : 0;
    if (total) *total = read ? read->readLength : 0;
    if (!read) return std::numeric_limits<float>::quiet_NaN();
    if (read->readLength == 0) return 1.0f;
    return static_cast<float>(static_cast<double>(read->bytesDone) /
                              static_cast<double>(read->readLength));
  });
}

float QuernSocket::progressOfWriteReturningTag(std::int64_t* tag, std::uint64_t* done,
                                               std::uint64_t* total) const {
  return onSocketQueueSync([&] {
    const QuernWritePacket* write =
        currentWrite_ && !currentWrite_->special ? currentWrite_.get() : nullptr;
    if (tag) *tag = write ? write->tag : 0;
    if (done) *done = write ? write->bytesDone : 0;
    if (total) *total = write ? write->buffer->size() : 0;
    if (!write) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(static_cast<double>(write->bytesDone) /
                              static_cast<double>(write->buffer->size()));
  });
}

}  // namespace quern
