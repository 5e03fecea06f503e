/*
 * Blocking IPv4 sockets on loopback, with poll() placed before the reads and accepts to give them
 * a time limit. A connection owns its descriptor, with -1 meaning none, and a buffer of bytes
 * received but not yet handed out. readLines() and waitClosed() both append to that buffer, so
 * bytes that one reads beyond its need are there for the next readLines().
 */
#include "testing/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace qp::testing {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// True also when the peer has hung up or the socket has an error, since poll() reports those too;
// the recv() that follows tells them apart from data.
bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A negative time-out would make poll() wait without limit. Zero passes and checks once without
  // waiting.
  if (left.count() < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

RawConnection::~RawConnection() {
  close();
}

// The source is left with -1, so that its destructor does not close the descriptor that moved
// here.
RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

RawConnection& RawConnection::operator=(RawConnection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

RawConnection RawConnection::connectTo(std::uint16_t port, const char* from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the system choose the source port; only the address is replaced by `from`.
  sockaddr_in source = loopback(0);
  const bool bound =
      !from || (::inet_pton(AF_INET, from, &source.sin_addr) == 1 &&
                ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) == 0);
  const sockaddr_in address = loopback(port);
  if (fd >= 0 && bound &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return RawConnection(fd);
  if (fd >= 0) ::close(fd);
  return RawConnection();
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process. A send may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<std::string> RawConnection::readLines(int count, std::chrono::milliseconds timeout) {
  // One deadline covers all the rounds, so a peer that trickles bytes cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t end = 0;
    int found = 0;
    while (found < count && (end = buffer_.find('\n', end)) != std::string::npos) ++found, ++end;
    // `end` is now just past the last LF counted: with "a\nb\nc" and a count of 2 it is 4, so
    // "a\nb\n" is returned and "c" stays buffered.
    if (found == count) {
      std::string lines = buffer_.substr(0, end);
      buffer_.erase(0, end);
      return lines;
    }
    if (!waitReadable(fd_, deadline)) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool RawConnection::waitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!waitReadable(fd_, deadline)) return false;
  char chunk[256];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
  // A reset connection counts as closed, just as an orderly end of stream does.
  return n <= 0;
}

void RawConnection::shutdownWrite() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

RawListener::RawListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, 64) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return;
  // Reached only once listening works, so port() stays 0 after a failure.
  port_ = ntohs(address.sin_port);
}

RawListener::~RawListener() {
  if (fd_ >= 0) ::close(fd_);
}

RawConnection RawListener::accept(std::chrono::milliseconds timeout) {
  if (!waitReadable(fd_, std::chrono::steady_clock::now() + timeout)) return RawConnection();
  return RawConnection(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
}

}  // namespace qp::testing
