// Connecting to addresses, host names and paths; refusals, failures and time-outs.
#include <fcntl.h>

#include <thread>

#include "socket/tests/socket_test_support.h"

namespace quern::testing {
namespace {

// A TCP listener on 127.0.0.1 that never accepts and whose queue is full: a further connect
// hangs (its SYN is dropped), which is the one way to make a connect hang on loopback alone.
class FullBacklog {
 public:
  FullBacklog() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free port, which getsockname then reveals for address_.
    Bytes any = address4(0);
    ::bind(listener_, reinterpret_cast<sockaddr*>(any.data()), sizeof(sockaddr_in));
    ::listen(listener_, 0);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size);
    address_ = address4(ntohs(bound.sin_port));
    // Four attempts are more than a backlog of zero admits. They are non-blocking because some of
    // them hang too and would otherwise stall the constructor; their results are ignored on
    // purpose.
    for (int i = 0; i < 4; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(fd, reinterpret_cast<const sockaddr*>(address_.data()), sizeof(sockaddr_in));
      fillers_.push_back(fd);
    }
    // Gives the loopback handshakes time to fill the queue, so that a test's own connect finds it
    // full.
    std::this_thread::sleep_for(100ms);
  }
  ~FullBacklog() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  const Bytes& address() const { return address_; }

 private:
  int listener_;
  Bytes address_;
  std::vector<int> fillers_;
};

// The delegate is declared before sock because sock's initialiser uses it. Tests reuse error for
// successive calls, so it reflects the call just made when that call has failed.
struct ConnectTest : ::testing::Test {
  std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>(Recorder::kAll);
  QuernSocketPtr sock = QuernSocket::make(delegate, dispatch::makeSerialQueue("client delegate"));
  std::optional<QuernSocketError> error;
  TempDir dir;
};

class ConnectFamilyTest : public FamilyTest {
 protected:
  std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>(Recorder::kAll);
  QuernSocketPtr sock = QuernSocket::make(delegate, dispatch::makeSerialQueue("client delegate"));
};

// Runs one exchange in both directions over each family: the client's line reaches the accepted
// child, and the child's answer completes the client's queued read.
TEST_P(ConnectFamilyTest, ConnectsAndCarriesRequestsQueuedWhileConnecting) {
  Listener server = listen(GetParam(), dir_);
  std::optional<QuernSocketError> error;
  const bool started = GetParam() == Family::Unix
                           ? sock->connectToPath(dir_.path("listener.sock"), &error)
                           : sock->connectToAddress(server.address, &error);
  // The description is evaluated only when the start failed, which is when error holds a value.
  ASSERT_TRUE(started) << error->description;
  // Queued before the connection is up: they wait for it.
  sock->writeData(bytes("hello\n"), 5, 1);
  // This read is queued before the peer has sent anything and is completed by "back\n" further
  // down.
  sock->readDataToData(QuernSocket::LFData(), 5, 2);

  Event connected = delegate->next(Event::Connect, sock);
  if (GetParam() == Family::IPv4) {
    EXPECT_EQ(connected.host, "127.0.0.1");
  }
  if (GetParam() == Family::IPv6) {
    EXPECT_EQ(connected.host, "::1");
  }
  // Ports exist for the two IP families alone, so the Unix run skips these checks.
  if (GetParam() != Family::Unix) {
    EXPECT_EQ(connected.port, QuernSocket::portFromAddress(server.address));
    EXPECT_EQ(sock->connectedPort(), connected.port);
  }
  EXPECT_TRUE(sock->isConnected());

  // The accepted socket arrives through the listener's delegate and is the server's end of this
  // connection. Holding it here keeps that end alive for the rest of the test.
  QuernSocketPtr child = server.delegate->next(Event::Accept).child;
  child->readDataToData(QuernSocket::LFData(), 5, 3);
  EXPECT_EQ(text(server.delegate->next(Event::Read, child).data), "hello\n");
  child->writeData(bytes("back\n"), 5, 4);
  // Tag 1 ties the event to the write queued before the connection came up.
  EXPECT_EQ(delegate->next(Event::Write, sock).tag, 1);
  EXPECT_EQ(text(delegate->next(Event::Read, sock).data), "back\n");

  // A second connect on a connected socket is refused.
  EXPECT_FALSE(GetParam() == Family::Unix ? sock->connectToPath(dir_.path("listener.sock"), &error)
                                          : sock->connectToAddress(server.address, &error));
  EXPECT_EQ(error->description,
            "Attempting to connect while connected or accepting connections. Disconnect first.");
}

INSTANTIATE_TEST_SUITE_P(Families, ConnectFamilyTest,
                         ::testing::Values(Family::IPv4, Family::IPv6, Family::Unix), familyName);

