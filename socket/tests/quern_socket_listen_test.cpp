// Listening on TCP ports, interfaces and Unix-domain paths, and accepting.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "socket/tests/socket_test_support.h"

namespace quern::testing {
namespace {

// Walks /proc/self/fd, where each entry links to an open descriptor, and counts those that lead to
// a socket. The descriptor opendir itself holds shows up there too, but it is a directory and so
// is not counted. Returns 0 if the folder cannot be opened.
std::size_t openSockets() {
  std::size_t count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return count;
  while (dirent* entry = ::readdir(dir)) {
    struct stat st {};
    // The condition adds 1 or 0. The flags of 0 make fstatat follow the link, so the mode tested
    // is that of the open file and not of the link.
    count += entry->d_name[0] != '.' && ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 &&
             S_ISSOCK(st.st_mode);
  }
  ::closedir(dir);
  return count;
}

// The count of this process's sockets once it has stayed the same for a while: sockets of an
// earlier test may still be closing, and a listener may still be accepting.
std::ptrdiff_t settledSocketCount() {
  std::size_t count = openSockets();
  // Looks every 10ms and wants 200ms without a change, that is 20 equal readings in a row; one
  // differing reading starts the 200ms over. After 5s of sleeping it gives up and returns the last
  // count without failing the test.
  for (auto settled = 0ms, waited = 0ms; settled < 200ms && waited < 5s; waited += 10ms) {
    std::this_thread::sleep_for(10ms);
    const std::size_t now = openSockets();
    settled = now == count ? settled + 10ms : 0ms;
    count = now;
  }
  // Signed, so that callers can subtract counts without wrapping below zero.
  return static_cast<std::ptrdiff_t>(count);
}

// Members are initialised in the order they are declared, so `delegate` and `delegateQueue` must
// stay above `sock`, which is made from them.
struct ListenTest : ::testing::Test {
  std::shared_ptr<Recorder> delegate = std::make_shared<Recorder>();
  dispatch::QueuePtr delegateQueue = dispatch::makeSerialQueue("listen delegate");
  QuernSocketPtr sock = QuernSocket::make(delegate, delegateQueue);
  std::optional<QuernSocketError> error;
  TempDir dir;

  // Connects a plain client and waits for the child it becomes.
  QuernSocketPtr acceptFrom(const Bytes& address, int* client = nullptr) {
    int fd = rawConnect(address);
    EXPECT_GE(fd, 0);
    // Blocks until the delegate has recorded an accept by `sock`. Without `client` the descriptor
    // is closed straight afterwards, so the child returned may disconnect at any moment; pass
    // `client` to look at its addresses, and close that descriptor in the test.
    QuernSocketPtr child = delegate->next(Event::Accept, sock).child;
    if (client)
      *client = fd;
    else
      ::close(fd);
    return child;
  }
};

TEST_F(ListenTest, PortZeroListensOnBothFamiliesAtOneSystemChosenPort) {
  // The streamed text is evaluated only when the assertion fails, so `error` is not dereferenced
  // while it is empty after a success.
  ASSERT_TRUE(sock->acceptOnPort(0, &error)) << error->description;
  const std::uint16_t port = sock->localPort();
  EXPECT_NE(port, 0);
  EXPECT_FALSE(sock->isDisconnected());
  EXPECT_FALSE(sock->isConnected());
  EXPECT_TRUE(sock->isIPv4());
  // The clients stay open: a child whose peer has gone disconnects and forgets its addresses.
  int client4 = -1;
  QuernSocketPtr child4 = acceptFrom(address4(port), &client4);
  EXPECT_TRUE(child4->isIPv4());
  EXPECT_EQ(child4->localPort(), port);
  ::close(client4);
  // The same `port` is used for the IPv6 client, which shows that both families share the one
  // number the system chose.
  if (canBindIPv6Loopback()) {
    EXPECT_TRUE(sock->isIPv6());
    int client6 = -1;
    QuernSocketPtr child6 = acceptFrom(address6(port), &client6);
    EXPECT_TRUE(child6->isIPv6());
    EXPECT_EQ(child6->connectedHost(), "::1");
    ::close(client6);
  }
}

// A socket bound, without listening, to the IPv4 side of `port` with SO_REUSEADDR: it keeps other
// processes' listeners off the port (so that no one else answers there), yet lets the listener
// under test bind and listen beside it. -1 if the port's IPv4 side is taken.
int holdIPv4Side(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0) return fd;
  ::close(fd);
  return -1;
}

TEST_F(ListenTest, FailureOfTheIPv6ListenerUndoesTheIPv4One) {
  if (!canBindIPv6Loopback()) GTEST_SKIP() << "no IPv6 here";
  // Take a port on IPv6 only, one whose IPv4 side is free.
  int blocker = -1, placeholder = -1;
  std::uint16_t port = 0;
  // Each try lets the system choose a new IPv6 port and keeps it only if holdIPv4Side can hold the
  // same number. A failed try's blocker is closed at the start of the next one; after 50 failures
  // the assertion below ends the test.
  for (int tries = 0; placeholder < 0 && tries < 50; ++tries) {
    if (blocker >= 0) ::close(blocker);
    blocker = ::socket(AF_INET6, SOCK_STREAM, 0);
    // Without IPV6_V6ONLY a socket bound to the IPv6 wildcard could take the IPv4 side as well,
    // and the listener would then fail on IPv4 before it ever came to IPv6.
    int on = 1;
    ::setsockopt(blocker, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    Bytes any6 = address6(0);
    reinterpret_cast<sockaddr_in6*>(any6.data())->sin6_addr = in6addr_any;
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(any6.data()), sizeof(sockaddr_in6)), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    sockaddr_in6 bound{};
    socklen_t size = sizeof bound;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&bound), &size);
    port = ntohs(bound.sin6_port);
    placeholder = holdIPv4Side(port);
  }
  ASSERT_GE(placeholder, 0);

  // The IPv4 bind can succeed beside the placeholder, so the address in use is the blocker's, on
  // IPv6.
  EXPECT_FALSE(sock->acceptOnPort(port, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, kPOSIXErrorDomain);
  EXPECT_EQ(error->code, EADDRINUSE);
  EXPECT_EQ(error->failureReason, "Error in bind() function");
  EXPECT_TRUE(sock->isDisconnected());
  // The placeholder is bound but does not listen, so a connection could only succeed if the IPv4
  // listener had been left behind.
  EXPECT_LT(rawConnect(address4(port)), 0);  // the IPv4 listener is gone

  ::close(blocker);
  // With the blocker closed, the same socket object can listen on the same port: the failed
  // attempt left neither a state nor a descriptor in the way.
  EXPECT_TRUE(sock->acceptOnPort(port, &error));
  ::close(placeholder);
}

