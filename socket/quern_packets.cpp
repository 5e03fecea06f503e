/*
 * Holds the buffer of one read and works out how many bytes it may take next, be it a fixed
 * length, up to a terminator or whatever comes. The length methods only calculate: the caller
 * makes room, stores the bytes and advances bytesDone, from which the next calculation starts. A
 * terminator is sought either while the bytes still wait in the pre-buffer or after they were
 * stored here. The tlsStart packets carry a marker and no data.
 */
#include "socket/quern_packets.h"

#include <algorithm>
#include <cstring>

namespace quern {

QuernReadPacket::QuernReadPacket(BufferPtr callerBuffer, std::uint64_t offset,
                                 std::uint64_t maximum, double readTimeout, std::uint64_t length,
                                 std::optional<Bytes> terminator, std::int64_t readTag)
    : maxLength(maximum),
      timeout(readTimeout),
      readLength(length),
      term(std::move(terminator)),
      tag(readTag) {
  // A caller's buffer is filled in place from offset on. Its size is noted now, because making
  // room may enlarge it later.
  if (callerBuffer) {
    buffer = std::move(callerBuffer);
    startOffset = offset;
    bufferOwner = false;
    originalBufferLength = buffer->size();
  } else {
    buffer = std::make_shared<Bytes>();
    startOffset = 0;
    bufferOwner = true;
    originalBufferLength = 0;
  }
}

void QuernReadPacket::ensureCapacityForAdditionalDataOfLength(std::uint64_t n) {
  const std::uint64_t space = freeSpace();
  if (space >= n) return;
  const std::uint64_t size = buffer->size() + (n - space);
  // Room grows by doubling, so that bytes arriving a few at a time are not copied over and over,
  // but never past what the read may take: a read of a length, or up to a limit, holds no more
  // than that however its bytes come.
  const std::uint64_t most = readLength > 0 ? readLength : maxLength;
  // With capacity 64, 70 bytes needed, offset 0 and a limit of 100, doubling gives 128, which is
  // cut to 100.
  if (most > 0 && size > buffer->capacity())
    buffer->reserve(std::min(std::max(size, 2 * buffer->capacity()), startOffset + most));
  buffer->resize(size);
}

// A fixed length takes precedence over a maximum. bytesDone must not exceed either limit, as the
// unsigned subtraction would wrap.
std::uint64_t QuernReadPacket::readLengthForNonTermWithHint(std::uint64_t hint) const {
  if (readLength > 0) return std::min(hint, readLength - bytesDone);
  if (maxLength > 0) return std::min(hint, maxLength - bytesDone);
  return hint;
}

std::uint64_t QuernReadPacket::readLengthForTermWithHint(std::uint64_t hint,
                                                         bool* shouldPreBuffer) const {
  std::uint64_t result = maxLength > 0 ? std::min(hint, maxLength - bytesDone) : hint;
  if (shouldPreBuffer) *shouldPreBuffer = freeSpace() < result;
  return result;
}

// Returns how many bytes to take from the pre-buffer, terminator included. Holding "ab\r" with
// "\ncd" waiting and "\r\n" as terminator, it returns 1.
std::uint64_t QuernReadPacket::readLengthForTermWithPreBuffer(const QuernSocketPreBuffer& preBuffer,
                                                              bool* found) const {
  const std::uint64_t termLength = term->size();
  const std::uint64_t available = preBuffer.availableBytes();
  // Too few bytes for a terminator, so all are taken. found is left untouched here, so the caller
  // sets it to false first.
  if (bytesDone + available < termLength) return available;

  const std::uint64_t searchable =
      maxLength > 0 ? std::min(available, maxLength - bytesDone) : available;
  // A terminator wholly among the held bytes would have ended the read already, so only the last
  // termLength - 1 can begin one. The terminator must not be empty, or this would wrap.
  const std::uint64_t tail = std::min<std::uint64_t>(bytesDone, termLength - 1);
  const std::uint8_t* own = buffer->data() + startOffset + bytesDone - tail;
  const std::uint8_t* pre = preBuffer.readBuffer();
  const std::uint8_t* t = term->data();

  // Candidates starting in the read's own tail: the tail bytes from i on, then pre-buffer bytes.
  for (std::uint64_t i = 0; i < tail; ++i) {
    std::uint64_t fromTail = tail - i;
    std::uint64_t fromPre = termLength - fromTail;
    if (fromPre > searchable) continue;
    if (std::memcmp(own + i, t, fromTail) == 0 && std::memcmp(pre, t + fromTail, fromPre) == 0) {
      if (found) *found = true;
      return fromPre;
    }
  }
  // Candidates lying wholly in the pre-buffer.
  for (std::uint64_t j = 0; j + termLength <= searchable; ++j) {
    if (std::memcmp(pre + j, t, termLength) == 0) {
      if (found) *found = true;
      return j + termLength;
    }
  }
  if (found) *found = false;
  // Taking everything loses no half terminator: its start is in the tail at the next search.
  return searchable;
}

// Called before bytesDone counts the n new bytes. Returns how many bytes follow the terminator, 0
// if it comes last, or -1 if there is none.
std::int64_t QuernReadPacket::searchForTermAfterPreBuffering(std::int64_t n) const {
  const std::int64_t termLength = static_cast<std::int64_t>(term->size());
  const std::int64_t done = static_cast<std::int64_t>(bytesDone);
  const std::int64_t total = done + n;
  const std::uint8_t* data = buffer->data() + startOffset;
  // Starts early enough to catch a terminator split between old and new bytes: with 5 done and a
  // length of 2, at index 4.
  for (std::int64_t i = done >= termLength ? done - termLength + 1 : 0; i + termLength <= total;
       ++i) {
    if (std::memcmp(data + i, term->data(), static_cast<std::size_t>(termLength)) == 0)
      return total - (i + termLength);
  }
  return -1;
}

std::uint64_t QuernReadPacket::optimalReadLengthWithDefault(std::uint64_t defaultLength,
                                                            bool* shouldPreBuffer) const {
  if (readLength > 0) {
    // A read of a fixed length never asks for more than it keeps, so there is no surplus to
    // pre-buffer.
    if (shouldPreBuffer) *shouldPreBuffer = false;
    return std::min(defaultLength, readLength - bytesDone);
  }
  const std::uint64_t result =
      maxLength > 0 ? std::min(defaultLength, maxLength - bytesDone) : defaultLength;
  if (shouldPreBuffer) *shouldPreBuffer = freeSpace() < result;
  return result;
}

std::unique_ptr<QuernReadPacket> QuernReadPacket::tlsStart(SpecialPacketPtr marker) {
  auto place = std::make_unique<QuernReadPacket>(nullptr, 0, 0, -1.0, 0, std::nullopt, 0);
  place->special = std::move(marker);
  return place;
}

std::unique_ptr<QuernWritePacket> QuernWritePacket::tlsStart(SpecialPacketPtr marker) {
  // The data is an empty buffer, not a null pointer; special is what sets this packet apart from
  // an ordinary empty write.
  auto place = std::make_unique<QuernWritePacket>(std::make_shared<const Bytes>(), -1.0, 0);
  place->special = std::move(marker);
  return place;
}

}  // namespace quern
