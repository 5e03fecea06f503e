// A peer that closes while the socket has no read queued, as after a request the program answered
// by waiting: the socket hears of it at once, tells its delegate and lets go of its descriptor; a
// half-duplex socket reports the closed read stream and goes on writing. Over every family, plain
// and over TLS with and without the peer's closing alert.
#include <dirent.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <set>
#include <thread>
#include <tuple>

#include "socket/tests/socket_test_support.h"
#include "socket/tests/tls_test_identity.h"

namespace quern::testing {
namespace {

// The inodes of this process's open sockets: a socket's descriptors are gone once its inode is.
std::set<ino_t> openSocketInodes() {
  std::set<ino_t> inodes;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return inodes;
  while (dirent* entry = ::readdir(dir)) {
    struct stat st {};
    if (entry->d_name[0] != '.' && ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 &&
        S_ISSOCK(st.st_mode))
      inodes.insert(st.st_ino);
  }
  ::closedir(dir);
  return inodes;
}

bool anyOpen(const std::set<ino_t>& inodes) {
  const std::set<ino_t> open = openSocketInodes();
  for (ino_t inode : inodes)
    if (open.count(inode)) return true;
  return false;
}

// Descriptors are closed by the dispatch layer's cancel handlers, shortly after the report.
bool allCloseWithin(const std::set<ino_t>& inodes, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (anyOpen(inodes)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

ino_t inodeOf(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  return st.st_ino;
}

enum class PeerKind { Plain, TlsWithAlert, TlsWithoutAlert };

// The far end: a plain blocking descriptor, optionally speaking TLS through OpenSSL directly, so
// that the test decides exactly what reaches the socket when the peer stops.
class Peer {
 public:
  Peer(int fd, PeerKind kind) : fd_(fd), kind_(kind) {
    if (kind == PeerKind::Plain) return;
    ctx_ = SSL_CTX_new(TLS_client_method());
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd);
  }
  ~Peer() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool handshake() { return !ssl_ || SSL_connect(ssl_) == 1; }
  void send(const std::string& data) {
    if (ssl_)
      ASSERT_EQ(SSL_write(ssl_, data.data(), static_cast<int>(data.size())),
                static_cast<int>(data.size()));
    else
      rawSend(fd_, data);
  }
  std::string receive(std::size_t n) {
    if (!ssl_) return rawReceive(fd_, n);
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const int r = SSL_read(ssl_, out.data() + got, static_cast<int>(n - got));
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }
  // Stops sending: the closing alert when this kind sends one, then the end of the stream.
  void stopSending() {
    if (kind_ == PeerKind::TlsWithAlert) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
  }

 private:
  int fd_;
  PeerKind kind_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

std::string kindName(PeerKind kind) {
  switch (kind) {
    case PeerKind::Plain:
      return "Plain";
    case PeerKind::TlsWithAlert:
      return "TlsWithAlert";
    case PeerKind::TlsWithoutAlert:
      return "TlsWithoutAlert";
  }
  return "";
}

using Case = std::tuple<Family, PeerKind>;

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return familyName({std::get<0>(info.param), 0}) + kindName(std::get<1>(info.param));
}

// A socket accepted from a peer of the case's kind, secured when the peer speaks TLS, that has
// read the peer's first line and has no read queued.
class EndOfStreamTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (family() == Family::IPv6 && !canBindIPv6Loopback())
      GTEST_SKIP() << "::1 cannot be bound here";
    pair_.listener = listen(family(), dir_, Recorder::kAll);
    const std::set<ino_t> before = openSocketInodes();
    pair_.peer = rawConnect(pair_.listener.address);
    ASSERT_GE(pair_.peer, 0);
    sock_ = events().next(Event::Accept).child;
    ASSERT_TRUE(sock_);
    for (ino_t inode : openSocketInodes())
      if (!before.count(inode) && inode != inodeOf(pair_.peer)) socketInodes_.insert(inode);
    ASSERT_FALSE(socketInodes_.empty());
    peer_ = std::make_unique<Peer>(pair_.peer, kind());
  }

  // Secures the connection when the peer speaks TLS; the peer then sends `lines` and the socket
  // reads the first of them.
  void exchangeFirstLine(const std::string& lines) {
    if (kind() != PeerKind::Plain) {
      sock_->startTLS(serverSettings());
      ASSERT_TRUE(peer_->handshake());
    }
    peer_->send(lines);
    sock_->readDataToData(QuernSocket::LFData(), 5, 1);
    EXPECT_EQ(text(events().next(Event::Read, sock_).data), "unknown\n");
  }

  void expectClosedByPeer() {
    Event e = events().next(Event::Disconnect, sock_);
    ASSERT_TRUE(e.error);
    EXPECT_EQ(e.error->domain, kQuernSocketErrorDomain);
    EXPECT_EQ(e.error->code, kQuernSocketClosedError);
    EXPECT_EQ(e.error->description, "Socket closed by remote peer");
    EXPECT_TRUE(allCloseWithin(socketInodes_, 5s)) << "the socket kept its descriptor";
  }

  Family family() const { return std::get<0>(GetParam()); }
  PeerKind kind() const { return std::get<1>(GetParam()); }
  Recorder& events() { return *pair_.listener.delegate; }

  TempDir dir_;
  AcceptedPair pair_;
  QuernSocketPtr sock_;
  std::set<ino_t> socketInodes_;  // the accepted socket's, not the peer's
  std::unique_ptr<Peer> peer_;
};

TEST_P(EndOfStreamTest, PeerClosingWhileNoReadIsQueuedClosesTheSocket) {
  exchangeFirstLine("unknown\n");
  peer_->stopSending();
  expectClosedByPeer();
}

TEST_P(EndOfStreamTest, BufferedLineWaitsForTheNextReadThenTheSocketCloses) {
  exchangeFirstLine("unknown\nmore\n");
  peer_->stopSending();
  EXPECT_TRUE(events().quiet(Event::Disconnect, sock_, 300ms));
  EXPECT_TRUE(anyOpen(socketInodes_));
  sock_->readDataToData(QuernSocket::LFData(), 5, 2);
  EXPECT_EQ(text(events().next(Event::Read, sock_).data), "more\n");
  expectClosedByPeer();
}

TEST_P(EndOfStreamTest, HalfDuplexSocketReportsTheClosedStreamAndKeepsWriting) {
  sock_->setAutoDisconnectOnClosedReadStream(false);
  exchangeFirstLine("unknown\n");
  peer_->stopSending();
  events().next(Event::ReadStreamClosed, sock_);
  EXPECT_TRUE(events().quiet(Event::Disconnect, sock_, 200ms));
  EXPECT_TRUE(anyOpen(socketInodes_));

  sock_->writeData(bytes("still here\n"), 5, 2);
  events().next(Event::Write, sock_);
  EXPECT_EQ(peer_->receive(11), "still here\n");

  sock_->disconnect();
  Event e = events().next(Event::Disconnect, sock_);
  EXPECT_FALSE(e.error);
  EXPECT_TRUE(allCloseWithin(socketInodes_, 5s)) << "the socket kept its descriptor";
}

INSTANTIATE_TEST_SUITE_P(
    FamiliesAndPeers, EndOfStreamTest,
    ::testing::Combine(::testing::Values(Family::IPv4, Family::IPv6, Family::Unix),
                       ::testing::Values(PeerKind::Plain, PeerKind::TlsWithAlert,
                                         PeerKind::TlsWithoutAlert)),
    caseName);

}  // namespace
}  // namespace quern::testing