TEST_F(ListenTest, InterfaceDescriptions) {
  // A free port for the descriptions that name one.
  QuernSocketPtr probe = QuernSocket::make(delegate, delegateQueue);
  ASSERT_TRUE(probe->acceptOnInterface("127.0.0.1", 0));
  const std::uint16_t free = probe->localPort();
  // Gives the port up again so that the "lo:" case can bind it.
  probe->disconnect();
  const std::string named = "lo:" + std::to_string(free);

  struct Case {
    // A port after the colon wins over the `port` argument: the first case passes 0 and still
    // expects the port named in its description.
    std::string description;
    std::uint16_t port;
    bool ipv4, ipv6;
    std::uint16_t expectedPort;  // 0: any
  } cases[] = {
      {named, 0, true, canBindIPv6Loopback(), free},
      {"127.0.0.1", 0, true, false, 0},
      {"localhost", 0, true, canBindIPv6Loopback(), 0},
      {"::1", 0, true, canBindIPv6Loopback(), 0},  // split at its colons: every interface
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    QuernSocketPtr s = QuernSocket::make(delegate, delegateQueue);
    ASSERT_TRUE(s->acceptOnInterface(c.description, c.port, &error)) << error->description;
    EXPECT_EQ(s->isIPv4(), c.ipv4);
    EXPECT_EQ(s->isIPv6(), c.ipv6);
    if (c.expectedPort) {
      EXPECT_EQ(s->localPort(), c.expectedPort);
    }
    // Detaches the recorder before `s` goes out of scope, because a listener destroyed while
    // listening reports a disconnect to its delegate.
    s->synchronouslySetDelegate({});
  }
}

