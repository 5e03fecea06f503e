#include "agent/filter/socket_path_check.h"

#include <sys/stat.h>

#include "common/paths.h"

namespace qp::filter {
namespace {

std::string kindOf(mode_t mode) {
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISREG(mode)) return "regular file";
  if (S_ISDIR(mode)) return "folder";
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISFIFO(mode)) return "named pipe";
  return "device";
}

std::string userName(uid_t uid) {
  const std::string id = "uid " + std::to_string(uid);
  const std::string name = loginNameOf(uid);
  return name.empty() ? id : name + " (" + id + ")";
}

}  // namespace

std::optional<SocketPathProblem> checkSocketPath(const std::string& path, uid_t self) {
  struct stat info {};
  // Anything else that keeps the path from being read will keep the listener from it too, and
  // that failure is reported where it happens.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  const std::string what = kindOf(info.st_mode);
  if (info.st_uid != self)
    return SocketPathProblem{SocketPathProblem::Kind::OtherOwner, path, info.st_uid, what};
  if (!S_ISSOCK(info.st_mode))
    return SocketPathProblem{SocketPathProblem::Kind::NotASocket, path, info.st_uid, what};
  return std::nullopt;
}

std::string describe(const SocketPathProblem& problem) {
  const std::string start = "Print jobs cannot reach quirePad: ";
  if (problem.kind == SocketPathProblem::Kind::OtherOwner)
    return start + "the " + problem.what + " " + problem.path + ", where the print filter looks " +
           "for quirePad, belongs to another user, " + userName(problem.owner) +
           ", who may receive your print jobs. Ask an administrator to remove it, then log in " +
           "again.";
  return start + problem.path + ", where the print filter looks for quirePad, is a " +
         problem.what + ", not a socket. Remove it, then log in again.";
}

std::string menuText(const SocketPathProblem& problem) {
  if (problem.kind == SocketPathProblem::Kind::OtherOwner)
    return "Not receiving print jobs: another user holds the filter socket";
  return "Not receiving print jobs: the filter socket's path is a " + problem.what;
}

}  // namespace qp::filter
