#include "agent/filter/peer_policy.h"

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace qp::filter {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool isAllowedPeer(uid_t peer, const AllowedPeers& allowed) {
  return std::find(allowed.uids.begin(), allowed.uids.end(), peer) != allowed.uids.end();
}

std::optional<PeerCredentials> peerCredentials(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
    return std::nullopt;
  return PeerCredentials{credentials.uid, credentials.pid};
}

std::string printFilterUser(std::string_view cupsFilesConf) {
  std::string user = "lp";
  // The print system reads its directives line by line; a later "User" line overrides an
  // earlier one. Directive names are not case-sensitive there.
  while (!cupsFilesConf.empty()) {
    const std::size_t end = std::min(cupsFilesConf.find('\n'), cupsFilesConf.size());
    const std::string_view line = trimmed(cupsFilesConf.substr(0, end));
    cupsFilesConf.remove_prefix(std::min(end + 1, cupsFilesConf.size()));
    if (line.size() < 5 || line.front() == '#') continue;
    std::string word(line.substr(0, 4));
    std::transform(word.begin(), word.end(), word.begin(), [](char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (word != "user" || !isBlank(line[4])) continue;
    const std::string_view value = trimmed(line.substr(5));
    if (!value.empty()) user = std::string(value);
  }
  return user;
}

std::optional<uid_t> userId(const std::string& name) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (!found) return std::nullopt;
  return found->pw_uid;
}

AllowedPeers loadAllowedPeers(const std::filesystem::path& cupsFilesConf, uid_t ownUid) {
  std::ifstream in(cupsFilesConf);
  std::stringstream text;
  text << in.rdbuf();
  AllowedPeers allowed{{0, ownUid}};
  if (const auto filterUser = userId(printFilterUser(text.str())))
    allowed.uids.push_back(*filterUser);
  return allowed;
}

}  // namespace qp::filter
