// Sessions that a hostile peer holds open on the server, for tests and benchmarks: each comes from
// one of a few loopback addresses, may send an unfinished line once and may then keep itself
// alive with a line now and then, and is made again as soon as the server closes it. One thread
// of their own drives them all with non-blocking sockets.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qp::testing {

class HeldSessions {
 public:
  struct Options {
    std::size_t count = 0;
    // The loopback addresses they come from, in turn ("127.1.0.1" and so on).
    std::vector<std::string> hosts;
    // Sent once, at the start of each connection.
    std::string opening;
    // A "helo" every `trickle`, the first at a random point within it; none: silent.
    std::optional<std::chrono::milliseconds> trickle;
    // Whether a connection that the server closes is made again (at most every 50 ms).
    bool reconnect = true;
  };

  HeldSessions(std::uint16_t port, Options options);
  ~HeldSessions();  // closes them all
  HeldSessions(const HeldSessions&) = delete;
  HeldSessions& operator=(const HeldSessions&) = delete;

  // Connections open now, and those whose opening line has been sent whole.
  std::size_t open() const { return open_; }
  std::size_t opened() const { return opened_; }
  // Closes the server made of these connections so far.
  std::size_t closedByServer() const { return closed_; }

  // Loopback addresses 127.1.0.1 to 127.1.0.`count`.
  static std::vector<std::string> spreadHosts(std::size_t count);

 private:
  struct Held;
  void run();
  bool connect(Held& held, std::chrono::steady_clock::time_point now);

  std::uint16_t port_;
  Options options_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> open_{0}, opened_{0}, closed_{0};
  std::thread thread_;
};

// Lifts this process's descriptor limit to its hard limit; false when that stays below `needed`.
bool raiseOwnDescriptorLimit(std::size_t needed);

}  // namespace qp::testing
