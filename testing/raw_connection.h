// Plain blocking TCP over loopback for tests that must not depend on the socket library they
// check: a client connection, a listener that accepts them, and line reads with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qp::testing {

class RawConnection {
 public:
  RawConnection() = default;
  explicit RawConnection(int fd) : fd_(fd) {}
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection& operator=(RawConnection&& other) noexcept;

  // Connects to 127.0.0.1:`port`, from the loopback address `from` when one is given (another
  // peer to the server, such as "127.0.0.2"); !isOpen() when it fails.
  static RawConnection connectTo(std::uint16_t port, const char* from = nullptr);

  bool isOpen() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // Reads up to and including the `count`-th LF; nothing on time-out or when the peer closes
  // first (what came before the close is then in leftover()).
  std::optional<std::string> readLines(int count = 1,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits for the peer to close; false on time-out or when bytes arrive instead.
  bool waitClosed(std::chrono::milliseconds timeout);
  const std::string& leftover() const { return buffer_; }
  // Ends the sending side only: the peer reads the end of the stream, and waitClosed() then tells
  // when it has closed its own end too.
  void shutdownWrite();
  void close();

 private:
  int fd_ = -1;
  std::string buffer_;
};

class RawListener {
 public:
  RawListener();  // 127.0.0.1 on a port the system chooses
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;
  std::uint16_t port() const { return port_; }
  // The next connection, or a closed one after `timeout`.
  RawConnection accept(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace qp::testing
