// Test helpers for QuernSocket: a delegate that records every event for the test thread to wait
// on, temporary folders, loopback addresses and plain blocking peers.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/queue.h"
#include "socket/quern_socket.h"

namespace quern::testing {

using namespace std::chrono_literals;
using Op = QuernSocketDelegate::Op;

// Copies the characters, so the result may outlive `text`. A std::string argument keeps its
// embedded zero bytes; a plain literal ends at its first one.
inline Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
inline std::string text(const Bytes& data) {
  return std::string(data.begin(), data.end());
}

// One delegate call as a value. Recorder fills it by position, so a field added or moved here must
// be matched in each `Event{...}` below.
struct Event {
  enum Kind {
    Accept,
    Connect,
    Read,
    ReadPartial,
    Write,
    WritePartial,
    ReadStreamClosed,
    Disconnect,
    Secure,
    Trust
  };
  Kind kind;
  QuernSocketPtr sock;  // nullptr for a disconnect reported while the socket was destroyed
  QuernSocketPtr child;
  Bytes data;
  std::int64_t tag = 0;
  // Byte count of a ReadPartial or WritePartial event; 0 for the other kinds.
  std::uint64_t length = 0;
  std::string host;
  std::uint16_t port = 0;
  std::optional<QuernSocketError> error;
};

// Records events; keeps every accepted child alive. Answers time-out questions from a list of
// extensions (then 0) and records the elapsed values it was asked with.
class Recorder : public QuernSocketDelegate {
 public:
  // Leaves out the partial-progress, time-out and closed-read-stream operations, which kAll adds
  // for the accepted-peer tests.
  static constexpr std::initializer_list<Op> kUsual = {Op::DidAcceptNewSocket, Op::DidConnectToHost,
                                                       Op::DidReadData, Op::DidWriteData,
                                                       Op::DidDisconnect};
  static constexpr std::initializer_list<Op> kAll = {
      Op::DidAcceptNewSocket, Op::DidConnectToHost,   Op::DidReadData,
      Op::DidReadPartialData, Op::DidWriteData,       Op::DidWritePartialData,
      Op::ShouldTimeoutRead,  Op::ShouldTimeoutWrite, Op::DidCloseReadStream,
      Op::DidDisconnect};

  explicit Recorder(std::initializer_list<Op> ops = kUsual) : QuernSocketDelegate(ops) {}

  // The next event of `kind` (of `sock` when given), taken out of the log; fails the test after
  // `timeout`.
  Event next(Event::Kind kind, const QuernSocketPtr& sock = nullptr,
             std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    std::optional<Event> found;
    // The predicate runs under the mutex and before the first wait, so an event logged earlier
    // returns at once. Events of other kinds stay in the log: taking a Write and then a Disconnect
    // does not prove that they arrived in that order.
    cv_.wait_for(lock, timeout, [&] { return (found = take(kind, sock)).has_value(); });
    if (!found) {
      ADD_FAILURE() << "no event of kind " << kind << " within " << timeout.count() << " ms";
      // The failure above does not stop the test, so the caller gets an event with null sockets,
      // no data and no error.
      return Event{kind, nullptr, nullptr, {}, 0, 0, {}, 0, {}};
    }
    return *found;
  }

  // True when no event of `kind` (of `sock`) arrives within `window`.
  bool quiet(Event::Kind kind, const QuernSocketPtr& sock = nullptr,
             std::chrono::milliseconds window = 300ms) {
    std::unique_lock lock(mutex_);
    // A matching event that is already in the log gives false without waiting, and it stays there
    // for a later next().
    return !cv_.wait_for(lock, window, [&] { return has(kind, sock); });
  }

