// Reading over real loopback connections of every family: reads to a length, up to a terminator
// and of what is available; limits, time-outs and end of stream.
#include <cmath>
#include <random>
#include <thread>

#include "socket/tests/socket_test_support.h"

namespace quern::testing {
namespace {

// The tests queue reads on the accepted end, sock(), send raw bytes from its plain far end,
// peer(), and check the events that the delegate recorded. A read carries a time-out in seconds
// and a tag, and the tag comes back in the event, which ties an outcome to its request. Taking an
// event with next() removes it from the record, so a later count() tells what is left over. Tests
// that need several connections or another kind of delegate accept pairs of their own. The whole
// set runs once for each of three address families.
class ReadTest : public AcceptedFamilyTest {};

// Several terminated lines go out in one send, so the read for the first line meets the bytes of
// the later ones as well and has to leave them for its successors.
TEST_P(ReadTest, ReadsToTerminatorsKeepTheBytesThatFollowForTheNextRead) {
  struct Case {
    Bytes term;
    std::string sent;
    std::vector<std::string> lines;
  } cases[] = {
      {QuernSocket::CRLFData(), "one\r\ntwo\r\nthr", {"one\r\n", "two\r\n"}},
      {QuernSocket::LFData(), "alpha\nbeta\n", {"alpha\n", "beta\n"}},
      {QuernSocket::ZeroData(),
       std::string("a\0b\0", 4),
       {std::string("a\0", 2), std::string("b\0", 2)}},
      {bytes("--END--"), "x--END--y-END--END--", {"x--END--", "y-END--END--"}},
  };
  // The tag keeps rising across the cases, so an event left over from an earlier case fails the
  // tag check instead of passing for the current one.
  std::int64_t tag = 0;
  for (const Case& c : cases) {
    rawSend(peer(), c.sent);
    // In the last case the second line is "y-END--END--": the "-END--" after the y lacks one dash,
    // so the terminator matches only from offset 5, on dashes that the false start also used.
    for (const std::string& line : c.lines) {
      sock()->readDataToData(c.term, 5, ++tag);
      Event e = events().next(Event::Read, sock());
      EXPECT_EQ(text(e.data), line);
      EXPECT_EQ(e.tag, tag);
    }
    // Drain what is left over before the next case.
    if (c.sent == "one\r\ntwo\r\nthr") {
      // The bytes "thr" have no terminator yet. Completed here they make a line of five bytes;
      // left alone they would turn the next case's first line into "thralpha\n".
      rawSend(peer(), "\r\n");
      sock()->readDataToData(c.term, 5, ++tag);
      EXPECT_EQ(text(events().next(Event::Read, sock()).data), "thr\r\n");
    }
  }
}

// The terminator ends at byte 8 of the stream, after bursts of 5, 2 and 5 bytes, so the search has
// to look back across what earlier bursts brought in.
TEST_P(ReadTest, TerminatorSplitAcrossBurstsIsFoundWithPartialReports) {
  sock()->readDataToData(bytes("\r\n\r\n"), 5, 1);
  rawSend(peer(), "head\r");
  // Waiting for this report before the next send keeps the two bursts apart. The length counts the
  // bytes new since the report before, not the running total.
  EXPECT_EQ(events().next(Event::ReadPartial, sock()).length, 5u);
  rawSend(peer(), "\n\r");  // the terminator's first three bytes now straddle two bursts
  // A burst may be reported in pieces, when the read meets it just as it lands.
  std::uint64_t reported = 0;
  // The initial 1 only lets the loop start, since the first addition happens after a real report
  // has replaced it. A report of 0 ends the loop instead of waiting again.
  for (std::uint64_t piece = 1; piece > 0 && reported < 2; reported += piece)
    piece = events().next(Event::ReadPartial, sock()).length;  // 0: none came, already failed
  EXPECT_EQ(reported, 2u);
  rawSend(peer(), "\nrest");
  EXPECT_EQ(text(events().next(Event::Read, sock()).data), "head\r\n\r\n");
  // The last burst held one byte of the terminator and four beyond it; a read of exactly four
  // shows that none was lost or delivered twice.
  sock()->readDataToLength(4, 5, 2);
  EXPECT_EQ(text(events().next(Event::Read, sock()).data), "rest");
}

// Four of ten bytes give a progress report, the next six complete the read, and the five after
// them stay for the following read.
TEST_P(ReadTest, ReadToLengthReportsProgressThenCompletes) {
  sock()->readDataToLength(10, 5, 9);
  rawSend(peer(), "0123");
  Event partial = events().next(Event::ReadPartial, sock());
  EXPECT_EQ(partial.length, 4u);
  EXPECT_EQ(partial.tag, 9);
  rawSend(peer(), "456789extra");
  Event done = events().next(Event::Read, sock());
  EXPECT_EQ(text(done.data), "0123456789");
  sock()->readDataWithTimeout(5, 10);
  EXPECT_EQ(text(events().next(Event::Read, sock()).data), "extra");
}

TEST_P(ReadTest, LargeReadToLengthArrivesWhole) {
  // The odd 17 bytes keep the length from being a multiple of a power-of-two buffer, so the last
  // piece is a short one.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The values repeat every 251 bytes, a prime, so a block lost, doubled or swapped at a
  // power-of-two boundary does not match what should be there.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  sock()->readDataToLength(big.size(), 20, 1);
  // A send of this size can block until the other end reads, so it runs beside the wait for the
  // event. The join comes before big goes out of scope.
  std::thread sender([&] { rawSend(peer(), big); });
  Event e = events().next(Event::Read, sock(), 20s);
  sender.join();
  // A plain truth check keeps a failure from printing three megabytes twice.
  EXPECT_TRUE(text(e.data) == big);
}

// The stream is known in advance, so the bytes received so far give the position from which the
// result of the next read can be worked out.
TEST_P(ReadTest, MixedReadsOverRandomBurstsSeeTheStreamOnceAndInOrder) {
  // A fixed seed gives the same stream on each run.
  std::mt19937 random(20261217);
  std::string stream;
  // Two picks in ten append a CRLF and the rest one random byte, which may be a lone CR or LF. The
  // length ends at 200000, or 200001 when a CRLF crosses the mark.
  while (stream.size() < 200000) {
    const int pick = static_cast<int>(random() % 10);
    stream += pick < 2 ? std::string("\r\n") : std::string(1, static_cast<char>(random() % 256));
  }
  std::thread sender([&] {
    // The sender has its own generator because the main thread goes on drawing from the other one
    // at the same time, and a generator may not be shared without a lock.
    std::mt19937 timing(7);
    for (std::size_t at = 0; at < stream.size();) {
      // Bursts run from 1 to 3000 bytes, the last cut to what remains, so their edges fall at
      // random inside lines, terminators and fixed-length reads.
      const std::size_t n = std::min<std::size_t>(1 + timing() % 3000, stream.size() - at);
      rawSend(peer(), std::string_view(stream).substr(at, n));
      at += n;
      if (timing() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(timing() % 500));
    }
  });
  std::string received;
  std::int64_t tag = 0;
  while (received.size() < stream.size()) {
    const std::string_view rest = std::string_view(stream).substr(received.size());
    const int kind = static_cast<int>(random() % 3);
    std::string expected;
    // A terminator is asked for only while one still lies ahead; past the last CRLF such a read
    // could not complete. This kind then falls through to the read of what is available.
    if (kind == 0 && rest.find("\r\n") != std::string_view::npos) {
      sock()->readDataToData(QuernSocket::CRLFData(), 10, ++tag);
      expected = rest.substr(0, rest.find("\r\n") + 2);
    } else if (kind == 1) {
      // The length is capped at what remains, since a longer read would wait for bytes that are
      // not coming.
      const std::size_t n = std::min<std::size_t>(1 + random() % 5000, rest.size());
      sock()->readDataToLength(n, 10, ++tag);
      expected = rest.substr(0, n);
    } else {
      // How much this read returns depends on timing, so expected stays empty and the result is
      // checked below as a non-empty prefix of the rest.
      sock()->readDataWithTimeout(10, ++tag);
    }
    Event e = events().next(Event::Read, sock());
    ASSERT_EQ(e.tag, tag);
    const std::string got = text(e.data);
    if (!expected.empty()) {
      ASSERT_EQ(got, expected);
    } else {
      ASSERT_FALSE(got.empty());
      ASSERT_EQ(got, rest.substr(0, got.size()));
    }
    received += got;
  }
  sender.join();
  EXPECT_TRUE(received == stream);
}

TEST_P(ReadTest, ReadIntoCallerBufferAppendsAfterTheOffset) {
  auto buffer = std::make_shared<Bytes>(bytes("prefix"));
  // The 6 is the length of "prefix", so the new bytes go right behind it. The event carries just
  // the bytes read, while the caller's buffer holds both parts.
  sock()->readDataToData(QuernSocket::LFData(), 5, buffer, 6, 1);
  rawSend(peer(), "line\n");
  EXPECT_EQ(text(events().next(Event::Read, sock()).data), "line\n");
  EXPECT_EQ(text(*buffer), "prefixline\n");
}

TEST_P(ReadTest, ReadOfWhatIsAvailableHonoursItsMaximum) {
  rawSend(peer(), "abcdefgh");
  // The pause lets the eight bytes arrive together, so that the maximum, not timing, decides the
  // split into three and five.
  std::this_thread::sleep_for(50ms);
  // No buffer and offset 0 are given; the 3 is the maximum and the 1 the tag.
  sock()->readDataWithTimeout(5, nullptr, 0, 3, 1);
  EXPECT_EQ(text(events().next(Event::Read, sock()).data), "abc");
  sock()->readDataWithTimeout(5, 2);
  EXPECT_EQ(text(events().next(Event::Read, sock()).data), "defgh");
}

// With no read asked for, the arriving bytes must cause no Read event; the read queued afterwards
// then gets the line whole.
TEST_P(ReadTest, BytesWaitInTheDescriptorUntilAReadIsQueued) {
  rawSend(peer(), "early\n");
  EXPECT_TRUE(events().quiet(Event::Read, sock(), 200ms));
  sock()->readDataToData(QuernSocket::LFData(), 5, 1);
  EXPECT_EQ(text(events().next(Event::Read, sock()).data), "early\n");
}

// Reads asked for while another waits for bytes queue behind it, whichever thread asks and
// whether or not the socket's queue is busy just then.
TEST_P(ReadTest, ReadsAskedWhileOneWaitsForBytesFollowItInOrder) {
  sock()->readDataToLength(6, 5, 1);
  EXPECT_TRUE(events().quiet(Event::Read, sock(), 50ms));  // the first read now waits
  sock()->readDataToData(QuernSocket::LFData(), 5, 2);
  // The join makes sure this request is queued before the one with tag 4, so the expected order is
  // fixed although two threads ask.
  std::thread([&] { sock()->readDataToLength(3, 5, 3); }).join();
  sock()->readDataWithTimeout(5, 4);
  // One burst of 20 bytes serves the four reads: 6 by length, 7 up to the line feed, 3 by length,
  // and the 4 that remain.
  rawSend(peer(), "first second\nabcrest");
  const char* expected[] = {"first ", "second\n", "abc", "rest"};
  for (std::int64_t tag = 1; tag <= 4; ++tag) {
    SCOPED_TRACE(tag);
    Event e = events().next(Event::Read, sock());
    EXPECT_EQ(e.tag, tag);
    EXPECT_EQ(text(e.data), expected[tag - 1]);
  }
}

TEST_P(ReadTest, TerminatorReadPastItsMaximumClosesWithMaxedOut) {
  // The third argument is the maximum. Four bytes without a line feed already reach it, so the
  // line feed at byte 6 comes too late even though it is in the same burst.
  sock()->readDataToData(QuernSocket::LFData(), 5, 4, 1);
  rawSend(peer(), "abcde\n");
  Event e = events().next(Event::Disconnect, sock());
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->domain, kQuernSocketErrorDomain);
  EXPECT_EQ(e.error->code, kQuernSocketReadMaxedOutError);
  EXPECT_EQ(e.error->description, "Read operation reached set maximum length");
  EXPECT_EQ(events().count(Event::Read), 0u);
}

// A read that the bytes already buffered can complete is served at once on the caller's thread
// when the socket queue is free: it must end exactly as it would on the queue, limits included.
TEST_P(ReadTest, ReadsServedFromBufferedBytesKeepTheirLimits) {
  struct Case {
    std::string name;
    // The reads use tags from 2 because the line read before them has 1. The terminator "9a" ends
    // at byte 11 of the digits, so a maximum of 11 lets the read complete and 10 closes the
    // socket.
    std::function<void(QuernSocket&)> read;
    std::vector<std::string> got;  // reads completed, in order
    bool maxedOut;
  } cases[] = {
      {"to length", [](QuernSocket& s) { s.readDataToLength(10, 5, 2); }, {"0123456789"}, false},
      {"to a terminator within its maximum",
       [](QuernSocket& s) { s.readDataToData(bytes("9a"), 5, 11, 2); },
       {"0123456789a"},
       false},
      {"to a terminator beyond its maximum",
       [](QuernSocket& s) { s.readDataToData(bytes("9a"), 5, 10, 2); },
       {},
       true},
      {"to length beyond the socket's maximum",
       [](QuernSocket& s) {
         // The limit drops to 8 just before a read of 10 for which 16 bytes are already buffered:
         // having the bytes at hand must not get round the limit.
         s.setMaxReadLength(8);
         s.readDataToLength(10, 5, 2);
       },
       {},
       true},
      {"of what is available, up to its maximum",
       [](QuernSocket& s) { s.readDataWithTimeout(5, nullptr, 0, 4, 2); },
       {"0123"},
       false},
      {"two in a row",
       [](QuernSocket& s) {
         s.readDataToLength(3, 5, 2);
         s.readDataToData(bytes("f"), 5, 3);
       },
       {"012", "3456789abcdef"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own connection, as the cases that exceed a limit end with theirs closed.
    AcceptedPair pair;
    acceptPlainPeer(pair, GetParam(), dir_);
    Recorder& seen = *pair.listener.delegate;
    rawSend(pair.peer, "line\r\n0123456789abcdef");
    std::this_thread::sleep_for(20ms);  // one burst: the line's read buffers the rest
    pair.socket->readDataToData(QuernSocket::CRLFData(), 5, 1);
    ASSERT_EQ(text(seen.next(Event::Read, pair.socket).data), "line\r\n");
    pair.socket->performBlock([] {});  // the socket queue is free again
    c.read(*pair.socket);
    for (const std::string& expected : c.got)
      EXPECT_EQ(text(seen.next(Event::Read, pair.socket).data), expected);
    if (c.maxedOut) {
      Event e = seen.next(Event::Disconnect, pair.socket);
      ASSERT_TRUE(e.error);
      EXPECT_EQ(e.error->code, kQuernSocketReadMaxedOutError);
    }
    // The expected reads have been taken off the record, so this finds a surplus one, such as data
    // delivered before a close.
    EXPECT_EQ(seen.count(Event::Read), 0u);
  }
}

TEST_P(ReadTest, SocketWideMaximumBoundsEveryRead) {
  sock()->setMaxReadLength(16);
  // A read to a length beyond the limit ends before a byte is taken; a hostile peer's announced
  // length costs no memory.
  sock()->readDataToLength(std::uint64_t{1} << 40, -1, 1);
  Event e = events().next(Event::Disconnect, sock());
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->code, kQuernSocketReadMaxedOutError);
}

TEST_P(ReadTest, SocketWideMaximumEndsAnEndlessLine) {
  sock()->setMaxReadLength(1000);
  sock()->readDataToData(QuernSocket::CRLFData(), -1, 1);
  // Five thousand bytes without a CRLF pass the limit of 1000, so a search for a terminator is
  // bounded as well as a read to a length.
  rawSend(peer(), std::string(5000, 'x'));
  Event e = events().next(Event::Disconnect, sock());
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->code, kQuernSocketReadMaxedOutError);
}

TEST_P(ReadTest, ChildrenInheritTheListenersMaximum) {
  pair_.listener.socket->setMaxReadLength(8);
  ASSERT_EQ(pair_.listener.socket->maxReadLength(), 8u);  // in effect before the next accept
  // The pair's own child was accepted before the limit was set, so a second connection is needed
  // to see what a new child takes over.
  int second = rawConnect(pair_.listener.address);
  ASSERT_GE(second, 0);
  QuernSocketPtr child = events().next(Event::Accept).child;
  EXPECT_EQ(child->maxReadLength(), 8u);
  ::close(second);
}

TEST_P(ReadTest, ReadTimesOutWithoutAnAnswerFromTheDelegate) {
  // A delegate that does not implement the time-out question.
  AcceptedPair other;
  acceptPlainPeer(other, GetParam(), dir_, Recorder::kUsual);
  other.socket->readDataToData(QuernSocket::LFData(), 0.2, 1);
  Event e = other.listener.delegate->next(Event::Disconnect, other.socket);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->code, kQuernSocketReadTimeoutError);
  EXPECT_EQ(e.error->description, "Read operation timed out");
}

