// The terminator search, which looks across the bytes a read holds and the bytes waiting in the
// pre-buffer, against a plain search over the two joined.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "socket/quern_packets.h"
#include "socket/quern_socket_pre_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t termLength = 1 + data[0] % 4;
  const std::size_t heldLength = data[1] % 16;
  const std::uint64_t maxLength = data[2] % 3 == 0 ? 0 : data[2] % 40;
  data += 3;
  size -= 3;
  if (size < termLength + heldLength) return 0;
  const quern::Bytes term(data, data + termLength);
  const quern::Bytes held(data + termLength, data + termLength + heldLength);
  const quern::Bytes pre(data + termLength + heldLength, data + size);
  if (pre.empty()) return 0;
  // A read that already holds its terminator would have completed; so would one at its maximum.
  if (std::search(held.begin(), held.end(), term.begin(), term.end()) != held.end()) return 0;
  if (maxLength > 0 && (maxLength < termLength || held.size() >= maxLength)) return 0;

  quern::QuernReadPacket read(nullptr, 0, maxLength, -1, 0, term, 0);
  read.ensureCapacityForAdditionalDataOfLength(held.size());
  std::copy(held.begin(), held.end(), read.writePosition());
  read.bytesDone = held.size();
  quern::QuernSocketPreBuffer preBuffer(4096);
  preBuffer.ensureCapacityForWrite(pre.size());
  std::copy(pre.begin(), pre.end(), preBuffer.writeBuffer());
  preBuffer.didWrite(pre.size());

  bool found = false;
  const std::uint64_t taken = read.readLengthForTermWithPreBuffer(preBuffer, &found);

  // Expected: search the joined bytes, never past the maximum, for a terminator ending in `pre`.
  quern::Bytes joined = held;
  std::size_t searchable = pre.size();
  if (maxLength > 0) searchable = std::min<std::size_t>(searchable, maxLength - held.size());
  joined.insert(joined.end(), pre.begin(), pre.begin() + static_cast<std::ptrdiff_t>(searchable));
  std::uint64_t expectedTaken = held.size() + pre.size() < termLength ? pre.size() : searchable;
  bool expectedFound = false;
  if (held.size() + pre.size() >= termLength) {
    auto at = std::search(joined.begin(), joined.end(), term.begin(), term.end());
    if (at != joined.end()) {
      expectedFound = true;
      expectedTaken = static_cast<std::uint64_t>(at - joined.begin()) + termLength - held.size();
    }
  }
  if (taken != expectedTaken || found != expectedFound) std::abort();
  return 0;
}