TEST_F(ConnectTest, AddressChecksAndTheirTexts) {
  // An IPv4-sized address whose family field is overwritten to claim IPv6, so its size and its
  // family disagree.
  Bytes wrongFamily = address4(80);
  sa_family_t six = AF_INET6;
  std::memcpy(wrongFamily.data(), &six, sizeof six);
  // The malformed address without a delegate expects the address error, code 2, and the
  // well-formed one the delegate error, code 1. This pins the order: the address is checked first.
  struct Case {
    const char* name;
    Bytes address;
    bool withDelegate;
    int code;
    std::string text;
  } cases[] = {
      {"Unix-domain address", addressU("/tmp/x"), true, 2,
       "A valid IPv4 or IPv6 address was not given"},
      {"16 bytes of family AF_INET6", wrongFamily, true, 2,
       "A valid IPv4 or IPv6 address was not given"},
      {"too short", Bytes(8, 0), true, 2, "A valid IPv4 or IPv6 address was not given"},
      {"malformed, no delegate", Bytes(3, 0), false, 2,
       "A valid IPv4 or IPv6 address was not given"},
      {"well formed, no delegate", address4(80), false, 1,
       "Attempting to connect without a delegate. Set a delegate first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuernSocketPtr s = c.withDelegate ? QuernSocket::make(delegate, dispatch::makeSerialQueue("d"))
                                      : QuernSocket::make();
    std::optional<QuernSocketError> e;
    EXPECT_FALSE(s->connectToAddress(c.address, &e));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->description, c.text);
    // A refused call must leave the socket as it was, not half-way into an attempt.
    EXPECT_TRUE(s->isDisconnected());
  }
}

TEST_F(ConnectTest, DisabledFamilyRefusesItsAddress) {
  sock->setIPv4Enabled(false);
  EXPECT_FALSE(sock->connectToAddress(address4(80), &error));
  EXPECT_EQ(error->description, "IPv4 has been disabled and an IPv4 address was passed.");
  // IPv4 comes back on before IPv6 goes off, so the second refusal is due to one disabled family
  // and not both.
  sock->setIPv4Enabled(true);
  sock->setIPv6Enabled(false);
  EXPECT_FALSE(sock->connectToAddress(address6(80), &error));
  EXPECT_EQ(error->description, "IPv6 has been disabled and an IPv6 address was passed.");
}

TEST_F(ConnectTest, RefusedConnectionIsReportedAndTheSocketCanTryAgain) {
  // A port that nobody listens on.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 picks a free port. The probe is closed without listening, so the number is
  // known and a connect to it is refused.
  Bytes any = address4(0);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(any.data()), sizeof(sockaddr_in)), 0);
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&bound), &size);
  ::close(probe);
  const std::uint16_t port = ntohs(bound.sin_port);

  // Starting succeeds; the refusal comes later, through the disconnect event instead of the error
  // argument.
  ASSERT_TRUE(sock->connectToAddress(address4(port), &error));
  Event e = delegate->next(Event::Disconnect, sock);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->domain, kPOSIXErrorDomain);
  EXPECT_EQ(e.error->code, ECONNREFUSED);
  EXPECT_EQ(e.error->failureReason, "Error in connect() function");
  EXPECT_EQ(delegate->count(Event::Connect), 0u);

  // The same socket is used again, which shows that the failed attempt left nothing behind to
  // block a new one.
  Listener server = listen(Family::IPv4, dir);
  ASSERT_TRUE(sock->connectToAddress(server.address, &error));
  delegate->next(Event::Connect, sock);
}

TEST_F(ConnectTest, ConnectTimesOutAgainstAFullBacklog) {
  FullBacklog full;
  // The full queue leaves the connect unanswered, so the 0.3 second limit is what ends the
  // attempt.
  ASSERT_TRUE(sock->connectToAddress(full.address(), 0.3, &error));
  Event e = delegate->next(Event::Disconnect, sock);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->code, kQuernSocketConnectTimeoutError);
  EXPECT_EQ(e.error->description, "Attempt to connect to host timed out");
  // Checks that no connect event trails in after the time-out was reported.
  EXPECT_TRUE(delegate->quiet(Event::Connect, sock));
}

TEST_F(ConnectTest, DisconnectWhileConnectingReportsOnceWithoutError) {
  FullBacklog full;
  // No time limit is given, so the disconnect below is what ends the hanging attempt.
  ASSERT_TRUE(sock->connectToAddress(full.address(), &error));
  sock->disconnect();
  // The caller asked for this end, so the event carries no error, and the next line checks that it
  // isn't repeated.
  EXPECT_FALSE(delegate->next(Event::Disconnect, sock).error);
  EXPECT_TRUE(delegate->quiet(Event::Disconnect, sock));
  EXPECT_EQ(delegate->count(Event::Connect), 0u);
}