TEST_P(ReadTest, ReadTimeoutExtendedOnceThenClosed) {
  // The delegate has one extension to give. It is asked at 0.2 seconds and grants 0.2 more, then
  // is asked again at 0.4 with nothing left, and the socket closes.
  events().readExtensions = {0.2};
  sock()->readDataToData(QuernSocket::LFData(), 0.2, 1);
  rawSend(peer(), "partial");  // bytes done so far do not stop the clock
  Event e = events().next(Event::Disconnect, sock());
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->code, kQuernSocketReadTimeoutError);
  ASSERT_EQ(events().readElapsed.size(), 2u);
  // The elapsed time is the sum of the periods granted, not a clock reading, which is why it can
  // be compared this closely.
  EXPECT_DOUBLE_EQ(events().readElapsed[0], 0.2);
  EXPECT_DOUBLE_EQ(events().readElapsed[1], 0.4);
}

// Each read's time-out counts from its own start, whatever the reads before it asked for.
TEST_P(ReadTest, EachReadTimesOutOnItsOwnTime) {
  rawSend(peer(), "a\n");
  sock()->readDataToData(QuernSocket::LFData(), 30, 1);  // done at once
  EXPECT_EQ(text(events().next(Event::Read, sock()).data), "a\n");
  // A shorter time-out than the one before still ends the read in time.
  sock()->readDataToData(QuernSocket::LFData(), 0.2, 2);
  Event e = events().next(Event::Disconnect, sock());
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->code, kQuernSocketReadTimeoutError);

  // A longer one outlives the deadline of the read before it.
  AcceptedPair other;
  acceptPlainPeer(other, GetParam(), dir_, Recorder::kUsual);
  Recorder& recorder = *other.listener.delegate;
  rawSend(other.peer, "b\n");
  other.socket->readDataToData(QuernSocket::LFData(), 0.2, 1);
  EXPECT_EQ(text(recorder.next(Event::Read, other.socket).data), "b\n");
  // The second read starts about 0.1 seconds into the first one's 0.2, so the old deadline falls
  // inside the 0.4 seconds of quiet checked below.
  std::this_thread::sleep_for(100ms);
  other.socket->readDataToData(QuernSocket::LFData(), 1.5, 2);
  EXPECT_TRUE(recorder.quiet(Event::Disconnect, other.socket, 400ms));
  e = recorder.next(Event::Disconnect, other.socket);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->code, kQuernSocketReadTimeoutError);
}

