// QuernSocket: state and address queries, and the conversions between socket addresses (the
// platform's sockaddr structures as bytes), host texts and ports. Addresses are told apart by
// their sa_family field, since Linux structures carry no length byte.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "socket/quern_socket.h"
#include "socket/quern_socket_inl.h"

namespace quern {
namespace {

// Copies the whole structure, so the byte count tells the type: 16 bytes for sockaddr_in and 28
// for sockaddr_in6, the exact sizes that connectToAddressOnQueue asks for.
template <typename T>
Bytes toBytes(const T& address) {
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&address);
  return Bytes(raw, raw + sizeof address);
}

// The bytes must hold at least a whole T, which getHost checks before calling. Copying them out
// avoids reading a structure through a pointer into a byte buffer that need not be aligned for it.
template <typename T>
T fromBytes(const Bytes& address) {
  T result;
  std::memcpy(&result, address.data(), sizeof result);
  return result;
}

// The peer's (or, with `local`, the own) address of `fd` as a structure of type T.
template <typename T>
std::optional<T> addressOf(int fd, bool local) {
  // -1 marks a descriptor member that holds no socket, so the callers can pass their members
  // unchecked.
  if (fd == -1) return std::nullopt;
  T address{};
  socklen_t size = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  // getpeername fails on a socket without a peer, such as a listener, so the connected queries
  // come back empty there while the local ones still answer.
  const int result = local ? ::getsockname(fd, raw, &size) : ::getpeername(fd, raw, &size);
  if (result != 0) return std::nullopt;
  return address;
}

std::optional<std::string> host4(int fd, bool local) {
  auto address = addressOf<sockaddr_in>(fd, local);
  if (!address) return std::nullopt;
  return QuernSocket::hostFromSockaddr4(*address);
}

std::optional<std::string> host6(int fd, bool local) {
  auto address = addressOf<sockaddr_in6>(fd, local);
  if (!address) return std::nullopt;
  return QuernSocket::hostFromSockaddr6(*address);
}

std::uint16_t port4(int fd, bool local) {
  auto address = addressOf<sockaddr_in>(fd, local);
  return address ? QuernSocket::portFromSockaddr4(*address) : 0;
}

std::uint16_t port6(int fd, bool local) {
  auto address = addressOf<sockaddr_in6>(fd, local);
  return address ? QuernSocket::portFromSockaddr6(*address) : 0;
}

sockaddr_in loopback4(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

sockaddr_in6 loopback6(std::uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  return address;
}

}  // namespace

// --- State queries ---

bool QuernSocket::isDisconnected() const {
  // Started covers more than connected: the flag is set while a host lookup or a connect is
  // pending and while listening, so this turns false before isConnected turns true.
  return onSocketQueueSync([this] { return (flags_ & flagStarted) == 0; });
}

bool QuernSocket::isConnected() const {
  return onSocketQueueSync([this] { return (flags_ & flagConnected) != 0; });
}

// Asks the IPv4 descriptor first and goes on to IPv6 when the IPv4 one is -1. A Unix-domain socket
// has neither, so it gives nullopt here and port 0 from connectedPort.
std::optional<std::string> QuernSocket::connectedHost() const {
  return onSocketQueueSync([this]() -> std::optional<std::string> {
    if (socket4FD_ != -1) return host4(socket4FD_, false);
    if (socket6FD_ != -1) return host6(socket6FD_, false);
    return std::nullopt;
  });
}

std::uint16_t QuernSocket::connectedPort() const {
  return onSocketQueueSync([this]() -> std::uint16_t {
    if (socket4FD_ != -1) return port4(socket4FD_, false);
    if (socket6FD_ != -1) return port6(socket6FD_, false);
    return 0;
  });
}

// A listener may hold both descriptors; this and localPort then describe the IPv4 one, while
// localAddress returns the IPv6 one.
std::optional<std::string> QuernSocket::localHost() const {
  return onSocketQueueSync([this]() -> std::optional<std::string> {
    if (socket4FD_ != -1) return host4(socket4FD_, true);
    if (socket6FD_ != -1) return host6(socket6FD_, true);
    return std::nullopt;
  });
}

std::uint16_t QuernSocket::localPort() const {
  return onSocketQueueSync([this]() -> std::uint16_t {
    if (socket4FD_ != -1) return port4(socket4FD_, true);
    if (socket6FD_ != -1) return port6(socket6FD_, true);
    return 0;
  });
}

std::optional<std::string> QuernSocket::connectedHost4() const {
  return host4(socket4FD_, false);
}
std::optional<std::string> QuernSocket::connectedHost6() const {
  return host6(socket6FD_, false);
}
std::uint16_t QuernSocket::connectedPort4() const {
  return port4(socket4FD_, false);
}
std::uint16_t QuernSocket::connectedPort6() const {
  return port6(socket6FD_, false);
}
std::optional<std::string> QuernSocket::localHost4() const {
  return host4(socket4FD_, true);
}
std::optional<std::string> QuernSocket::localHost6() const {
  return host6(socket6FD_, true);
}
// acceptOnInterface relies on this when asked for port 0: it reads back the port the system picked
// for the IPv4 listener and binds the IPv6 one to the same number.
std::uint16_t QuernSocket::localPort4() const {
  return port4(socket4FD_, true);
}
std::uint16_t QuernSocket::localPort6() const {
  return port6(socket6FD_, true);
}

std::optional<Bytes> QuernSocket::connectedAddress() const {
  return onSocketQueueSync([this]() -> std::optional<Bytes> {
    std::optional<Bytes> result;
    if (auto a = addressOf<sockaddr_in>(socket4FD_, false)) result = toBytes(*a);
    if (auto a = addressOf<sockaddr_in6>(socket6FD_, false)) result = toBytes(*a);
    return result;
  });
}

std::optional<Bytes> QuernSocket::localAddress() const {
  return onSocketQueueSync([this]() -> std::optional<Bytes> {
    std::optional<Bytes> result;
    if (auto a = addressOf<sockaddr_in>(socket4FD_, true)) result = toBytes(*a);
    if (auto a = addressOf<sockaddr_in6>(socket6FD_, true)) result = toBytes(*a);
    return result;
  });
}

bool QuernSocket::isUnix() const {
  return onSocketQueueSync([this] { return socketUFD_ != -1; });
}

bool QuernSocket::isIPv4() const {
  return onSocketQueueSync([this] { return socket4FD_ != -1; });
}

bool QuernSocket::isIPv6() const {
  return onSocketQueueSync([this] { return socket6FD_ != -1; });
}

bool QuernSocket::isSecure() const {
  return onSocketQueueSync([this] { return (flags_ & flagSecure) != 0; });
}

// --- Conversions ---

std::string QuernSocket::hostFromSockaddr4(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text)) return std::string();
  return text;
}

