// What the source tests share: waiting for other threads, socket pairs, and a look at the
// process's descriptors through /proc.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

namespace dispatch::test_support {

using namespace std::chrono_literals;

// Polls `done` for up to ten seconds; sources report on other threads.
template <typename F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// What `fd` refers to ("socket:[1234]"), as /proc shows it.
inline std::string openFileOf(int fd) {
  char target[256] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  return ::readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// Descriptors of the process that refer to `file` (see openFileOf). Comparing the one file rather
// than counting every descriptor keeps the test blind to descriptors that other threads of the
// process (the runtime's own) open and close meanwhile.
inline int descriptorsOf(const std::string& file) {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.' && openFileOf(std::atoi(entry->d_name)) == file) ++n;
  }
  closedir(dir);
  return n;
}

class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds_), 0); }
  ~SocketPair() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  int ours() const { return fds_[0]; }
  int peer() const { return fds_[1]; }
  void send(const std::string& bytes) const {
    ASSERT_EQ(::send(fds_[1], bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  void closePeer() {
    close(fds_[1]);
    fds_[1] = -1;
  }
  // Hands our end to the caller, who closes it.
  int release() { return std::exchange(fds_[0], -1); }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace dispatch::test_support
