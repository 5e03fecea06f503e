/*
 * Starts the server binary as a child process under a root folder of its own and observes it from
 * outside through /proc, its error file and its exit status. The constructor spawns it,
 * waitForPort finds where it listens, and stop signals it and collects the status. All the /proc
 * readers go by the child's pid, and running() is the one place that reaps it.
 */
#include "server/tests/server_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace qp::testing {

ServerProcess::ServerProcess(std::vector<std::string> arguments, std::filesystem::path root,
                             bool dnssd)
    : root_(std::move(root)) {
  // Only a folder made here is removed by the destructor; one passed in survives, so a later
  // server can start on the same files.
  if (root_.empty()) {
    char pattern[] = "/tmp/qp-server-test.XXXXXX";
    root_ = ::mkdtemp(pattern);
    ownRoot_ = true;
  }
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // An inherited value is left out, since with two entries of one name the child could find the
    // old one first.
    if (entry.starts_with("QP_TEST_ROOT=")) continue;
    if (!dnssd && entry.starts_with("DBUS_SYSTEM_BUS_ADDRESS=")) continue;
    environment.push_back(entry);
  }
  environment.push_back("QP_TEST_ROOT=" + root_.string());
  // Never the machine's own bus: without the private daemon the server serves unpublished.
  if (!dnssd) environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent");

  arguments.insert(arguments.begin(), QP_SERVER_BINARY);
  // The pointers are taken once both string vectors are complete, because growing a vector moves
  // its strings and would leave earlier pointers dangling.
  std::vector<char*> argv, envp;
  for (auto& a : arguments) argv.push_back(a.data());
  for (auto& e : environment) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string errors = (root_ / "stderr.txt").string();
  // O_TRUNC makes the file hold the output of this start alone when a root is used again.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
}

ServerProcess::~ServerProcess() {
  if (running()) stop(SIGKILL);
  if (ownRoot_) {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
}

std::string ServerProcess::standardError() const {
  std::ifstream in(root_ / "stderr.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::uint64_t> ServerProcess::socketInodes() const {
  std::set<std::uint64_t> inodes;
  // With an error code, a process that is gone gives an empty set instead of an exception.
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // A link reads like "socket:[4711]"; the number starts at offset 8 and its parsing stops at
    // the bracket.
    if (target.starts_with("socket:[")) inodes.insert(std::stoull(target.substr(8)));
  }
  return inodes;
}

std::set<std::uint16_t> ServerProcess::listeningPorts(const char* table) const {
  const std::set<std::uint64_t> inodes = socketInodes();
  std::set<std::uint16_t> ports;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    std::uint64_t inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // State 0A is LISTEN. The table also lists sockets of other processes, so the inode must be
    // one of the child's. The port is hexadecimal after the colon: "0100007F:1F90" gives 8080.
    if (state == "0A" && inodes.count(inode))
      ports.insert(
          static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
  }
  return ports;
}

std::set<std::uint16_t> ServerProcess::listeningPorts4() const {
  return listeningPorts("/proc/net/tcp");
}
std::set<std::uint16_t> ServerProcess::listeningPorts6() const {
  return listeningPorts("/proc/net/tcp6");
}

std::uint16_t ServerProcess::waitForPort(std::chrono::milliseconds timeout) const {
  std::uint16_t port = 0;
  eventually(
      [&] {
        const auto ports = listeningPorts4();
        // The port counts only when it is the sole one; otherwise the result stays 0 until the
        // timeout.
        if (ports.size() == 1) port = *ports.begin();
        return port != 0;
      },
      timeout);
  return port;
}

bool ServerProcess::hasOpen(const std::filesystem::path& file) const {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error) == file) return true;
  }
  return false;
}

std::chrono::microseconds ServerProcess::cpuTime() const {
  clockid_t clock{};
  timespec used{};
  if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return {};
  return std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec));
}

double ServerProcess::statusMiB(std::string_view field) const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  // The field includes its colon. For "VmRSS: 2048 kB" the parsing skips the blanks, stops at the
  // unit and gives 2.0.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;  // kB
  return 0;
}

double ServerProcess::residentMiB() const {
  return statusMiB("VmRSS:");
}

double ServerProcess::peakResidentMiB() const {
  return statusMiB("VmHWM:");
}

std::size_t ServerProcess::openDescriptors() const {
  std::error_code error;
  std::filesystem::directory_iterator fds("/proc/" + std::to_string(pid_) + "/fd", error);
  return error
             ? 0
             : static_cast<std::size_t>(std::distance(fds, std::filesystem::directory_iterator()));
}

bool ServerProcess::running() {
  // A child can be reaped only once, so the stored status answers every later call.
  if (status_ || pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

std::optional<int> ServerProcess::stop(int signo, std::chrono::milliseconds timeout) {
  if (running()) {
    ::kill(pid_, signo);
    // Signal 0 sends nothing, so stop(0) just waits for the server to exit by itself.
    eventually([&] { return !running(); }, timeout);
  }
  // No value means that it still runs after the timeout or was ended by a signal. For a server
  // that has already exited, the stored status is returned again.
  if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

}  // namespace qp::testing