TEST_F(ListenTest, RefusalsAndTheirTexts) {
  struct Case {
    const char* name;
    // Gets a fresh socket for each case, so settings changed by one case do not reach the next.
    std::function<bool(QuernSocket&, std::optional<QuernSocketError>*)> attempt;
    // 1 where the socket's own settings forbid listening, 2 where the interface or path given
    // cannot be used.
    int code;
    std::string text;
  } cases[] = {
      {"unknown interface",
       [](QuernSocket& s, auto* e) { return s.acceptOnInterface("no-such-if0", 0, e); }, 2,
       "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address."},
      {"IPv4 disabled, IPv4-only interface",
       [](QuernSocket& s, auto* e) {
         s.setIPv4Enabled(false);
         return s.acceptOnInterface("127.0.0.1", 0, e);
       },
       2, "IPv4 has been disabled and specified interface doesn't support IPv6."},
      {"both families disabled",
       [](QuernSocket& s, auto* e) {
         s.setIPv4Enabled(false);
         s.setIPv6Enabled(false);
         return s.acceptOnPort(0, e);
       },
       1, "Both IPv4 and IPv6 have been disabled. Must enable at least one protocol first."},
      {"no delegate",
       [](QuernSocket& s, auto* e) {
         s.setDelegate({});
         return s.acceptOnPort(0, e);
       },
       1, "Attempting to accept without a delegate. Set a delegate first."},
      {"no delegate queue",
       [](QuernSocket& s, auto* e) {
         s.setDelegateQueue(nullptr);
         return s.acceptOnPath("/tmp/unused", e);
       },
       1, "Attempting to accept without a delegate queue. Set a delegate queue first."},
      {"path too long",
       [](QuernSocket& s, auto* e) { return s.acceptOnPath(std::string(108, 'p'), e); }, 2,
       "Unknown interface. Specify valid interface by name (e.g. \"en1\") or IP address."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuernSocketPtr s = QuernSocket::make(delegate, delegateQueue);
    std::optional<QuernSocketError> e;
    EXPECT_FALSE(c.attempt(*s, &e));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->domain, kQuernSocketErrorDomain);
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->description, c.text);
    EXPECT_TRUE(s->isDisconnected());
  }
}

TEST_F(ListenTest, SecondListenIsRefusedAndTheFirstGoesOn) {
  ASSERT_TRUE(sock->acceptOnInterface("127.0.0.1", 0));
  const std::uint16_t port = sock->localPort();
  EXPECT_FALSE(sock->acceptOnPort(0, &error));
  EXPECT_EQ(error->description,
            "Attempting to accept while connected or accepting connections. Disconnect first.");
  // The refused call must not have disturbed the first listener, so a client still gets through on
  // the port noted before it.
  EXPECT_TRUE(acceptFrom(address4(port)));
}

TEST_F(ListenTest, PathListenerReplacesAStaleFileAndOpensToEveryone) {
  const std::string path = dir.path("agent.sock");
  std::ofstream(path) << "stale";
  ASSERT_TRUE(sock->acceptOnPath(path, &error)) << error->description;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // bind() creates the file with the umask applied, so under a usual umask the full 0777 needs the
  // listener to set the mode itself.
  EXPECT_EQ(info.st_mode & 0777, 0777u);
  int client = -1;  // open until the child is looked at, which forgets its addresses once closed
  QuernSocketPtr child = acceptFrom(addressU(path), &client);
  EXPECT_TRUE(child->isUnix());
  EXPECT_FALSE(child->connectedHost());
  EXPECT_EQ(child->connectedPort(), 0);
  EXPECT_EQ(child->localPort(), 0);
  // Read inside performBlock, so on the socket's own queue. The value is -1 for a Unix-domain
  // child although it is connected.
  child->performBlock([&] { EXPECT_EQ(child->socketFD(), -1); });
  ::close(client);
}

TEST_F(ListenTest, PathOfTheLongestLengthWorksAndAMissingFolderFails) {
  const std::string base = dir.path("");
  ASSERT_LT(base.size(), 100u);
  // A Unix address has 108 bytes for the path including the closing zero, which leaves 107. With a
  // base of 20 characters, 87 are added. The check on the base keeps the subtraction from
  // wrapping.
  const std::string longest = base + std::string(107 - base.size(), 'n');
  ASSERT_EQ(longest.size(), 107u);
  ASSERT_TRUE(sock->acceptOnPath(longest, &error)) << error->description;
  EXPECT_TRUE(acceptFrom(addressU(longest)));

  QuernSocketPtr other = QuernSocket::make(delegate, delegateQueue);
  // This path is short enough, so the failure comes from bind() and not from the length check seen
  // in RefusalsAndTheirTexts.
  EXPECT_FALSE(other->acceptOnPath(dir.path("missing/x.sock"), &error));
  EXPECT_EQ(error->failureReason, "Error in bind() function");
}

TEST_F(ListenTest, DisconnectedPathListenerRefusesAndAcceptsNothingMore) {
  const std::string path = dir.path("gone.sock");
  ASSERT_TRUE(sock->acceptOnPath(path));
  sock->disconnect();
  // Waiting for the report first makes sure the listener has shut down before the connection is
  // tried. A disconnect asked for locally carries no error.
  EXPECT_FALSE(delegate->next(Event::Disconnect, sock).error);
  EXPECT_LT(rawConnect(addressU(path)), 0);
  EXPECT_TRUE(delegate->quiet(Event::Accept));
}

TEST_F(ListenTest, ConnectionsArrivingTogetherAreAllAccepted) {
  ASSERT_TRUE(sock->acceptOnInterface("127.0.0.1", 0));
  std::vector<int> clients;
  for (int i = 0; i < 10; ++i) clients.push_back(rawConnect(address4(sock->localPort())));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(delegate->next(Event::Accept, sock).child);
  for (int fd : clients) ::close(fd);
}