std::string QuernSocket::hostFromSockaddr6(const sockaddr_in6& address) {
  char text[INET6_ADDRSTRLEN];
  if (!::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text)) return std::string();
  return text;
}

std::uint16_t QuernSocket::portFromSockaddr4(const sockaddr_in& address) {
  return ntohs(address.sin_port);
}

std::uint16_t QuernSocket::portFromSockaddr6(const sockaddr_in6& address) {
  return ntohs(address.sin6_port);
}

// Each output may be null when the caller does not want it, and on false none has been written.
// The size test comes before familyOf so that the family field is read from bytes that are there;
// an IPv6 address must then pass the longer test as well, so 16 bytes marked AF_INET6 are refused.
bool QuernSocket::getHost(std::string* host, std::uint16_t* port, sa_family_t* family,
                          const Bytes& address) {
  if (address.size() < sizeof(sockaddr_in)) return false;
  const sa_family_t f = familyOf(address);
  if (f == AF_INET) {
    const auto a = fromBytes<sockaddr_in>(address);
    if (host) *host = hostFromSockaddr4(a);
    if (port) *port = portFromSockaddr4(a);
  } else if (f == AF_INET6 && address.size() >= sizeof(sockaddr_in6)) {
    const auto a = fromBytes<sockaddr_in6>(address);
    if (host) *host = hostFromSockaddr6(a);
    if (port) *port = portFromSockaddr6(a);
  } else {
    return false;
  }
  if (family) *family = f;
  return true;
}

bool QuernSocket::getHost(std::string* host, std::uint16_t* port, const Bytes& address) {
  return getHost(host, port, nullptr, address);
}

std::optional<std::string> QuernSocket::hostFromAddress(const Bytes& address) {
  std::string host;
  if (!getHost(&host, nullptr, address)) return std::nullopt;
  return host;
}

// Returns 0 both for bytes that getHost refuses and for an address whose port is 0.
// connectWithAddress uses it to see whether a local port was asked for.
std::uint16_t QuernSocket::portFromAddress(const Bytes& address) {
  std::uint16_t port = 0;
  getHost(nullptr, &port, address);
  return port;
}

bool QuernSocket::isIPv4Address(const Bytes& address) {
  return address.size() >= sizeof(sockaddr_in) && familyOf(address) == AF_INET;
}

bool QuernSocket::isIPv6Address(const Bytes& address) {
  return address.size() >= sizeof(sockaddr_in) && familyOf(address) == AF_INET6;
}

// Gives an empty string unless the bytes hold a full sockaddr_un of the Unix family.
std::string QuernSocket::pathFromAddress(const Bytes& address) {
  if (address.size() < sizeof(sockaddr_un) || familyOf(address) != AF_UNIX) return std::string();
  const auto* path =
      reinterpret_cast<const char*>(address.data() + offsetof(sockaddr_un, sun_path));
  // The length is bounded by the field, because a path that fills sun_path need not end in a zero
  // byte.
  return std::string(path, ::strnlen(path, sizeof(sockaddr_un::sun_path)));
}

