// Many clients at once against one listener: every line sent comes back, in order, to its sender.
#include <sys/resource.h>

#include <atomic>
#include <map>

#include "socket/tests/socket_test_support.h"

namespace quern::testing {
namespace {

// Two echo servers are put under load. In the first test 500 socket clients keep one line each in
// flight: a connect or a returned line triggers the next send, until the last line is back and the
// waiting test thread is woken. In the second, raw peers on their own threads exchange lines while
// a callback and another thread make synchronous socket calls under one shared lock. Callbacks run
// on several queues, so state they share with other threads is atomic or guarded by a mutex.
constexpr int kClients = 500;
constexpr int kLinesPerClient = 100;

// The listener's side: echoes every line, the way a line-based server does, all of its children
// reporting on one serial queue.
class EchoServer : public QuernSocketDelegate {
 public:
  EchoServer()
      : QuernSocketDelegate({Op::DidAcceptNewSocket, Op::DidReadData, Op::DidDisconnect}) {}
  void didAcceptNewSocket(const QuernSocketPtr&, const QuernSocketPtr& child) override {
    {
      std::lock_guard lock(mutex_);
      // The list holds a reference, so the child lives on after this callback returns.
      children_.push_back(child);
    }
    child->readDataToData(QuernSocket::LFData(), 30, 0);
  }
  void didReadData(const QuernSocketPtr& sock, Bytes data, std::int64_t) override {
    // The echo is queued before the next line is asked for, so echoes leave in the order in which
    // the lines came.
    sock->writeData(std::move(data), 30, 0);
    sock->readDataToData(QuernSocket::LFData(), 30, 0);
  }
  void socketDidDisconnect(const QuernSocketPtr&,
                           const std::optional<QuernSocketError>& error) override {
    // A client going away is the normal end of a connection here, so that error does not count as
    // a failure.
    if (error && error->code != kQuernSocketClosedError) ++failures;
  }
  std::atomic<int> failures{0};

 private:
  std::mutex mutex_;
  std::vector<QuernSocketPtr> children_;
};

// The clients' side: each client sends its next line once the previous one came back.
class Clients : public QuernSocketDelegate {
 public:
  Clients() : QuernSocketDelegate({Op::DidConnectToHost, Op::DidReadData, Op::DidDisconnect}) {}

  // Client and line number make the text unique, so an echo sent to the wrong client or out of
  // order shows up as a mismatch.
  static std::string line(int client, int n) {
    return "client " + std::to_string(client) + " line " + std::to_string(n) + "\n";
  }
  // This has to run before the socket connects: the connect callback looks the number up, and a
  // missing entry would throw.
  void add(const QuernSocketPtr& sock, int client) {
    std::lock_guard lock(mutex_);
    ids_[sock.get()] = client;
  }
  void didConnectToHost(const QuernSocketPtr& sock, const std::string&, std::uint16_t) override {
    send(sock, 0);
  }
  void didReadData(const QuernSocketPtr& sock, Bytes data, std::int64_t tag) override {
    const int client = idOf(sock);
    // The tag is the number of the line sent, so the expected text can be rebuilt without storing
    // it.
    if (text(data) != line(client, static_cast<int>(tag))) ++mismatches;
    // Lines run from 0 to 99; the reply with tag 99 sends nothing more and counts the client as
    // finished.
    if (tag + 1 < kLinesPerClient) {
      send(sock, static_cast<int>(tag) + 1);
    } else {
      std::lock_guard lock(mutex_);
      ++finished_;
      cv_.notify_all();
    }
  }
  void socketDidDisconnect(const QuernSocketPtr&,
                           const std::optional<QuernSocketError>& error) override {
    if (error) ++failures;
  }
  bool waitAll(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so clients that finish early are not missed. False
    // means that the time ran out first.
    return cv_.wait_for(lock, timeout, [&] { return finished_ == kClients; });
  }
  int finished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  std::atomic<int> mismatches{0};
  std::atomic<int> failures{0};

