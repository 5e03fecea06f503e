// A blocking filter-protocol client for tests and benchmarks: connects to the agent's Unix
// socket, sends lines and bodies, and reads CR LF-terminated replies with a time limit.
#pragma once

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qp::agent::testing {

class FilterClient {
 public:
  explicit FilterClient(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FilterClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  FilterClient(const FilterClient&) = delete;
  FilterClient& operator=(const FilterClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  // The process at the other end, as the kernel saw it connect.
  pid_t peerPid() const {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : -1;
  }

  bool send(const std::string& bytes) { return send(bytes.data(), bytes.size()); }
  bool send(const std::vector<std::uint8_t>& bytes) { return send(bytes.data(), bytes.size()); }
  bool send(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      p += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool sendLine(const std::string& line) { return send(line + "\r\n"); }

  // True once the agent has read every byte sent (within `limit`).
  bool allTaken(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int unread = 0;
      if (::ioctl(fd_, SIOCOUTQ, &unread) != 0) return false;
      if (unread == 0) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Ends the sending side only: the agent reads the end of the stream, replies still come.
  void stopSending() { ::shutdown(fd_, SHUT_WR); }

  // Sends `request` over and over without reading, until the agent stops taking it (nothing goes
  // for `stall`) or `cap` bytes have gone; returns how many whole requests went. `started` runs
  // once the flood's own buffer is made, before the first byte goes; `stopped` runs once the
  // agent has stopped taking it, before the request cut in the middle is finished: what holds the
  // agent up ends there.
  std::size_t floodWithoutReading(const std::string& request, std::size_t cap,
                                  std::chrono::milliseconds stall,
                                  const std::function<void()>& stopped = {},
                                  const std::function<void()>& started = {}) {
    std::string burst;
    while (burst.size() < 64 * 1024) burst += request;
    if (started) started();
    std::size_t sent = 0;
    while (sent < cap) {
      const std::size_t offset = sent % burst.size();
      const ssize_t n =
          ::send(fd_, burst.data() + offset, burst.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN) break;
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(stall.count())) == 0) break;  // no longer read
    }
    if (stopped) stopped();
    // The request cut in the middle is finished, so that every request sent gets its reply; the
    // replies that waited are taken in meanwhile (kept for readLine), or the agent could not go on.
    if (const std::size_t part = sent % request.size(); part != 0) {
      std::string rest = request.substr(part);
      while (!rest.empty()) {
        const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          rest.erase(0, static_cast<std::size_t>(n));
        } else if ((n < 0 && errno != EAGAIN) ||
                   !awaitRoom(std::chrono::steady_clock::now() + std::chrono::seconds(5))) {
          return sent / request.size();
        }
      }
      sent += request.size() - part;
    }
    return sent / request.size();
  }

  // The next reply line including its CR LF; nullopt on time-out or close.
  std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto end = pending_.find("\r\n"); end != std::string::npos) {
        std::string line = pending_.substr(0, end + 2);
        pending_.erase(0, end + 2);
        return line;
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // True once the agent has closed the connection (within `limit`); unread replies are dropped.
  bool closedByPeer(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fill(deadline)) {
    }
    return closed_;
  }

  // True once the agent has closed the connection (within `limit`), without reading what it sent.
  bool hungUp(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0 &&
           (p.revents & (POLLHUP | POLLRDHUP));
  }

  // True when nothing at all arrives within `quiet` and the connection stays open.
  bool silentAndOpen(std::chrono::milliseconds quiet) {
    const std::size_t before = pending_.size();
    fill(std::chrono::steady_clock::now() + quiet);
    return !closed_ && pending_.size() == before;
  }

 private:
  // Reads what arrives before `deadline`; false on time-out or close.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (closed_) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // Past the deadline this still looks once without waiting.
    if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  // Waits until the socket takes bytes again, reading what arrives meanwhile; false on time-out or
  // close.
  bool awaitRoom(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN | POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count()))) <= 0)
        return false;
      if (p.revents & POLLOUT) return true;
      if (!fill(deadline)) return false;
    }
  }

  int fd_ = -1;
  std::string pending_;
  bool closed_ = false;
};

}  // namespace qp::agent::testing
