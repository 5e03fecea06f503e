/*
 * A single thread opens, feeds and watches a fixed set of loopback connections until the
 * destructor sets a flag. Each pass starts the connections that are due, polls for up to 20 ms,
 * then settles handshakes, drains input and sends what is left of the opening line. The connection
 * records are local to that thread and need no lock; callers see its progress through three atomic
 * counters.
 */
#include "server/tests/held_sessions.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace qp::testing {

using Clock = std::chrono::steady_clock;

struct HeldSessions::Held {
  std::string host;
  int fd = -1;
  bool connecting = false;
  std::size_t sent = 0;  // of the opening line
  // The default value of nextConnect, the clock's epoch, marks a connection that has not been
  // tried yet.
  Clock::time_point nextLine, nextConnect;
};

HeldSessions::HeldSessions(std::uint16_t port, Options options)
    : port_(port), options_(std::move(options)) {
  thread_ = std::thread([this] { run(); });
}

HeldSessions::~HeldSessions() {
  // The loop sees the flag after its current poll at the latest, and the join keeps the members
  // alive until the thread has finished with them.
  stopping_ = true;
  thread_.join();
}

std::vector<std::string> HeldSessions::spreadHosts(std::size_t count) {
  std::vector<std::string> hosts;
  // The count carries into the third number: 300 gives 127.1.1.44.
  for (std::size_t i = 1; i <= count; ++i)
    hosts.push_back("127.1." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  return hosts;
}

bool HeldSessions::connect(Held& held, Clock::time_point now) {
  // Set before anything can fail, so a failed attempt also waits 50 ms, and without reconnect it
  // is the only one.
  held.nextConnect = now + std::chrono::milliseconds(50);
  held.sent = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in source{}, server{};
  source.sin_family = server.sin_family = AF_INET;
  server.sin_port = htons(port_);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::inet_pton(AF_INET, held.host.c_str(), &source.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
      (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 &&
       errno != EINPROGRESS)) {
    ::close(fd);
    return false;
  }
  held.fd = fd;
  held.connecting = true;
  return true;
}

void HeldSessions::run() {
  std::vector<Held> held(options_.count);
  std::mt19937 random(7);
  // Without a trickle the 24 hours only give the modulus below a value; no line is sent then.
  const auto trickle = options_.trickle.value_or(std::chrono::hours(24));
  for (std::size_t i = 0; i < held.size(); ++i) {
    held[i].host = options_.hosts.empty() ? "127.0.0.1" : options_.hosts[i % options_.hosts.size()];
    held[i].nextLine = Clock::now() + std::chrono::milliseconds(random() % trickle.count());
  }
  // A connection still in its handshake was not counted as open, so it is not subtracted. An empty
  // opening equals `sent` from the start without having raised opened_, hence the extra test.
  const auto drop = [&](Held& h, bool byServer) {
    ::close(h.fd);
    h.fd = -1;
    if (!h.connecting) {
      --open_;
      if (h.sent == options_.opening.size() && !options_.opening.empty()) --opened_;
    }
    if (byServer) ++closed_;
  };
  std::vector<pollfd> polled;
  std::vector<Held*> of;
  char sink[4096];
  while (!stopping_) {
    const auto now = Clock::now();
    polled.clear();
    of.clear();
    for (Held& h : held) {
      if (h.fd < 0 && (options_.reconnect || h.nextConnect == Clock::time_point()) &&
          now >= h.nextConnect)
        connect(h, now);
      if (h.fd < 0) continue;
      if (!h.connecting && options_.trickle && now >= h.nextLine) {
        ::send(h.fd, "helo\n", 5, MSG_NOSIGNAL | MSG_DONTWAIT);
        h.nextLine = now + trickle;
      }
      // POLLOUT is asked for only while needed: an idle socket is normally writable, and poll
      // would return at once on every pass.
      const bool toSend = h.connecting || h.sent < options_.opening.size();
      polled.push_back({h.fd, static_cast<short>(POLLIN | (toSend ? POLLOUT : 0)), 0});
      of.push_back(&h);
    }
    if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
    for (std::size_t i = 0; i < polled.size(); ++i) {
      Held& h = *of[i];
      const short events = polled[i].revents;
      // A failed handshake also wakes the poll, so SO_ERROR decides whether the connection stands.
      if (h.connecting && (events & (POLLOUT | POLLERR | POLLHUP))) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(h.fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
          drop(h, false);
          continue;
        }
        h.connecting = false;
        ++open_;
      }
      if (h.connecting) continue;
      if (events & (POLLIN | POLLERR | POLLHUP)) {
        ssize_t n;
        while ((n = ::recv(h.fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          drop(h, true);
          continue;
        }
      }
      if ((events & POLLOUT) && h.sent < options_.opening.size()) {
        const ssize_t n = ::send(h.fd, options_.opening.data() + h.sent,
                                 options_.opening.size() - h.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          // A send may take only part: after 4 of 10 bytes, the next one starts at offset 4.
          h.sent += static_cast<std::size_t>(n);
          if (h.sent == options_.opening.size()) ++opened_;
        }
      }
    }
  }
  for (Held& h : held)
    if (h.fd >= 0) ::close(h.fd);
}

bool raiseOwnDescriptorLimit(std::size_t needed) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  // Read back because the result of raising the limit is not checked; the limit in force decides.
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= needed;
}

}  // namespace qp::testing