 private:
  int idOf(const QuernSocketPtr& sock) {
    std::lock_guard lock(mutex_);
    return ids_.at(sock.get());
  }
  void send(const QuernSocketPtr& sock, int n) {
    // Write and read share the tag n. The lock inside idOf is released before the socket is
    // called.
    sock->writeData(bytes(line(idOf(sock), n)), 30, n);
    sock->readDataToData(QuernSocket::LFData(), 30, n);
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<const QuernSocket*, int> ids_;
  int finished_ = 0;
};

TEST(Stress, FiveHundredClientsEachDoAHundredLineRoundTrips) {
  // Each connection holds both its ends; the limit is raised to leave room for many more.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // With 500 clients this asks for 4000 descriptors, although the connections themselves take
  // 1000.
  if (limit.rlim_cur < 8 * kClients) GTEST_SKIP() << "too few descriptors allowed";

  auto server = std::make_shared<EchoServer>();
  QuernSocketPtr listener = QuernSocket::make(server, dispatch::makeSerialQueue("socketQueue"));
  ASSERT_TRUE(listener->acceptOnInterface("127.0.0.1", 0));
  const Bytes address = address4(listener->localPort());

  auto clients = std::make_shared<Clients>();
  std::vector<dispatch::QueuePtr> queues;
  for (int i = 0; i < 4; ++i) queues.push_back(dispatch::makeSerialQueue("clients"));
  std::vector<QuernSocketPtr> sockets;
  for (int i = 0; i < kClients; ++i) {
    // The clients are spread evenly over four serial queues, 125 on each, so callbacks of
    // different clients can run at the same time.
    QuernSocketPtr s = QuernSocket::make(clients, queues[static_cast<std::size_t>(i) % 4]);
    clients->add(s, i);
    std::optional<QuernSocketError> error;
    ASSERT_TRUE(s->connectToAddress(address, &error)) << error->description;
    sockets.push_back(s);
  }
  EXPECT_TRUE(clients->waitAll(std::chrono::seconds(240))) << clients->finished() << " finished";
  EXPECT_EQ(clients->mismatches.load(), 0);
  EXPECT_EQ(clients->failures.load(), 0);
  EXPECT_EQ(server->failures.load(), 0);
  // Taking the delegates off first means that the sockets going away afterwards report to neither
  // object.
  for (const QuernSocketPtr& s : sockets) s->synchronouslySetDelegate({});
  listener->synchronouslySetDelegate({});
}

// The servers of this system keep their connections in a list under a lock and call synchronous
// socket operations while holding it, both from callbacks and from other threads.
TEST(Stress, SynchronousCallsUnderALockFromCallbacksAndOtherThreads) {
  struct LockingServer : QuernSocketDelegate {
    LockingServer() : QuernSocketDelegate({Op::DidAcceptNewSocket, Op::DidReadData}) {}
    void didAcceptNewSocket(const QuernSocketPtr&, const QuernSocketPtr& child) override {
      {
        std::lock_guard lock(listMutex);
        children.push_back(child);
      }
      child->readDataToData(QuernSocket::LFData(), 30, 0);
    }
    void didReadData(const QuernSocketPtr& sock, Bytes data, std::int64_t) override {
      {
        std::lock_guard lock(listMutex);
        // This synchronous call runs in a callback with the list locked, while the inspector
        // thread does the same from outside.
        for (const QuernSocketPtr& child : children) connected += child->isConnected();
      }
      sock->writeData(std::move(data), 30, 0);
      sock->readDataToData(QuernSocket::LFData(), 30, 0);
    }
    std::mutex listMutex;
    std::vector<QuernSocketPtr> children;
    std::atomic<int> connected{0};
  };
  auto server = std::make_shared<LockingServer>();
  QuernSocketPtr listener = QuernSocket::make(server, dispatch::makeSerialQueue("socketQueue"));
  ASSERT_TRUE(listener->acceptOnInterface("127.0.0.1", 0));

  constexpr int kPeers = 8, kLines = 200;
  std::atomic<bool> stop{false};
  // If a synchronous call had to wait for a callback that itself waits for this lock, neither
  // would move and the test would hang.
  std::thread inspector([&] {
    while (!stop) {
      std::lock_guard lock(server->listMutex);
      for (const QuernSocketPtr& child : server->children) child->connectedPort();
    }
  });
  std::vector<std::thread> peers;
  std::atomic<int> echoed{0};
  for (int p = 0; p < kPeers; ++p) {
    // The peer's number is captured by value because the loop goes on changing it.
    peers.emplace_back([&, p] {
      int fd = rawConnect(address4(listener->localPort()));
      for (int i = 0; i < kLines; ++i) {
        const std::string line = std::to_string(p) + ":" + std::to_string(i) + "\n";
        rawSend(fd, line);
        echoed += rawReceive(fd, line.size()) == line;
      }
      ::close(fd);
    });
  }
  for (std::thread& t : peers) t.join();
  // The inspector is stopped after the peers have finished, so the lock is contended during the
  // whole exchange.
  stop = true;
  inspector.join();
  // Eight peers with 200 lines each make 1600 matching echoes.
  EXPECT_EQ(echoed.load(), kPeers * kLines);
  EXPECT_GT(server->connected.load(), 0);
  listener->synchronouslySetDelegate({});
}

}  // namespace
}  // namespace quern::testing
