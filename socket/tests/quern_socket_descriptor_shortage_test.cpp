// A listening process that runs out of descriptors: connections that arrive meanwhile wait without
// the listener spinning, the process lives on, a connect or a listen fails through its error, and
// once descriptors are free again every waiting connection is accepted and served. The server runs
// in a child process whose descriptor limit is lowered and used up; the test talks to it through
// pipes.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <set>
#include <thread>

#include "socket/tests/socket_test_support.h"
#include "testing/sanitizer_build.h"

namespace quern::testing {
namespace {

constexpr rlim_t kDescriptorLimit = 128;
// Connections made while the server has no descriptor left: more than its limit, which they
// could not all hold at once even when free. Each costs the server one descriptor once accepted.
constexpr int kConnections = 300;

enum Command : char {
  CpuTime = 'c',
  TryConnect = 'n',
  ListenWithOneLeft = 'l',
  FreeDescriptors = 'f',
  Quit = 'q'
};

// Answers every line with itself, then closes the connection.
class EchoServer : public QuernSocketDelegate {
 public:
  EchoServer()
      : QuernSocketDelegate({Op::DidAcceptNewSocket, Op::DidReadData, Op::DidDisconnect}) {}
  void didAcceptNewSocket(const QuernSocketPtr&, const QuernSocketPtr& child) override {
    children_.insert(child);
    // No time-out: a request timer would want a descriptor of its own here.
    child->readDataToData(QuernSocket::LFData(), -1, 0);
  }
  void didReadData(const QuernSocketPtr& sock, Bytes data, std::int64_t) override {
    sock->writeData(std::move(data), -1, 0);
    sock->disconnectAfterWriting();
  }
  void socketDidDisconnect(const QuernSocketPtr& sock,
                           const std::optional<QuernSocketError>&) override {
    children_.erase(sock);
  }

 private:
  std::set<QuernSocketPtr> children_;  // on the delegate queue only
};

bool writeAll(int fd, const void* data, std::size_t size) {
  return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

bool readAll(int fd, void* data, std::size_t size, std::chrono::milliseconds timeout = 10s) {
  auto* out = static_cast<char*>(data);
  while (size > 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    const ssize_t n = ::read(fd, out, size);
    if (n <= 0) return false;
    out += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::int64_t cpuMicroseconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

// Opens /dev/null until no descriptor is left.
bool useUpDescriptors(std::vector<int>& fillers) {
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
  return errno == EMFILE;
}

// The child process: listens, uses up its descriptors, tells the test its port and then does
// what the test asks. Returns its exit status.
int serveWhileShort(Family family, const std::string& path, int toTest, int fromTest) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = kDescriptorLimit;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;

  auto server = std::make_shared<EchoServer>();
  QuernSocketPtr listener = QuernSocket::make(server, dispatch::makeSerialQueue("echo server"));
  const bool listening = family == Family::Unix ? listener->acceptOnPath(path)
                                                : listener->acceptOnInterface("127.0.0.1", 0);
  if (!listening) return 11;
  const std::uint16_t port = listener->localPort();

  std::vector<int> fillers;
  if (!useUpDescriptors(fillers)) return 12;
  if (!writeAll(toTest, &port, sizeof port)) return 13;

  for (char command; ::read(fromTest, &command, 1) == 1;) {
    switch (command) {
      case CpuTime: {
        const std::int64_t now = cpuMicroseconds();
        if (!writeAll(toTest, &now, sizeof now)) return 14;
        break;
      }
      case TryConnect: {
        auto client = QuernSocket::make(server, dispatch::makeSerialQueue("client"));
        std::optional<QuernSocketError> error;
        const bool started = family == Family::Unix
                                 ? client->connectToPath(path, &error)
                                 : client->connectToAddress(address4(port), &error);
        const std::int32_t code = started ? 0 : error ? static_cast<std::int32_t>(error->code) : -1;
        if (!writeAll(toTest, &code, sizeof code)) return 15;
        break;
      }
      case ListenWithOneLeft: {
        ::close(fillers.back());
        fillers.pop_back();
        auto second = QuernSocket::make(server, dispatch::makeSerialQueue("second listener"));
        std::optional<QuernSocketError> error;
        const bool listens = family == Family::Unix
                                 ? second->acceptOnPath(path + ".second", &error)
                                 : second->acceptOnInterface("127.0.0.1", 0, &error);
        const std::int32_t code = listens ? 0 : error ? static_cast<std::int32_t>(error->code) : -1;
        second->disconnect();
        second.reset();
        // Its descriptors go with the sources' cancel handlers, on its queue.
        std::this_thread::sleep_for(50ms);
        if (!useUpDescriptors(fillers) || !writeAll(toTest, &code, sizeof code)) return 19;
        break;
      }
      case FreeDescriptors:
        for (int fd : fillers) ::close(fd);
        fillers.clear();
        if (!writeAll(toTest, &command, 1)) return 16;
        break;
      case Quit:
        return 0;
      default:
        return 17;
    }
  }
  return 18;
}

class DescriptorShortageTest : public FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    if (IsSkipped()) return;
    if (qp::testing::kTypeChecksNeedDescriptors)
      GTEST_SKIP() << "the sanitizer's type checks need descriptors of their own";
    int toTest[2], fromTest[2];
    ASSERT_EQ(::pipe2(toTest, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromTest, O_CLOEXEC), 0);
    const std::string path = dir_.path("server.sock");
    // Before any thread of the dispatch layer exists in this process, so the child may start its
    // own.
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::close(toTest[0]);
      ::close(fromTest[1]);
      ::_exit(serveWhileShort(GetParam(), path, toTest[1], fromTest[0]));
    }
    ::close(toTest[1]);
    ::close(fromTest[0]);
    fromChild_ = toTest[0];
    toChild_ = fromTest[1];
    std::uint16_t port = 0;
    ASSERT_TRUE(readAll(fromChild_, &port, sizeof port)) << "the server did not start";
    address_ = GetParam() == Family::Unix ? addressU(path) : address4(port);
  }

