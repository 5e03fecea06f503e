// Writing and disconnecting over real loopback connections of every family.
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

#include "socket/tests/socket_test_support.h"

namespace quern::testing {
namespace {

class WriteTest : public AcceptedFamilyTest {
 protected:
  // Buffers small enough that a large write fills them while the peer does not read. (Far
  // smaller ones would crawl: loopback segments are 64 KiB.)
  void shrinkBuffers() {
    int receive = 256 * 1024, send = 64 * 1024;
    ::setsockopt(peer(), SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
    sock()->performBlock([&] {
      if (sock()->socketFD() != -1)
        ::setsockopt(sock()->socketFD(), SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
    });
  }
};

TEST_P(WriteTest, WritesCompleteInOrderAndArriveWhole) {
  sock()->writeData(bytes("first "), 5, 1);
  sock()->writeData(bytes("second"), 5, 2);
  EXPECT_EQ(events().next(Event::Write, sock()).tag, 1);
  EXPECT_EQ(events().next(Event::Write, sock()).tag, 2);
  EXPECT_EQ(rawReceive(peer(), 12), "first second");
}

TEST_P(WriteTest, LargeWriteToASlowReaderGoesOutInPartsAndArrivesWhole) {
  shrinkBuffers();
  std::string big(16 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 253);
  sock()->writeData(bytes(big), -1, 5);
  Event partial = events().next(Event::WritePartial, sock());
  EXPECT_EQ(partial.tag, 5);
  EXPECT_GT(partial.length, 0u);
  EXPECT_LT(partial.length, big.size());
  std::string received = rawReceive(peer(), big.size());
  events().next(Event::Write, sock());
  EXPECT_TRUE(received == big);
}

TEST_P(WriteTest, WriteToAPeerThatReadsNothingTimesOut) {
  shrinkBuffers();
  events().writeExtensions = {0.1};
  sock()->writeData(bytes(std::string(32 * 1024 * 1024, 'w')), 0.2, 1);
  Event e = events().next(Event::Disconnect, sock());
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->code, kQuernSocketWriteTimeoutError);
  EXPECT_EQ(e.error->description, "Write operation timed out");
  ASSERT_EQ(events().writeElapsed.size(), 2u);
  EXPECT_NEAR(events().writeElapsed[1], 0.3, 1e-9);
  EXPECT_EQ(events().count(Event::Write), 0u);
}

TEST_P(WriteTest, WriteToAClosedPeerFailsWithoutASignal) {
  ::close(pair_.peer);
  pair_.peer = -1;
  // The first bytes may still be taken; keep writing until the reset shows.
  for (int i = 0; i < 20; ++i) sock()->writeData(bytes(std::string(64 * 1024, 'x')), 5, i);
  // Whichever the socket sees first, the peer's end of stream or the failed write, ends it.
  Event e = events().next(Event::Disconnect, sock());
  ASSERT_TRUE(e.error);
  if (e.error->domain == kPOSIXErrorDomain) {
    EXPECT_TRUE(e.error->code == EPIPE || e.error->code == ECONNRESET) << e.error->code;
    EXPECT_EQ(e.error->failureReason, "Error in write() function");
  } else {
    EXPECT_EQ(e.error->code, kQuernSocketClosedError);
  }
}

TEST_P(WriteTest, DisconnectAfterWritingFinishesQueuedWritesAndDropsNewRequests) {
  sock()->writeData(bytes("one"), 5, 1);
  sock()->writeData(bytes("two"), 5, 2);
  sock()->disconnectAfterWriting();
  sock()->writeData(bytes("three"), 5, 3);
  sock()->readDataToLength(1, 5, 4);
  EXPECT_EQ(events().next(Event::Write, sock()).tag, 1);
  EXPECT_EQ(events().next(Event::Write, sock()).tag, 2);
  Event e = events().next(Event::Disconnect, sock());
  EXPECT_FALSE(e.error);
  EXPECT_EQ(e.sock, sock());
  EXPECT_EQ(rawReceive(peer(), 100), "onetwo");  // then end of stream
  EXPECT_EQ(events().count(Event::Write), 0u);
}

TEST_P(WriteTest, DisconnectAfterReadingWaitsForThePendingRead) {
  sock()->readDataToData(QuernSocket::LFData(), 5, 1);
  sock()->disconnectAfterReading();
  EXPECT_TRUE(events().quiet(Event::Disconnect, sock(), 150ms));
  rawSend(peer(), "bye\n");
  EXPECT_EQ(text(events().next(Event::Read, sock()).data), "bye\n");
  EXPECT_FALSE(events().next(Event::Disconnect, sock()).error);
}

TEST_P(WriteTest, DisconnectAfterReadingAndWritingWaitsForBothSides) {
  shrinkBuffers();
  sock()->readDataToData(QuernSocket::LFData(), -1, 1);
  sock()->writeData(bytes(std::string(32 * 1024 * 1024, 'z')), -1, 2);
  sock()->disconnectAfterReadingAndWriting();
  rawSend(peer(), "line\n");
  events().next(Event::Read, sock());
  EXPECT_TRUE(events().quiet(Event::Disconnect, sock(), 150ms));  // the write is still going
  std::thread drain([&] { rawReceive(peer(), 32 * 1024 * 1024); });
  events().next(Event::Write, sock());
  EXPECT_FALSE(events().next(Event::Disconnect, sock()).error);
  drain.join();
}

TEST_P(WriteTest, DisconnectIsImmediateAndReportedOnce) {
  sock()->readDataToData(QuernSocket::LFData(), -1, 1);
  sock()->disconnect();
  EXPECT_TRUE(sock()->isDisconnected());
  sock()->disconnect();
  EXPECT_FALSE(events().next(Event::Disconnect, sock()).error);
  EXPECT_TRUE(events().quiet(Event::Disconnect, sock()));
  EXPECT_EQ(rawReceive(peer(), 1), "");  // the peer sees the end of the stream
  EXPECT_EQ(events().count(Event::Read), 0u);
}

TEST_P(WriteTest, DestroyingAConnectedSocketReportsWithoutTheSocket) {
  events().dropChildren();
  pair_.socket.reset();
  Event e = events().next(Event::Disconnect);
  EXPECT_FALSE(e.sock);
  EXPECT_FALSE(e.error);
  EXPECT_EQ(rawReceive(peer(), 1), "");
}

TEST_P(WriteTest, ClosingWithTheWriteSourceArmedClosesTheDescriptorOnce) {
  shrinkBuffers();
  sock()->writeData(bytes(std::string(32 * 1024 * 1024, 'q')), -1, 1);
  events().next(Event::WritePartial, sock());  // the write source is now resumed and waiting
  sock()->disconnect();
  EXPECT_FALSE(events().next(Event::Disconnect, sock()).error);
  char buffer[65536];
  while (::recv(peer(), buffer, sizeof buffer, 0) > 0) {
  }
  // The peer saw the end of the stream: the descriptor was closed.
  EXPECT_EQ(::recv(peer(), buffer, sizeof buffer, 0), 0);
}

TEST_P(WriteTest, ProgressOfTheCurrentWrite) {
  std::int64_t tag = -1;
  std::uint64_t done = 1, total = 1;
  EXPECT_TRUE(std::isnan(sock()->progressOfWriteReturningTag(&tag, &done, &total)));
  EXPECT_EQ(done + total, 0u);
  sock()->writeData(Bytes(), 5, 1);  // empty: dropped
  EXPECT_TRUE(events().quiet(Event::Write, sock(), 100ms));
}

// A half-duplex socket goes on writing after its peer has stopped sending, also when its buffers
// are full at that moment (the peer reads only once it has stopped sending).
TEST_P(WriteTest, HalfDuplexSocketWithFullBuffersAtTheEndOfTheStreamFinishesItsWrite) {
  shrinkBuffers();
  sock()->setAutoDisconnectOnClosedReadStream(false);
  sock()->readDataToData(QuernSocket::LFData(), -1, 1);
  const std::string big(8 * 1024 * 1024, 'b');
  sock()->writeData(bytes(big), -1, 2);
  events().next(Event::WritePartial, sock());  // the buffers are full
  ::shutdown(peer(), SHUT_WR);
  events().next(Event::ReadStreamClosed, sock());
  EXPECT_TRUE(rawReceive(peer(), big.size()) == big);
  events().next(Event::Write, sock());
  EXPECT_EQ(events().count(Event::Disconnect), 0u);
}

// A peer that has gone entirely: over a Unix-domain socket the end of the stream says so, and the
// half-duplex socket closes at once; over TCP it looks like a peer that only stopped sending, and
// the socket closes when a write fails.
TEST_P(WriteTest, HalfDuplexSocketWhosePeerHasGoneCloses) {
  sock()->setAutoDisconnectOnClosedReadStream(false);
  sock()->readDataToData(QuernSocket::LFData(), -1, 1);
  ::close(pair_.peer);
  pair_.peer = -1;
  if (GetParam() != Family::Unix) {
    events().next(Event::ReadStreamClosed, sock());
    for (int i = 0; i < 20; ++i) sock()->writeData(bytes(std::string(64 * 1024, 'x')), 5, i);
  }
  Event e = events().next(Event::Disconnect, sock());
  ASSERT_TRUE(e.error);
  if (GetParam() == Family::Unix)
    EXPECT_EQ(e.error->code, kQuernSocketClosedError);
  else
    EXPECT_EQ(e.error->domain, kPOSIXErrorDomain);
}

// A delegate that answers a read with a write and then blocks, in the kernel, until the peer has
// the reply (or kGiveUp has passed).
class AnswerThenBlock : public QuernSocketDelegate {
 public:
  static constexpr auto kGiveUp = 300ms;
  AnswerThenBlock() : QuernSocketDelegate({Op::DidReadData}) {
    if (::pipe(release_) != 0) ADD_FAILURE() << "no pipe";
  }
  ~AnswerThenBlock() override {
    ::close(release_[0]);
    ::close(release_[1]);
  }
  void didReadData(const QuernSocketPtr& sock, Bytes, std::int64_t) override {
    wroteAt.set_value(std::chrono::steady_clock::now());
    sock->writeData(bytes("pong\n"), 5, 2);
    pollfd p{release_[0], POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kGiveUp).count()));
  }
  void release() {
    const char byte = 1;
    if (::write(release_[1], &byte, 1) != 1) ADD_FAILURE() << "pipe write";
  }
  std::promise<std::chrono::steady_clock::time_point> wroteAt;

