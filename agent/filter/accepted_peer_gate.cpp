#include "agent/filter/accepted_peer_gate.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>

#if defined(__SANITIZE_THREAD__)
#define QP_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QP_THREAD_SANITIZER 1
#endif
#endif

#ifdef QP_THREAD_SANITIZER
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace qp::filter {
namespace {

// The scan looks at descriptors that other threads own and may close meanwhile; it holds a
// duplicate of any it acts on, so a number reused under it does no harm. The thread sanitizer
// counts every such look as a race on the descriptor, and is told to let the scan be.
struct LookingAtOtherThreadsDescriptors {
#ifdef QP_THREAD_SANITIZER
  LookingAtOtherThreadsDescriptors() {
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
  }
  ~LookingAtOtherThreadsDescriptors() {
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
  }
#endif
};

std::optional<int> descriptorNumber(const char* name) {
  int fd = -1;
  const char* end = name + std::strlen(name);
  if (std::from_chars(name, end, fd).ptr != end || fd < 0) return std::nullopt;
  return fd;
}

// Takes whatever the refused peer sent before it was refused, without handing it to anybody.
void shutDownAndEmpty(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  char sink[16384];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

AcceptedPeerGate::AcceptedPeerGate(std::string path, AllowedPeers allowed)
    : path_(std::move(path)), allowed_(std::move(allowed)) {}

bool AcceptedPeerGate::acceptedOnPath(int fd) const {
  int listening = 0;
  socklen_t size = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening)
    return false;
  sockaddr_un local{};
  size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
      local.sun_family != AF_UNIX || size <= offsetof(sockaddr_un, sun_path))
    return false;
  const std::size_t length = ::strnlen(local.sun_path, size - offsetof(sockaddr_un, sun_path));
  return std::string_view(local.sun_path, length) == path_;
}

std::optional<std::vector<AcceptedPeerGate::Refusal>> AcceptedPeerGate::checkNewConnections() {
  [[maybe_unused]] const LookingAtOtherThreadsDescriptors scan;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  std::vector<Refusal> refused;
  std::set<SocketId> open;
  while (const dirent* entry = ::readdir(dir)) {
    const std::optional<int> fd = descriptorNumber(entry->d_name);
    if (!fd || *fd == ::dirfd(dir)) continue;
    struct stat st {};
    if (::fstat(*fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    const SocketId id{st.st_dev, st.st_ino};
    if (checked_.contains(id)) {
      open.insert(id);
      continue;
    }
    // Another thread may close the number and open something else under it at any moment: a
    // duplicate holds on to this one socket for every look and the shutdown. Without a descriptor
    // to spare the number itself is used.
    const int dup = ::fcntl(*fd, F_DUPFD_CLOEXEC, 0);
    const int probe = dup >= 0 ? dup : *fd;
    struct stat again {};
    if (::fstat(probe, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino &&
        acceptedOnPath(probe)) {
      open.insert(id);
      ucred peer{};
      socklen_t size = sizeof peer;
      const bool known = ::getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
      if (!known || !isAllowedPeer(peer.uid, allowed_)) {
        shutDownAndEmpty(probe);
        refused.push_back({known ? peer.uid : static_cast<uid_t>(-1), known ? peer.pid : -1});
      }
    }
    if (dup >= 0) ::close(dup);
  }
  ::closedir(dir);
  checked_ = std::move(open);
  return refused;
}

}  // namespace qp::filter
