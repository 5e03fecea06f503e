#include "server/line_buffer.h"

#include <cstring>

namespace qp::server {

void LineBuffer::dropTaken() {
  while (!chunks_.empty() && start_ == chunks_.front().size()) {
    held_ -= chunks_.front().capacity();
    chunks_.pop_front();
    start_ = 0;
  }
  // A long line's copy goes back once it is handled, not when the next long line comes.
  if (line_.capacity() > 4096) std::vector<char>().swap(line_);
}

bool LineBuffer::append(Chunk chunk) {
  dropTaken();
  if (chunk.empty()) return true;
  // Called once every whole line is taken: the bytes held end no line, and the line they begin
  // ends, if at all, at the first LF of the chunk.
  const std::size_t unfinished = scanned_ + unscanned_;
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(chunk.data(), '\n', chunk.size()));
  const std::size_t length =
      unfinished + (end ? static_cast<std::size_t>(end - chunk.data()) + 1 : chunk.size());
  unscanned_ += chunk.size();
  held_ += chunk.capacity();
  chunks_.push_back(std::move(chunk));
  return end ? length <= maxLine_ : length < maxLine_;
}

std::optional<std::string_view> LineBuffer::takeLine() {
  dropTaken();
  if (unscanned_ == 0) return std::nullopt;
  // Where the scan stops: the chunk and the offset in it.
  std::size_t index = 0, offset = start_, skip = scanned_;
  while (skip >= chunks_[index].size() - offset) {
    skip -= chunks_[index].size() - offset;
    ++index;
    offset = 0;
  }
  offset += skip;
  for (; index < chunks_.size(); ++index, offset = 0) {
    const Chunk& chunk = chunks_[index];
    const void* found = std::memchr(chunk.data() + offset, '\n', chunk.size() - offset);
    if (!found) {
      scanned_ += chunk.size() - offset;
      unscanned_ -= chunk.size() - offset;
      continue;
    }
    const std::size_t end =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - chunk.data()) + 1;
    const std::size_t length = scanned_ + (end - offset);
    unscanned_ -= end - offset;
    scanned_ = 0;
    const auto* first = reinterpret_cast<const char*>(chunks_.front().data()) + start_;
    if (index == 0) {
      start_ = end;
      return std::string_view(first, length);
    }
    const auto append = [&](const Chunk& from, std::size_t begin, std::size_t stop) {
      line_.insert(line_.end(), from.begin() + static_cast<std::ptrdiff_t>(begin),
                   from.begin() + static_cast<std::ptrdiff_t>(stop));
    };
    line_.clear();
    line_.reserve(length);
    append(chunks_.front(), start_, chunks_.front().size());
    for (std::size_t i = 1; i < index; ++i) append(chunks_[i], 0, chunks_[i].size());
    append(chunk, 0, end);
    // Every chunk before this one is taken whole.
    for (std::size_t i = 0; i < index; ++i) {
      held_ -= chunks_.front().capacity();
      chunks_.pop_front();
    }
    start_ = end;
    return std::string_view(line_.data(), line_.size());
  }
  return std::nullopt;
}

}  // namespace qp::server
