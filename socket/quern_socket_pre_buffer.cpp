/*
 * Rewinds the pre-buffer once it is drained and grows it ahead of writes.
 */
#include "socket/quern_socket_pre_buffer.h"

namespace quern {

void QuernSocketPreBuffer::didRead(std::size_t n) {
  read_ += n;
  if (read_ == write_) reset();
}

void QuernSocketPreBuffer::ensureCapacityForWrite(std::size_t n) {
  // Growing may move the block, so call writeBuffer() afterwards; with 10 bytes free and 30
  // wanted, it adds 20.
  if (availableSpace() < n) block_.resize(block_.size() + (n - availableSpace()));
}

}  // namespace quern