  // Counts only what is still in the log. After two writes have been taken with next(), a count of
  // 0 means that there was no third.
  std::size_t count(Event::Kind kind) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Event& e : events_) n += e.kind == kind;
    return n;
  }

  std::vector<QuernSocketPtr> children() {
    std::lock_guard lock(mutex_);
    return children_;
  }
  // Gives up the recorder's references to the accepted sockets. A test that wants to destroy a
  // socket by resetting its own pointer must call this first, or the copy held here keeps the
  // socket alive.
  void dropChildren() {
    std::lock_guard lock(mutex_);
    children_.clear();
  }

  // Answers to successive time-out questions: the first entry answers the first question, and so
  // on. Set them before starting the operation that is to time out.
  std::vector<double> readExtensions, writeExtensions;
  // Appended under the mutex. Reading them after next() has returned an event logged later is
  // ordered by that same mutex.
  std::vector<double> readElapsed, writeElapsed;
  bool keepChildren = true;
  dispatch::QueuePtr childQueue;

  void didAcceptNewSocket(const QuernSocketPtr& sock, const QuernSocketPtr& child) override {
    std::lock_guard lock(mutex_);
    // Stored under the same lock as the event, so a thread woken by the Accept event already finds
    // the child in children(). record() would lock the mutex a second time, hence push().
    if (keepChildren) children_.push_back(child);
    push(Event{Event::Accept, sock, child, {}, 0, 0, {}, 0, {}});
  }
  dispatch::QueuePtr newSocketQueueForConnectionFromAddress(const Bytes&,
                                                            const QuernSocketPtr&) override {
    return childQueue;
  }
  void didConnectToHost(const QuernSocketPtr& sock, const std::string& host,
                        std::uint16_t port) override {
    record(Event{Event::Connect, sock, nullptr, {}, 0, 0, host, port, {}});
  }
  void didReadData(const QuernSocketPtr& sock, Bytes data, std::int64_t tag) override {
    record(Event{Event::Read, sock, nullptr, std::move(data), tag, 0, {}, 0, {}});
  }
  void didReadPartialDataOfLength(const QuernSocketPtr& sock, std::uint64_t length,
                                  std::int64_t tag) override {
    record(Event{Event::ReadPartial, sock, nullptr, {}, tag, length, {}, 0, {}});
  }
  void didWriteDataWithTag(const QuernSocketPtr& sock, std::int64_t tag) override {
    record(Event{Event::Write, sock, nullptr, {}, tag, 0, {}, 0, {}});
  }
  void didWritePartialDataOfLength(const QuernSocketPtr& sock, std::uint64_t length,
                                   std::int64_t tag) override {
    record(Event{Event::WritePartial, sock, nullptr, {}, tag, length, {}, 0, {}});
  }
  double shouldTimeoutReadWithTag(const QuernSocketPtr&, std::int64_t, double elapsed,
                                  std::uint64_t) override {
    std::lock_guard lock(mutex_);
    readElapsed.push_back(elapsed);
    return answer(readExtensions, readElapsed.size());
  }
  double shouldTimeoutWriteWithTag(const QuernSocketPtr&, std::int64_t, double elapsed,
                                   std::uint64_t) override {
    std::lock_guard lock(mutex_);
    writeElapsed.push_back(elapsed);
    // The size after the append is the number of this question, counted from 1. With
    // writeExtensions {0.1} and a 0.2 s time-out, the first question gets 0.1 and the second,
    // asked at 0.3 s, gets 0.
    return answer(writeExtensions, writeElapsed.size());
  }
  void socketDidCloseReadStream(const QuernSocketPtr& sock) override {
    record(Event{Event::ReadStreamClosed, sock, nullptr, {}, 0, 0, {}, 0, {}});
  }
  void socketDidDisconnect(const QuernSocketPtr& sock,
                           const std::optional<QuernSocketError>& error) override {
    record(Event{Event::Disconnect, sock, nullptr, {}, 0, 0, {}, 0, error});
  }

 protected:
  void record(Event e) {
    std::lock_guard lock(mutex_);
    push(std::move(e));
  }

 private:
  // `asked` counts from 1. Past the end of the list the answer is 0.0, so an empty list grants no
  // extension at all.
  static double answer(const std::vector<double>& answers, std::size_t asked) {
    return asked <= answers.size() ? answers[asked - 1] : 0.0;
  }
  bool matches(const Event& e, Event::Kind kind, const QuernSocketPtr& sock) const {
    // A null `sock` matches events of every socket. It is also the only way to find a disconnect
    // reported without its socket, since such an event equals no real pointer.
    return e.kind == kind && (!sock || e.sock == sock);
  }
  bool has(Event::Kind kind, const QuernSocketPtr& sock) const {
    for (const Event& e : events_)
      if (matches(e, kind, sock)) return true;
    return false;
  }
  // Removes the oldest match, so events of one kind and socket come out in the order they were
  // logged. Returning right after the erase matters, because erasing from a deque invalidates the
  // iterator.
  std::optional<Event> take(Event::Kind kind, const QuernSocketPtr& sock) {
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (matches(*it, kind, sock)) {
        Event e = std::move(*it);
        events_.erase(it);
        return e;
      }
    }
    return std::nullopt;
  }
  // Call with mutex_ held. All waiters are woken because each may be waiting for a different kind
  // or socket.
  void push(Event e) {
    events_.push_back(std::move(e));
    cv_.notify_all();
  }

  // Guards the log, the children and the elapsed lists. It is not recursive, so the private
  // helpers leave the locking to their callers.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Event> events_;
  std::vector<QuernSocketPtr> children_;
};

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quern.XXXXXX").string();
    // mkdtemp writes the generated name over the X's in place, which is why `pattern` is a
    // modifiable string.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string path(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

enum class Family { IPv4, IPv6, Unix };

// Becomes the suffix of the parameterized test names, so each result must be unique and hold only
// characters googletest accepts there.
inline std::string familyName(const ::testing::TestParamInfo<Family>& info) {
  switch (info.param) {
    case Family::IPv4:
      return "IPv4";
    case Family::IPv6:
      return "IPv6";
    case Family::Unix:
      return "Unix";
  }
  return "";
}

// The port stays 0, letting the kernel pick a free one, so a port already in use cannot be
// mistaken for missing IPv6.
inline bool canBindIPv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