// Hands back either a non-empty list or an error, so callers may use the list once they have seen
// no error. getaddrinfo can block for long, which is why connectToHost calls this from a global
// queue.
std::optional<std::vector<Bytes>> QuernSocket::lookupHost(const std::string& host,
                                                          std::uint16_t port, ErrorOut error) {
  std::optional<QuernSocketError> result;
  std::optional<std::vector<Bytes>> addresses;
  if (host == "localhost" || host == "loopback") {
    addresses = std::vector<Bytes>{toBytes(loopback4(port)), toBytes(loopback6(port))};
  } else {
    char service[8];
    std::snprintf(service, sizeof service, "%hu", port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* info = nullptr;
    const int status = ::getaddrinfo(host.c_str(), service, &hints, &info);
    if (status != 0) {
      result = QuernSocketError::gaiError(status);
    } else {
      addresses.emplace();
      for (const addrinfo* i = info; i; i = i->ai_next) {
        if (i->ai_family != AF_INET && i->ai_family != AF_INET6) continue;
        const auto* raw = reinterpret_cast<const std::uint8_t*>(i->ai_addr);
        addresses->emplace_back(raw, raw + i->ai_addrlen);
      }
      ::freeaddrinfo(info);
      // A lookup can succeed with entries of other families alone; that counts as a failure, which
      // keeps an empty list from reaching the caller.
      if (addresses->empty()) result = QuernSocketError::gaiError(EAI_FAIL);
    }
  }
  // Assigned on success too, which clears an error left from an earlier call.
  if (error) *error = std::move(result);
  return addresses;
}

// Turns a description such as "eth0:8080" into the local addresses to bind, at most one per
// family. A missing family is left as nullopt, and both are missing when nothing matches or the
// interface list cannot be read; callers report that as an unknown interface. A non-zero port
// argument wins over one in the text.
void QuernSocket::getInterfaceAddress(std::optional<Bytes>* address4,
                                      std::optional<Bytes>* address6,
                                      const std::string& description, std::uint16_t port) {
  std::optional<Bytes> found4, found6;
  const std::size_t colon = description.find(':');
  const std::string interface = description.substr(0, colon);
  if (colon != std::string::npos && port == 0) {
    // The second piece, up to the next colon, as a decimal port; anything else leaves it 0.
    const std::size_t start = colon + 1;
    // For "eth0:80:x" the first colon is at 4, so the piece starts at 5, the next colon is at 7
    // and the piece is "80".
    const std::size_t end = description.find(':', start);
    const std::string piece =
        description.substr(start, end == std::string::npos ? end : end - start);
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    (void)ptr;
    // 70000 parses but is out of range, so the port stays 0 and the system picks one at bind.
    if (ec == std::errc() && value >= 1 && value <= 65535) port = static_cast<std::uint16_t>(value);
  }

  // ":8080" ends up here: an empty name means every local address, with port 8080.
  if (interface.empty()) {
    sockaddr_in any4{};
    any4.sin_family = AF_INET;
    any4.sin_port = htons(port);
    any4.sin_addr.s_addr = htonl(INADDR_ANY);
    sockaddr_in6 any6{};
    any6.sin6_family = AF_INET6;
    any6.sin6_port = htons(port);
    any6.sin6_addr = in6addr_any;
    found4 = toBytes(any4);
    found6 = toBytes(any6);
  } else if (interface == "localhost" || interface == "loopback") {
    found4 = toBytes(loopback4(port));
    found6 = toBytes(loopback6(port));
  } else {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
      for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // getifaddrs also lists interfaces that have no address, with a null pointer.
        if (!i->ifa_addr) continue;
        // The first match in each family is kept, so an interface with several IPv4 addresses
        // contributes the one listed first.
        if (!found4 && i->ifa_addr->sa_family == AF_INET) {
          auto a = *reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
          // The text may be the interface's name or one of its addresses, written as inet_ntop
          // writes it.
          if (interface == i->ifa_name || interface == hostFromSockaddr4(a)) {
            a.sin_port = htons(port);
            found4 = toBytes(a);
          }
        } else if (!found6 && i->ifa_addr->sa_family == AF_INET6) {
          auto a = *reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
          if (interface == i->ifa_name || interface == hostFromSockaddr6(a)) {
            a.sin6_port = htons(port);
            found6 = toBytes(a);
          }
        }
      }
      ::freeifaddrs(list);
    }
  }
  if (address4) *address4 = std::move(found4);
  if (address6) *address6 = std::move(found6);
}

}  // namespace quern