TEST_P(ReadTest, ExtendedReadStillCompletesWhenTheBytesCome) {
  events().readExtensions = {5};
  sock()->readDataToData(QuernSocket::LFData(), 0.1, 1);
  // The wait outlasts the first 0.1 seconds, so the line can arrive only thanks to the extension.
  std::this_thread::sleep_for(300ms);
  rawSend(peer(), "late\n");
  EXPECT_EQ(text(events().next(Event::Read, sock()).data), "late\n");
  EXPECT_EQ(events().count(Event::Disconnect), 0u);
}

TEST_P(ReadTest, EndOfStreamAfterBufferedLinesClosesOnlyOnceTheyAreRead) {
  rawSend(peer(), "a\nb\n");
  ::shutdown(peer(), SHUT_WR);
  // The end of the stream has time to arrive before a read is asked for. It must not close the
  // socket while two lines are still unread.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(events().quiet(Event::Disconnect, sock(), 100ms));
  sock()->readDataToData(QuernSocket::LFData(), 5, 1);
  sock()->readDataToData(QuernSocket::LFData(), 5, 2);
  EXPECT_EQ(text(events().next(Event::Read, sock()).data), "a\n");
  EXPECT_EQ(text(events().next(Event::Read, sock()).data), "b\n");
  // Nothing is left for this read but the end of the stream, which now closes the socket with the
  // remote-close error.
  sock()->readDataToData(QuernSocket::LFData(), 5, 3);
  Event e = events().next(Event::Disconnect, sock());
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->code, kQuernSocketClosedError);
  EXPECT_EQ(e.error->description, "Socket closed by remote peer");
}

