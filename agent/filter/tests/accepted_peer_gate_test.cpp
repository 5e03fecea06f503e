#include "agent/filter/accepted_peer_gate.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "testing/temp_folder.h"

namespace qp::filter {
namespace {

int unixSocket() {
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A child process that connects to `path` as `uid`, sends `bytes`, and keeps the connection until
// the parent writes a byte into `go`; then it sends once more and ends with 0 when that send
// failed (its peer had shut the connection) and 1 when it went.
pid_t peerProcess(uid_t uid, const std::string& path, const std::string& bytes, int go) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::setuid(uid) != 0) ::_exit(2);
  const int fd = unixSocket();
  const sockaddr_un address = addressOf(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
  if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    ::_exit(4);
  char c;
  if (::read(go, &c, 1) != 1) ::_exit(5);
  ::_exit(::send(fd, "x", 1, MSG_NOSIGNAL) == 1 ? 1 : 0);
}

int exitCode(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits until `fd` has bytes to read.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 10000) == 1;
}

// What the refused peer sent before the check is gone and it can send no more; the allowed peer's
// connection is left as it was; and each connection is checked once.
TEST(AcceptedPeerGateTest, RefusedPeersAreShutAndEmptiedAllowedOnesLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  qp::testing::TempFolder folder;
  ::chmod(folder.path().c_str(), 0755);
  const std::string path = (folder.path() / "agent.sock").string();
  const int listener = unixSocket();
  const sockaddr_un address = addressOf(path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::chmod(path.c_str(), 0777);
  ASSERT_EQ(::listen(listener, 8), 0);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  constexpr uid_t kStranger = 65534;
  AcceptedPeerGate gate(path, AllowedPeers{{0}});

  const pid_t stranger = peerProcess(kStranger, path, "addJob 3\r\nabc", go[0]);
  const int refusedFd = ::accept(listener, nullptr, nullptr);
  const pid_t root = peerProcess(0, path, "jobStatus 1 P\r\n", go[0]);
  const int servedFd = ::accept(listener, nullptr, nullptr);
  ASSERT_TRUE(readable(refusedFd) && readable(servedFd));  // both have sent before the check

  const auto refused = gate.checkNewConnections();
  ASSERT_TRUE(refused);
  ASSERT_EQ(refused->size(), 1u);
  EXPECT_EQ((*refused)[0].uid, kStranger);
  EXPECT_EQ((*refused)[0].pid, stranger);
  char buffer[64];
  EXPECT_EQ(::recv(refusedFd, buffer, sizeof buffer, MSG_DONTWAIT), 0);  // the end, nothing else
  EXPECT_EQ(::recv(servedFd, buffer, sizeof buffer, MSG_DONTWAIT), 15);  // untouched

  EXPECT_EQ(gate.checkNewConnections()->size(), 0u);  // checked already: not refused twice
  ASSERT_EQ(::write(go[1], "gg", 2), 2);
  EXPECT_EQ(exitCode(stranger), 0);  // could not send any more
  EXPECT_EQ(exitCode(root), 1);
  for (int fd : {refusedFd, servedFd, listener, go[0], go[1]}) ::close(fd);
}

}  // namespace
}  // namespace qp::filter