TEST_F(ConnectTest, ConnectsToAHostName) {
  Listener server = listen(Family::IPv4, dir);
  ASSERT_TRUE(
      sock->connectToHost("localhost", QuernSocket::portFromAddress(server.address), 5, &error));
  EXPECT_EQ(delegate->next(Event::Connect, sock).host, "127.0.0.1");
}

TEST_F(ConnectTest, HostWithBothFamiliesUsesIPv4UnlessIPv6IsPreferred) {
  if (!canBindIPv6Loopback()) GTEST_SKIP() << "no IPv6 here";
  Listener server = listen(Family::IPv6, dir);  // both families, one port
  const std::uint16_t port = QuernSocket::portFromAddress(server.address);
  // The listener answers on one port for both families, so the family of the connection shows the
  // preference and not which server was reachable.
  ASSERT_TRUE(sock->connectToHost("localhost", port, &error));
  delegate->next(Event::Connect, sock);
  EXPECT_TRUE(sock->isIPv4());

  QuernSocketPtr six = QuernSocket::make(delegate, dispatch::makeSerialQueue("six"));
  // The preference is set before connecting because it decides between the addresses the lookup
  // finds. This socket shares the recorder with sock, hence the socket argument when taking
  // events.
  six->setIPv4PreferredOverIPv6(false);
  ASSERT_TRUE(six->connectToHost("localhost", port, &error));
  EXPECT_EQ(delegate->next(Event::Connect, six).host, "::1");
  EXPECT_TRUE(six->isIPv6());
}

TEST_F(ConnectTest, HostNameFailures) {
  // An empty name is refused at once through the error argument, whereas the failures below come
  // after a successful start.
  EXPECT_FALSE(sock->connectToHost("", 80, &error));
  EXPECT_EQ(error->description,
            "Invalid host parameter (nil or \"\"). Should be a domain name or IP address string.");

  // The invalid top-level domain is reserved and doesn't resolve, so the lookup itself fails and
  // the error carries the resolver's domain.
  ASSERT_TRUE(sock->connectToHost("no-such-host.invalid", 80, &error));
  Event e = delegate->next(Event::Disconnect, sock);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->domain, kNetDBErrorDomain);

  // IPv4 disabled and a name that resolves only to IPv4.
  sock->setIPv4Enabled(false);
  // A numeric IPv4 address yields no IPv6 result, so with IPv4 off nothing is left to try. The
  // call still returns true, since this comes out after the lookup.
  ASSERT_TRUE(sock->connectToHost("127.0.0.1", 80, &error));
  e = delegate->next(Event::Disconnect, sock);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->code, kQuernSocketOtherError);
  EXPECT_EQ(e.error->description, "IPv4 has been disabled and DNS lookup found no IPv6 address.");
}

TEST_F(ConnectTest, PathChecks) {
  // A path where nothing exists is refused before an attempt starts, so the error comes back
  // directly.
  EXPECT_FALSE(sock->connectToPath(dir.path("nothing-here"), &error));
  EXPECT_EQ(error->code, kQuernSocketBadParamError);
  EXPECT_EQ(error->description, "A valid socket path was not given");

  // A path where something exists but nobody listens: the attempt starts and then fails.
  ASSERT_TRUE(sock->connectToPath(dir.path(""), &error));
  Event e = delegate->next(Event::Disconnect, sock);
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->failureReason, "Error in connect() function");

  // No delegate is needed to connect to a path.
  Listener server = listen(Family::Unix, dir);
  // Made without a delegate, which connectToAddress refuses. The only witness to the connection is
  // therefore the listener's accept event.
  QuernSocketPtr bare = QuernSocket::make();
  EXPECT_TRUE(bare->connectToPath(dir.path("listener.sock"), &error));
  EXPECT_TRUE(server.delegate->next(Event::Accept).child);
}

TEST_F(ConnectTest, ConfigurationQueriesSeeTheirSettersAtOnce) {
  sock->setIPv4Enabled(false);
  EXPECT_FALSE(sock->isIPv4Enabled());
  sock->setIPv4PreferredOverIPv6(false);
  EXPECT_FALSE(sock->isIPv4PreferredOverIPv6());
  // Turning IPv4 off must leave the other family's default alone, and the next line checks another
  // default.
  EXPECT_TRUE(sock->isIPv6Enabled());
  EXPECT_TRUE(sock->autoDisconnectOnClosedReadStream());
  auto data = std::make_shared<int>(5);
  sock->setUserData(data);
  // Comparing the pointers shows that the same object comes back, not an equal one.
  EXPECT_EQ(sock->userData(), data);
}

