// Checks the peer of every connection accepted on the filter socket, before anything is read
// from it.
//
// The socket library gives no descriptor for a Unix-domain connection, so the gate finds the
// accepted connections among the process's own descriptors: connected Unix-domain sockets whose
// local address is the listening path. Each is looked at once. A refused peer's connection is shut
// down both ways and emptied of what it sent so far: the peer can send no more, and the agent's
// side reads nothing but the end of the stream, on which it closes.
//
// Used on one queue only (the filter's "socketQueue").
#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/filter/peer_policy.h"

namespace qp::filter {

class AcceptedPeerGate {
 public:
  struct Refusal {
    uid_t uid;
    pid_t pid;
  };

  AcceptedPeerGate(std::string path, AllowedPeers allowed);

  // Checks the connections accepted on the path that were not checked before, and returns the
  // refused ones; nullopt when the descriptors could not be looked through (out of descriptors),
  // in which case the caller closes the connection it holds.
  std::optional<std::vector<Refusal>> checkNewConnections();

 private:
  using SocketId = std::pair<dev_t, ino_t>;
  // Whether the socket behind `fd` is a connection accepted on the path.
  bool acceptedOnPath(int fd) const;

  std::string path_;
  AllowedPeers allowed_;
  std::set<SocketId> checked_;  // the accepted connections still open, all checked
};

}  // namespace qp::filter
