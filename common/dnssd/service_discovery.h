// DNS-SD as the programs see it: one publication for the server, browsing and resolving by name
// for the agent's sync client. The programs use the Avahi adapters; tests of the logic above them
// use fakes of these interfaces.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qp::dnssd {

// What a server publishes. An empty name publishes under the computer's name.
struct Registration {
  std::string name;
  std::string type;    // e.g. "_quirepadserver._tcp."
  std::string domain;  // e.g. "local."
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;
};

// Keeps one service published while the machine's DNS-SD daemon lets it: it waits for a daemon
// that is not there yet, publishes again after the daemon restarts, and renames the service when
// another one on the network holds its name. Each of these is logged.
class ServicePublisher {
 public:
  virtual ~ServicePublisher() = default;
  // Publishes `registration`, replacing any earlier publication.
  virtual void publish(Registration registration) = 0;
  // Withdraws the service; nothing is published again until the next publish().
  virtual void withdraw() = 0;
};

// A resolved address: the bytes of a sockaddr_in or sockaddr_in6, port included.
using SocketAddress = std::vector<std::uint8_t>;

// Receives a browser's findings, on the queue the browser was given.
class ServiceBrowserDelegate {
 public:
  virtual ~ServiceBrowserDelegate() = default;
  // A service of the browsed type appeared (once per name, however many interfaces carry it).
  virtual void serviceFound(const std::string& name) = 0;
  // The last instance of that name went away.
  virtual void serviceRemoved(const std::string& name) = 0;
  // A resolve() found addresses: all found so far, in the order they came. It may come more than
  // once per resolve() as further addresses arrive within the time-out.
  virtual void serviceResolved(const std::string& name,
                               const std::vector<SocketAddress>& addresses) = 0;
  // A resolve() found no address within its time-out.
  virtual void serviceNotResolved(const std::string& name) = 0;
};

// Browses one service type in one domain and resolves found services by name.
class ServiceBrowser {
 public:
  virtual ~ServiceBrowser() = default;
  // Starts browsing `type` in `domain` ("" browses the daemon's default domain). `delegate` must
  // outlive the browser or its stop().
  virtual void browse(std::string type, std::string domain, ServiceBrowserDelegate* delegate) = 0;
  // Looks up the addresses of the found service `name`, giving up after `timeout`.
  virtual void resolve(const std::string& name, std::chrono::milliseconds timeout) = 0;
  // Stops browsing and resolving; no delegate call comes after it returns.
  virtual void stop() = 0;
};

}  // namespace qp::dnssd
