// The bytes a socket has read ahead of its current read. Linear, not circular: free space is only
// what lies after the write position, and both positions go back to the start of the block when
// the last unread byte is consumed (or on reset), which keeps every read one contiguous run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quern {

class QuernSocketPreBuffer {
 public:
  explicit QuernSocketPreBuffer(std::size_t capacity) : block_(capacity) {}

  std::size_t availableBytes() const { return write_ - read_; }
  const std::uint8_t* readBuffer() const { return block_.data() + read_; }
  void didRead(std::size_t n);

  std::size_t availableSpace() const { return block_.size() - write_; }
  std::uint8_t* writeBuffer() { return block_.data() + write_; }
  void didWrite(std::size_t n) { write_ += n; }

  // Grows the block by exactly what is missing for `n` more bytes after the write position.
  void ensureCapacityForWrite(std::size_t n);
  void reset() { read_ = write_ = 0; }

  std::size_t capacity() const { return block_.size(); }

 private:
  std::vector<std::uint8_t> block_;
  std::size_t read_ = 0;
  std::size_t write_ = 0;
};

}  // namespace quern
