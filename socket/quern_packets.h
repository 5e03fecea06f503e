// The request objects that wait in a socket's read and write queues.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "socket/quern_socket_pre_buffer.h"
#include "socket/quern_tls_settings.h"

namespace quern {

using Bytes = std::vector<std::uint8_t>;
using BufferPtr = std::shared_ptr<Bytes>;

// The TLS start marker: one object, reached by both request queues, holding its own copy of the
// settings.
struct QuernSpecialPacket {
  explicit QuernSpecialPacket(TlsSettings settings) : tlsSettings(std::move(settings)) {}
  const TlsSettings tlsSettings;
};
using SpecialPacketPtr = std::shared_ptr<const QuernSpecialPacket>;

// One read: to a length (readLength > 0), up to a terminator (term set), or of what is available
// (neither). Only the last two use maxLength (0: no limit).
struct QuernReadPacket {
  // With a caller's buffer the bytes go after `offset`; without one the packet makes a buffer that
  // grows as bytes arrive, so a peer that announces a huge length costs nothing until it sends.
  QuernReadPacket(BufferPtr callerBuffer, std::uint64_t offset, std::uint64_t maximum,
                  double readTimeout, std::uint64_t length, std::optional<Bytes> terminator,
                  std::int64_t readTag);

  // Free space: the buffer's length minus startOffset minus bytesDone.
  std::uint64_t freeSpace() const { return buffer->size() - startOffset - bytesDone; }
  std::uint8_t* writePosition() { return buffer->data() + startOffset + bytesDone; }

  void ensureCapacityForAdditionalDataOfLength(std::uint64_t n);
  std::uint64_t readLengthForNonTermWithHint(std::uint64_t hint) const;
  std::uint64_t readLengthForTermWithHint(std::uint64_t hint, bool* shouldPreBuffer) const;
  // How many of the pre-buffer's bytes this read takes; `found` becomes true when they end with
  // the terminator (left alone when too few bytes exist to hold one).
  std::uint64_t readLengthForTermWithPreBuffer(const QuernSocketPreBuffer& preBuffer,
                                               bool* found) const;
  // After `n` bytes were read straight in behind bytesDone: the number of bytes that follow the
  // terminator, or -1 when none was found.
  std::int64_t searchForTermAfterPreBuffering(std::int64_t n) const;
  // The size of a TLS read: `defaultLength`, limited by what the read still needs or may take;
  // `shouldPreBuffer` becomes true when the read's buffer lacks room for it (never for a read to
  // a length, whose bytes always go straight in).
  std::uint64_t optimalReadLengthWithDefault(std::uint64_t defaultLength,
                                             bool* shouldPreBuffer) const;

  // A place in the read queue taken by the TLS start marker instead of a read.
  static std::unique_ptr<QuernReadPacket> tlsStart(SpecialPacketPtr marker);

  BufferPtr buffer;
  std::uint64_t startOffset;
  std::uint64_t bytesDone = 0;
  std::uint64_t maxLength;
  double timeout;
  std::uint64_t readLength;
  std::optional<Bytes> term;
  bool bufferOwner;
  std::uint64_t originalBufferLength;
  std::int64_t tag;
  SpecialPacketPtr special;  // set only on the TLS start marker's place
};

struct QuernWritePacket {
  QuernWritePacket(std::shared_ptr<const Bytes> bytes, double writeTimeout, std::int64_t writeTag)
      : buffer(std::move(bytes)), tag(writeTag), timeout(writeTimeout) {}

  // A place in the write queue taken by the TLS start marker instead of a write.
  static std::unique_ptr<QuernWritePacket> tlsStart(SpecialPacketPtr marker);

  std::shared_ptr<const Bytes> buffer;
  std::uint64_t bytesDone = 0;
  std::int64_t tag;
  double timeout;
  SpecialPacketPtr special;  // set only on the TLS start marker's place
};

}  // namespace quern