inline Bytes address4(std::uint16_t port, const char* host = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &a.sin_addr);
  // The address travels as the raw bytes of its sockaddr; their count later serves as the address
  // length in rawConnect().
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&a);
  return Bytes(raw, raw + sizeof a);
}

inline Bytes address6(std::uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr = in6addr_loopback;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&a);
  return Bytes(raw, raw + sizeof a);
}

inline Bytes addressU(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The structure starts zeroed and the last byte is never written, so the path stays terminated.
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&a);
  return Bytes(raw, raw + sizeof a);
}

// A plain blocking socket connected to `address`; -1 on failure.
inline int rawConnect(const Bytes& address) {
  sa_family_t family;
  // The family is read from the front of the bytes, so one function serves all three address
  // types; memcpy avoids assuming any alignment.
  std::memcpy(&family, address.data(), sizeof family);
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.data()),
                static_cast<socklen_t>(address.size())) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline void rawSend(int fd, std::string_view data) {
  while (!data.empty()) {
    // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an error return instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads exactly `n` bytes (or until end of stream).
inline std::string rawReceive(int fd, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    // End of stream and errors both end the loop, and the caller sees a short result. Asking for
    // 100 bytes when only "onetwo" was sent therefore blocks until the other side closes, then
    // returns those 6.
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

// A listener on a loopback address of `family` (a Unix path in `dir`) and the address to reach
// it at.
struct Listener {
  std::shared_ptr<Recorder> delegate;
  QuernSocketPtr socket;
  Bytes address;
};

// A listener whose children report to `delegate`.
inline Listener listen(Family family, const TempDir& dir, std::shared_ptr<Recorder> delegate) {
  Listener l;
  l.delegate = std::move(delegate);
  // Callbacks run on a queue of their own, so the test thread can block in next() while they are
  // delivered.
  l.socket = QuernSocket::make(l.delegate, dispatch::makeSerialQueue("listener delegate"));
  std::optional<QuernSocketError> error;
  bool ok = false;
  switch (family) {
    case Family::IPv4:
      ok = l.socket->acceptOnInterface("127.0.0.1", 0, &error);
      // Port 0 lets the kernel choose, so the real port is known only after the accept call has
      // set up the listener.
      l.address = address4(l.socket->localPort());
      break;
    case Family::IPv6:
      ok = l.socket->acceptOnPort(0, &error);
      l.address = address6(l.socket->localPort());
      break;
    case Family::Unix:
      ok = l.socket->acceptOnPath(dir.path("listener.sock"), &error);
      l.address = addressU(dir.path("listener.sock"));
      break;
  }
  EXPECT_TRUE(ok) << (error ? error->description : "");
  return l;
}

inline Listener listen(Family family, const TempDir& dir,
                       std::initializer_list<Op> ops = Recorder::kUsual) {
  return listen(family, dir, std::make_shared<Recorder>(ops));
}

// A socket under test accepted from a plain blocking peer.
struct AcceptedPair {
  Listener listener;
  QuernSocketPtr socket;  // the accepted child
  int peer = -1;          // the plain peer
  // Tests that close the peer themselves set `peer` to -1, so that the descriptor, perhaps reused
  // by then, is not closed again here.
  ~AcceptedPair() {
    if (peer >= 0) ::close(peer);
  }
};

inline void acceptPlainPeer(AcceptedPair& pair, Family family, const TempDir& dir,
                            std::initializer_list<Op> ops = Recorder::kAll) {
  pair.listener = listen(family, dir, ops);
  // The kernel completes the connection from the listener's backlog, so this blocking connect need
  // not wait for the Accept event.
  pair.peer = rawConnect(pair.listener.address);
  ASSERT_GE(pair.peer, 0);
  // Taking the event out of the log also removes the references it held there. What remains is
  // this pointer and the recorder's list of children.
  pair.socket = pair.listener.delegate->next(Event::Accept).child;
  ASSERT_TRUE(pair.socket);
}

class FamilyTest : public ::testing::TestWithParam<Family> {
 protected:
  void SetUp() override {
    if (GetParam() == Family::IPv6 && !canBindIPv6Loopback())
      GTEST_SKIP() << "::1 cannot be bound here";
  }
  // Being in the base class, the folder is destroyed after the derived fixture's pair_, so the
  // Unix listener's path outlives the listener member.
  TempDir dir_;
};

// A family test whose socket under test was accepted from a plain blocking peer.
class AcceptedFamilyTest : public FamilyTest {
 protected:
  void SetUp() override {
    FamilyTest::SetUp();
    // GTEST_SKIP returns only from the base SetUp(), so without this check the setup would go on
    // to an address that cannot be bound.
    if (IsSkipped()) return;
    acceptPlainPeer(pair_, GetParam(), dir_);
  }
  Recorder& events() { return *pair_.listener.delegate; }
  QuernSocketPtr& sock() { return pair_.socket; }
  int peer() { return pair_.peer; }

  AcceptedPair pair_;
};

}  // namespace quern::testing