// Peers that connect faster than the delegate takes their connections up (here it takes none
// for a while) wait in the kernel's listen queue, not in descriptors of ours; once the delegate is
// free again every one of them is served.
TEST_F(ListenTest, ConnectionsTheDelegateHasYetToTakeUpHoldABoundedNumberOfDescriptors) {
  ASSERT_TRUE(sock->acceptOnPath(dir.path("busy.sock")));
  std::promise<void> free;
  // The delegate queue is serial, so this one block holds up all later delegate calls until `free`
  // is set. If an assertion ends the test early, destroying the promise also makes the future
  // ready and releases the queue.
  delegateQueue->async([done = free.get_future()] { done.wait(); });
  const std::ptrdiff_t before = settledSocketCount();
  constexpr int kClients = 200;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(rawConnect(addressU(dir.path("busy.sock"))));
  ASSERT_EQ(std::count(clients.begin(), clients.end(), -1), 0);
  // The connections accepted show as sockets of this process beside the clients' own.
  const std::ptrdiff_t accepted = settledSocketCount() - before - kClients;
  // With 5 sockets before and 221 after, 221 - 5 - 200 = 16 were accepted. The lower bound shows
  // that the listener does accept ahead of the delegate, the upper one that it stops.
  EXPECT_GE(accepted, QuernSocket::kMaxAcceptsInFlight / 2);
  EXPECT_LE(accepted, QuernSocket::kMaxAcceptsInFlight);

  free.set_value();
  for (int i = 0; i < kClients; ++i) ASSERT_TRUE(delegate->next(Event::Accept, sock).child);
  for (int fd : clients) ::close(fd);
}

TEST_F(ListenTest, ConnectionAcceptedWithoutADelegateQueueIsClosed) {
  ASSERT_TRUE(sock->acceptOnInterface("127.0.0.1", 0));
  // Removed only after listening has begun, since a listen without a delegate queue is refused.
  sock->synchronouslySetDelegateQueue(nullptr);
  int client = rawConnect(address4(sock->localPort()));
  ASSERT_GE(client, 0);
  // Limits the wait to 5s: a connection left open makes recv return -1, while a closed one gives
  // 0.
  timeval wait{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte;
  EXPECT_EQ(::recv(client, &byte, 1, 0), 0);  // closed, not left hanging
  ::close(client);
}

TEST_F(ListenTest, ChildNotKeptIsClosedAndReportedWithoutSocket) {
  delegate->keepChildren = false;
  ASSERT_TRUE(sock->acceptOnInterface("127.0.0.1", 0));
  int client = -1;
  acceptFrom(address4(sock->localPort()), &client);
  // Waits for a disconnect of any socket, because the child is already being destroyed and the
  // report carries no pointer to match.
  Event e = delegate->next(Event::Disconnect);
  EXPECT_FALSE(e.sock);
  EXPECT_FALSE(e.error);
  char byte;
  EXPECT_EQ(::recv(client, &byte, 1, 0), 0);
  ::close(client);
}

TEST_F(ListenTest, ChildRunsOnTheQueueTheDelegateGives) {
  delegate = std::make_shared<Recorder>(
      std::initializer_list<Op>{Op::DidAcceptNewSocket, Op::NewSocketQueueForConnection});
  delegate->childQueue = dispatch::makeSerialQueue("child");
  // The fixture's socket was made with the old recorder, so a new one is needed for the recorder
  // that also answers with a queue for each connection.
  sock = QuernSocket::make(delegate, delegateQueue);
  ASSERT_TRUE(sock->acceptOnInterface("127.0.0.1", 0));
  QuernSocketPtr child = acceptFrom(address4(sock->localPort()));
  bool onGivenQueue = false;
  // performBlock returns after the block has run, so the local flag can be captured by reference
  // and read right after.
  child->performBlock([&] { onGivenQueue = delegate->childQueue->isCurrent(); });
  EXPECT_TRUE(onGivenQueue);
}

TEST_F(ListenTest, DestroyingReportsOnlyWhatWasStarted) {
  // Destroyed first, so a wrong report from it would leave a second disconnect in the recorder and
  // fail the quiet check at the end.
  QuernSocketPtr unused = QuernSocket::make(delegate, delegateQueue);
  unused.reset();
  ASSERT_TRUE(sock->acceptOnInterface("127.0.0.1", 0));
  sock.reset();
  Event e = delegate->next(Event::Disconnect);
  EXPECT_FALSE(e.sock);
  EXPECT_FALSE(e.error);
  EXPECT_TRUE(delegate->quiet(Event::Disconnect));
}

}  // namespace
}  // namespace quern::testing
