// The terminator search and the pre-buffer: where one read ends and the next begins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "socket/quern_packets.h"
#include "socket/quern_socket_pre_buffer.h"

namespace quern {
namespace {

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Builds a read up to term that already holds some bytes. Room must exist before the copy, and
// bytesDone is set by hand because a raw copy can't update the packet's count.
QuernReadPacket termRead(std::string_view held, std::string_view term, std::uint64_t maxLength) {
  QuernReadPacket read(nullptr, 0, maxLength, -1, 0, bytes(term), 0);
  read.ensureCapacityForAdditionalDataOfLength(held.size());
  std::copy(held.begin(), held.end(), read.writePosition());
  read.bytesDone = held.size();
  return read;
}

QuernSocketPreBuffer preBufferHolding(std::string_view content) {
  QuernSocketPreBuffer pre(4096);
  pre.ensureCapacityForWrite(content.size());
  std::copy(content.begin(), content.end(), pre.writeBuffer());
  // The copy bypasses the pre-buffer's bookkeeping, so the bytes count as available after this
  // call.
  pre.didWrite(content.size());
  return pre;
}

struct TermCase {
  const char* name;
  std::string held;
  std::string preBuffered;
  std::string term;
  std::uint64_t maxLength;
  // Counts bytes to take from the pre-buffer, leaving out those the read already holds.
  std::uint64_t expectedTake;
  bool expectedFound;
};

TEST(TerminatorSearch, TakesUpToTheTerminatorAcrossHeldAndPreBufferedBytes) {
  // With "data\r" held and "\n\rrest" waiting, the three-byte terminator ends after 2 waiting
  // bytes. With 3 bytes held and a limit of 4, just 1 more may be taken, so the newline further on
  // stays unfound.
  const TermCase cases[] = {
      {"terminator split between read and pre-buffer", "abc\r", "\nxyz", "\r\n", 0, 1, true},
      {"only the terminator completes the read", "ab\r", "\n\r\n", "\r\n", 0, 1, true},
      {"too few bytes for any terminator", "", "x", "\r\n", 0, 1, false},
      {"terminator wholly in the pre-buffer", "", "one\ntwo\n", "\n", 0, 4, true},
      {"no terminator: everything is taken", "ab", "cdef", "\n", 0, 4, false},
      {"maximum length limits the search", "abc", "de\n", "\n", 4, 1, false},
      {"terminator exactly at the maximum", "abc", "\nzz", "\n", 4, 1, true},
      {"three-byte terminator, two bytes held", "data\r\n", "\rrest", "\r\n\r", 0, 1, true},
      {"three-byte terminator, one byte held", "data\r", "\n\rrest", "\r\n\r", 0, 2, true},
      {"false start in the tail", "a\r", "x\r\n", "\r\n", 0, 3, true},
  };
  for (const TermCase& c : cases) {
    SCOPED_TRACE(c.name);
    QuernReadPacket read = termRead(c.held, c.term, c.maxLength);
    QuernSocketPreBuffer pre = preBufferHolding(c.preBuffered);
    bool found = false;
    EXPECT_EQ(read.readLengthForTermWithPreBuffer(pre, &found), c.expectedTake);
    EXPECT_EQ(found, c.expectedFound);
  }
}

// The expected value is the number of new bytes left over after the terminator, with -1 for no
// terminator. For "abc\r" followed by "\nxy" the terminator ends one byte into the arrival,
// leaving 2.
TEST(TerminatorSearch, AfterADirectReadCountsTheBytesBeyondTheTerminator) {
  struct Case {
    std::string held, arrived, term;
    std::int64_t expected;
  } cases[] = {
      {"", "line\nmore", "\n", 4},  {"", "line\n", "\n", 0},
      {"abc\r", "\nxy", "\r\n", 2},  // straddles the old and the new bytes
      {"abc", "def", "\n", -1},     {"ab\r\n", "\r\n", "\r\n\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.held + "|" + c.arrived);
    QuernReadPacket read = termRead(c.held, c.term, 0);
    read.ensureCapacityForAdditionalDataOfLength(c.arrived.size());
    // Stands in for a read straight from the descriptor. bytesDone keeps its old value, since the
    // search is told separately how many bytes arrived.
    std::copy(c.arrived.begin(), c.arrived.end(), read.writePosition());
    EXPECT_EQ(read.searchForTermAfterPreBuffering(static_cast<std::int64_t>(c.arrived.size())),
              c.expected);
  }
}

TEST(ReadPacket, OwnBufferGrowsOnlyAsBytesArrive) {
  // A read to a huge announced length must not claim that memory before the bytes exist.
  QuernReadPacket read(nullptr, 0, 0, -1, std::uint64_t{1} << 40, std::nullopt, 7);
  EXPECT_EQ(read.buffer->size(), 0u);
  // The hint is far below the 2^40 bytes wanted, so it decides the length.
  EXPECT_EQ(read.readLengthForNonTermWithHint(100), 100u);
  read.ensureCapacityForAdditionalDataOfLength(100);
  EXPECT_EQ(read.buffer->size(), 100u);
}

// Room grows by doubling, but never past what the read may take, whatever the pieces its bytes
// come in (it grew to twice the length, less a piece).
TEST(ReadPacket, OwnBufferNeverHoldsRoomBeyondWhatTheReadMayTake) {
  // In the first case doubling 5001 would give 10002, two more than the read can take; in the
  // third, doubling 4097 gives 8194 against a limit of 8192.
  struct Case {
    const char* name;
    std::uint64_t readLength, maxLength;
    std::vector<std::uint64_t> pieces;
  } cases[] = {
      {"to a length, past half of it first", 10000, 0, {5001, 4999}},
      {"to a length, a byte at a time at the end", 10000, 0, {9000, 999, 1}},
      {"up to a terminator, with a limit", 0, 8192, {4097, 100, 3995}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuernReadPacket read(nullptr, 0, c.maxLength, -1, c.readLength,
                         c.readLength ? std::nullopt : std::optional(bytes("\r\n")), 0);
    for (std::uint64_t piece : c.pieces) {
      read.ensureCapacityForAdditionalDataOfLength(piece);
      read.bytesDone += piece;
    }
    // Exactly one of the two is nonzero in each case, so the sum is the read's upper bound, which
    // the pieces also add up to.
    EXPECT_EQ(read.buffer->size(), c.readLength + c.maxLength);
    EXPECT_EQ(read.buffer->capacity(), c.readLength + c.maxLength);
  }
  // Without a limit it still doubles, so that a stream of small pieces is not copied each time.
  QuernReadPacket unlimited(nullptr, 0, 0, -1, 0, std::nullopt, 0);
  unlimited.ensureCapacityForAdditionalDataOfLength(5001);
  unlimited.bytesDone = 5001;
  // One more byte needs room for 5002, but doubling must give at least 10002.
  unlimited.ensureCapacityForAdditionalDataOfLength(1);
  EXPECT_GE(unlimited.buffer->capacity(), 10002u);
}

TEST(ReadPacket, CallerBufferKeepsItsBytesBeforeTheOffset) {
  auto buffer = std::make_shared<Bytes>(bytes("0123456789"));
  // The offset equals the buffer's size, so there is no room at first. Asking for 5 bytes must
  // extend the caller's own vector to 15 and leave the first ten alone.
  QuernReadPacket read(buffer, 10, 0, -1, 5, std::nullopt, 0);
  EXPECT_EQ(read.originalBufferLength, 10u);
  EXPECT_EQ(read.freeSpace(), 0u);
  read.ensureCapacityForAdditionalDataOfLength(5);
  EXPECT_EQ(buffer->size(), 15u);
  EXPECT_EQ(std::string(buffer->begin(), buffer->begin() + 10), "0123456789");
}

TEST(PreBuffer, GrowsByTheShortfallAndRewindsWhenEmptied) {
  QuernSocketPreBuffer pre(4096);
  // Just the positions matter here, so bytes are counted as written without being filled in.
  pre.didWrite(4096);
  pre.didRead(3996);  // 100 unread bytes, write position at the end of the block
  EXPECT_EQ(pre.availableBytes(), 100u);
  EXPECT_EQ(pre.availableSpace(), 0u);
  pre.ensureCapacityForWrite(200);
  // No space is free at the end, so the shortfall is the full 200: 4096 + 200 = 4296. The 3996
  // bytes already read aren't reused while 100 are unread.
  EXPECT_EQ(pre.capacity(), 4296u);
  pre.didWrite(200);
  pre.didRead(300);
  EXPECT_EQ(pre.availableBytes(), 0u);
  EXPECT_EQ(pre.availableSpace(), 4296u);  // both positions back at the start
}

}  // namespace
}  // namespace quern