 private:
  int release_[2] = {-1, -1};
};

// The reply of a delegate that blocks after writing it goes out long before the delegate is done
// (as dispatch/tests/pool_liveness_test.cpp asks of the pool, most rounds within 20 ms).
TEST_P(WriteTest, AReplyGoesOutAtOnceWhileTheDelegateThatWroteItBlocks) {
  constexpr int kRounds = 5;
  std::vector<std::chrono::steady_clock::duration> delays;
  std::string shown;
  for (int round = 0; round < kRounds; ++round) {
    auto delegate = std::make_shared<AnswerThenBlock>();
    sock()->synchronouslySetDelegate(delegate, dispatch::makeSerialQueue("blocking delegate"));
    std::this_thread::sleep_for(10ms);  // every thread of the pool asleep
    sock()->readDataToData(QuernSocket::LFData(), 5, 1);
    rawSend(peer(), "ping\n");
    pollfd p{peer(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(AnswerThenBlock::kGiveUp).count()));
    const auto arrived = std::chrono::steady_clock::now();
    delegate->release();
    EXPECT_EQ(rawReceive(peer(), 5), "pong\n");
    delays.push_back(arrived - delegate->wroteAt.get_future().get());
    shown += " " + std::to_string(std::chrono::duration<double, std::milli>(delays.back()).count());
  }
  std::sort(delays.begin(), delays.end());
  EXPECT_LT(delays[kRounds / 2], 20ms) << "the replies arrived after (ms):" << shown;
  EXPECT_LT(delays.back(), AnswerThenBlock::kGiveUp / 2)
      << "the replies arrived after (ms):" << shown;
}

INSTANTIATE_TEST_SUITE_P(Families, WriteTest,
                         ::testing::Values(Family::IPv4, Family::IPv6, Family::Unix), familyName);

}  // namespace
}  // namespace quern::testing
