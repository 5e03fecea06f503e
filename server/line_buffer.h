// The bytes a connection has sent that the server has not handled yet, cut into lines at LF. The
// server reads a connection in chunks of a bounded size and keeps them here as they came, so that
// it knows, and bounds, what every unfinished line costs: a long line is held as many chunks of
// the same few sizes, which the allocator hands from one session to the next, rather than as one
// buffer grown by copies, whose cast-off sizes it keeps. A line is copied whole only once it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

namespace qp::server {

class LineBuffer {
 public:
  using Chunk = std::vector<std::uint8_t>;

  // `maxLine`: the longest line, LF included, it takes.
  explicit LineBuffer(std::size_t maxLine) : maxLine_(maxLine) {}

  // Adds a chunk read (shorter than the longest line), once takeLine() has given nothing; false
  // when the line it ends is longer than the longest allowed, or the unfinished line too long to
  // end within it (the buffer is then of no further use).
  bool append(Chunk chunk);

  // The next whole line, LF included, taken out; nothing while the next line is unfinished. The
  // view holds until the next call.
  std::optional<std::string_view> takeLine();

  // The memory the buffer holds, in bytes.
  std::size_t held() const { return held_ + line_.capacity(); }

 private:
  // Drops the chunks whose bytes are all taken.
  void dropTaken();

  const std::size_t maxLine_;
  std::deque<Chunk> chunks_;
  std::size_t start_ = 0;      // the first byte of chunks_.front() not taken
  std::size_t scanned_ = 0;    // bytes from start_ on known to hold no LF
  std::size_t unscanned_ = 0;  // bytes after those
  std::size_t held_ = 0;       // the chunks' capacities
  std::vector<char> line_;     // the last line taken, when it spanned chunks
};

}  // namespace qp::server