TEST_F(ConnectTest, DelegateQueriesFromACallbackOnTheSocketQueueDoNotDeadlock) {
  // The owner uses the socket queue itself as the delegate queue.
  dispatch::QueuePtr shared = dispatch::makeSerialQueue("shared");
  struct Asker : Recorder {
    Asker() : Recorder({Op::DidDisconnect}) {}
    void socketDidDisconnect(const QuernSocketPtr& s,
                             const std::optional<QuernSocketError>& e) override {
      // Runs on the socket's own queue. A query that handed its work to that queue and waited for
      // it would wait for itself, so reaching the next line is part of the test.
      if (s) answered = s->delegate().get() == this && !s->isConnected();
      // Records the event after answered is set, so the test thread can't see the event before the
      // answer is stored.
      Recorder::socketDidDisconnect(s, e);
    }
    bool answered = false;
  };
  auto asker = std::make_shared<Asker>();
  // The same queue is passed twice, which makes the callback run where the socket does its own
  // work.
  QuernSocketPtr s = QuernSocket::make(asker, shared, shared);
  Listener server = listen(Family::IPv4, dir);
  ASSERT_TRUE(s->connectToAddress(server.address, &error));
  // The asker takes no connect events, so the server's accept is what shows that the connection
  // was made before it is dropped.
  server.delegate->next(Event::Accept);
  s->disconnect();
  asker->next(Event::Disconnect, s);
  EXPECT_TRUE(asker->answered);
}

TEST(AddressHelpers, ConversionsAndLookups) {
  std::optional<QuernSocketError> error;
  auto loop = QuernSocket::lookupHost("localhost", 5000, &error);
  ASSERT_TRUE(loop);
  EXPECT_FALSE(error);
  // Two results are expected, IPv4 before IPv6, and the tests below rely on that order.
  ASSERT_EQ(loop->size(), 2u);
  EXPECT_EQ(QuernSocket::hostFromAddress((*loop)[0]), "127.0.0.1");
  EXPECT_EQ(QuernSocket::hostFromAddress((*loop)[1]), "::1");
  EXPECT_EQ(QuernSocket::portFromAddress((*loop)[1]), 5000);

  EXPECT_FALSE(QuernSocket::lookupHost("no-such-host.invalid", 80, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, kNetDBErrorDomain);

  // An address from a range reserved for documentation; it is just converted, not contacted.
  const Bytes doc = address4(80, "192.0.2.1");
  std::string host;
  std::uint16_t port = 0;
  sa_family_t family = 0;
  EXPECT_TRUE(QuernSocket::getHost(&host, &port, &family, doc));
  EXPECT_EQ(host, "192.0.2.1");
  EXPECT_EQ(port, 80);
  EXPECT_EQ(family, AF_INET);

  // Sixteen bytes that claim to be IPv6, too few for such an address, so the conversion must fail
  // instead of reading past the end.
  Bytes short6 = address4(80);
  sa_family_t six = AF_INET6;
  std::memcpy(short6.data(), &six, sizeof six);
  EXPECT_FALSE(QuernSocket::getHost(&host, &port, short6));
  EXPECT_FALSE(QuernSocket::isIPv6Address(Bytes(12, 0)));
  EXPECT_TRUE(QuernSocket::isIPv4Address(doc));
  // An address of another family has no path, which shows as an empty string and not as an error.
  EXPECT_EQ(QuernSocket::pathFromAddress(doc), "");
  EXPECT_EQ(QuernSocket::pathFromAddress(addressU("/tmp/a.sock")), "/tmp/a.sock");
}

TEST(Errors, DescriptionsComeFromTheProgramsStringsWhenItHasThem) {
  EXPECT_EQ(QuernSocketError::readTimeoutError().description, "Read operation timed out");
  QuernSocketError::setLocalizedStrings({{"QuernSocketReadTimeoutError", "Lesen dauerte zu lang"}});
  EXPECT_EQ(QuernSocketError::readTimeoutError().description, "Lesen dauerte zu lang");
  // The table has no entry for this key, so the built-in English text is used.
  EXPECT_EQ(QuernSocketError::writeTimeoutError().description, "Write operation timed out");
  // The table is shared by the whole process, so it is emptied again to keep the German text out
  // of later tests.
  QuernSocketError::setLocalizedStrings({});
  const QuernSocketError posix = QuernSocketError::errnoErrorWithReason(ECONNREFUSED, "why");
  EXPECT_EQ(posix.domain, kPOSIXErrorDomain);
  // The description comes from the errno value, while the reason passed in is kept apart in
  // failureReason.
  EXPECT_EQ(posix.description, "Connection refused");
  EXPECT_EQ(posix.failureReason, "why");
}

}  // namespace
}  // namespace quern::testing
