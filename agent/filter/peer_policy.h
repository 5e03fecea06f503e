// Who may talk to the agent over its filter socket. The socket file is open to every user, since
// the print filter runs under the print system's own account; so each connection's peer is
// checked, and only root, the print filter's user and the agent's own user are served.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qp::filter {

struct AllowedPeers {
  std::vector<uid_t> uids;
};

bool isAllowedPeer(uid_t peer, const AllowedPeers& allowed);

struct PeerCredentials {
  uid_t uid;
  pid_t pid;
};

// The user and process at the other end of the connected Unix-domain socket `fd`, as the kernel
// recorded them when the connection was made; nullopt when it cannot tell.
std::optional<PeerCredentials> peerCredentials(int fd);

// The account the print system runs its filters under: the "User" directive of its
// cups-files.conf text, or "lp" when the text names none.
std::string printFilterUser(std::string_view cupsFilesConf);

// The user id of `name` in the password database.
std::optional<uid_t> userId(const std::string& name);

// Root, the agent's own user and the print filter's user, as `cupsFilesConf` names it (a missing
// file means the default user; a user the system does not know is left out).
AllowedPeers loadAllowedPeers(const std::filesystem::path& cupsFilesConf, uid_t ownUid);

}  // namespace qp::filter