  void TearDown() override {
    if (child_ > 0) {
      ask(Quit);
      int status = 0;
      // A server stuck in its own queues would never quit.
      const auto end = std::chrono::steady_clock::now() + 10s;
      while (::waitpid(child_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
          ADD_FAILURE() << "the server did not quit";
          ::kill(child_, SIGKILL);
          ::waitpid(child_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_TRUE(WIFEXITED(status)) << "the server died of signal " << WTERMSIG(status);
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }
    }
    for (int fd : {fromChild_, toChild_})
      if (fd >= 0) ::close(fd);
  }

  template <typename Answer = char>
  Answer ask(Command command) {
    Answer answer{};
    EXPECT_TRUE(writeAll(toChild_, &command, 1));
    if (command != Quit) {
      EXPECT_TRUE(readAll(fromChild_, &answer, sizeof answer)) << "no answer to " << command;
    }
    return answer;
  }

  bool childAlive() { return ::waitpid(child_, nullptr, WNOHANG) == 0; }

  pid_t child_ = -1;
  int fromChild_ = -1, toChild_ = -1;
  Bytes address_;
};

TEST_P(DescriptorShortageTest, ListenerWaitsOutTheShortageThenServesEveryWaitingConnection) {
  // Before any connection waits, so that the first listener has nothing to take the descriptor
  // for.
  const auto listenResult = ask<std::int32_t>(ListenWithOneLeft);
  EXPECT_TRUE(listenResult == 0 || listenResult == EMFILE) << listenResult;
  EXPECT_TRUE(childAlive());

  std::vector<int> clients;
  for (int i = 0; i < kConnections; ++i) {
    const int fd = rawConnect(address_);
    ASSERT_GE(fd, 0);
    rawSend(fd, "request " + std::to_string(i) + "\n");
    clients.push_back(fd);
  }

  // Short of descriptors, the listener tries again now and then instead of all the time.
  const auto before = ask<std::int64_t>(CpuTime);
  std::this_thread::sleep_for(1s);
  const auto after = ask<std::int64_t>(CpuTime);
  EXPECT_LT(after - before, 100000) << "microseconds of CPU in a second of shortage";
  EXPECT_TRUE(childAlive());
  EXPECT_EQ(ask<std::int32_t>(TryConnect), EMFILE);
  for (int fd : clients) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "a connection was answered without a descriptor";
  }

  ask(FreeDescriptors);
  for (int i = 0; i < kConnections; ++i) {
    const std::string line = "request " + std::to_string(i) + "\n";
    pollfd p{clients[static_cast<std::size_t>(i)], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "connection " << i << " was never served";
    EXPECT_EQ(rawReceive(clients[static_cast<std::size_t>(i)], line.size()), line);
    ::close(clients[static_cast<std::size_t>(i)]);
  }
  EXPECT_TRUE(childAlive());
}

INSTANTIATE_TEST_SUITE_P(Families, DescriptorShortageTest,
                         ::testing::Values(Family::IPv4, Family::Unix), familyName);

}  // namespace
}  // namespace quern::testing
