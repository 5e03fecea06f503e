// Whether the agent may listen at its filter socket's path. The path lies in the shared temporary
// folder under a name anyone can work out, so another user may create it before the agent's user
// logs in: that user's socket there would receive this user's print jobs and answer the filter
// in the agent's place. In the sticky temporary folder the agent can remove only what it owns, so
// it never takes the path back by itself; it tells its user instead.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace qp::filter {

struct SocketPathProblem {
  enum class Kind { OtherOwner, NotASocket };
  Kind kind;
  std::string path;
  uid_t owner;       // of the file at the path
  std::string what;  // "socket", "regular file", "symbolic link", ...
};

// Nothing when the agent of user `self` may listen at `path`: nothing is there, or a socket of
// its own that an earlier agent left (listening replaces it). A link counts as a link, never as
// what it points to.
std::optional<SocketPathProblem> checkSocketPath(const std::string& path, uid_t self);

// What the agent tells its user and logs: the whole story, and a line for the status menu.
std::string describe(const SocketPathProblem& problem);
std::string menuText(const SocketPathProblem& problem);

}  // namespace qp::filter