// Three of ten bytes have come when the stream ends; they are not handed over as a short read.
TEST_P(ReadTest, EndOfStreamInsideAReadDeliversNothing) {
  sock()->readDataToLength(10, 5, 1);
  rawSend(peer(), "abc");
  ::shutdown(peer(), SHUT_WR);
  Event e = events().next(Event::Disconnect, sock());
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->code, kQuernSocketClosedError);
  EXPECT_EQ(events().count(Event::Read), 0u);
}

TEST_P(ReadTest, HalfDuplexSocketKeepsWritingAfterThePeerStopsSending) {
  sock()->setAutoDisconnectOnClosedReadStream(false);
  sock()->readDataToData(QuernSocket::LFData(), -1, 1);
  ::shutdown(peer(), SHUT_WR);
  // The write waits for this event, so it is certain to start after the end of the peer's stream
  // was noticed.
  events().next(Event::ReadStreamClosed, sock());
  sock()->writeData(bytes("still here"), 5, 2);
  events().next(Event::Write, sock());
  EXPECT_EQ(rawReceive(peer(), 10), "still here");
  EXPECT_EQ(events().count(Event::Disconnect), 0u);
}

// The first four requests must vanish without an event or a place in the queue, so the first Read
// to arrive carries tag 5.
TEST_P(ReadTest, MeaninglessRequestsAreDropped) {
  sock()->readDataToData(Bytes(), 5, 1);
  sock()->readDataToLength(0, 5, 2);
  sock()->readDataToData(QuernSocket::CRLFData(), 5, 1, 3);  // maximum below the terminator
  sock()->readDataToLength(3, 5, std::make_shared<Bytes>(10), 11, 4);  // offset past the buffer
  sock()->readDataToData(QuernSocket::CRLFData(), 5, 2, 5);            // maximum equal: accepted
  rawSend(peer(), "\r\n");
  Event e = events().next(Event::Read, sock());
  EXPECT_EQ(e.tag, 5);
  EXPECT_EQ(text(e.data), "\r\n");
}

TEST_P(ReadTest, ProgressOfTheCurrentRead) {
  std::int64_t tag = -1;
  // Values other than zero show that the call overwrites them even when there is no read to report
  // on.
  std::uint64_t done = 9, total = 9;
  EXPECT_TRUE(std::isnan(sock()->progressOfReadReturningTag(&tag, &done, &total)));
  EXPECT_EQ(tag, 0);
  EXPECT_EQ(done + total, 0u);
  sock()->readDataToLength(10, -1, 4);
  rawSend(peer(), "01234");
  // The report shows that the five bytes have been counted; asked earlier, the progress could
  // still be 0.
  events().next(Event::ReadPartial, sock());
  EXPECT_FLOAT_EQ(sock()->progressOfReadReturningTag(&tag, &done, &total), 0.5f);
  EXPECT_EQ(tag, 4);
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(total, 10u);
}

INSTANTIATE_TEST_SUITE_P(Families, ReadTest,
                         ::testing::Values(Family::IPv4, Family::IPv6, Family::Unix), familyName);

}  // namespace
}  // namespace quern::testing
