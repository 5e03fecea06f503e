// The server program run as a child process for tests: its own root folder, no DNS-SD daemon
// unless asked for, and what the kernel knows about its sockets and open files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qp::testing {

class ServerProcess {
 public:
  // Runs the program with `arguments` below `root` (a fresh temporary folder when empty); with
  // `dnssd` it reaches the private avahi-daemon of the test services, else no DNS-SD at all.
  explicit ServerProcess(std::vector<std::string> arguments = {}, std::filesystem::path root = {},
                         bool dnssd = false);
  ~ServerProcess();  // kills a server still running and removes a temporary root
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path centralFolder() const { return root_ / "var/lib/quirePad"; }
  std::filesystem::path database() const { return centralFolder() / "core.db"; }
  std::string standardError() const;

  // TCP ports the process listens on, per family.
  std::set<std::uint16_t> listeningPorts4() const;
  std::set<std::uint16_t> listeningPorts6() const;
  // The one port it listens on once it does (within `timeout`), else 0.
  std::uint16_t waitForPort(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool hasOpen(const std::filesystem::path& file) const;

  // What the kernel counts for the process: CPU time of every thread (user and system), resident
  // memory now and at its peak, and open descriptors.
  std::chrono::microseconds cpuTime() const;
  double residentMiB() const;
  double peakResidentMiB() const;
  std::size_t openDescriptors() const;

  bool running();
  // Sends `signo` and waits for the end; the exit status, or nothing when it was killed by a
  // signal or did not end within `timeout`.
  std::optional<int> stop(int signo, std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  std::set<std::uint64_t> socketInodes() const;
  std::set<std::uint16_t> listeningPorts(const char* table) const;
  double statusMiB(std::string_view field) const;

  pid_t pid_ = -1;
  bool ownRoot_ = false;
  std::filesystem::path root_;
  std::optional<int> status_;
};

// Polls `condition` every 20 ms until it holds or `timeout` passes.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace qp::testing

#include <thread>

template <typename F>
bool qp::testing::eventually(F condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
