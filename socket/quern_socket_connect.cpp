// QuernSocket: connecting to a host name, a socket address or a Unix-domain path.
//
// The connect itself never blocks: the descriptor is non-blocking from the start and a write
// source reports the outcome (SO_ERROR), so the descriptor stays owned by the socket queue and a
// disconnect or a time-out can never race a background connect over a reused descriptor number.
// Only name resolution runs on a global queue; its result carries the stateIndex noted when it
// began and is dropped when the attempt has ended meanwhile.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socket/quern_socket.h"
#include "socket/quern_socket_inl.h"

namespace quern {
namespace {

constexpr const char* kBadPath = "A valid socket path was not given";

}  // namespace

bool QuernSocket::connectToHost(const std::string& host, std::uint16_t port, ErrorOut error) {
  return connectToHost(host, port, std::string(), -1.0, error);
}

bool QuernSocket::connectToHost(const std::string& host, std::uint16_t port, double timeout,
                                ErrorOut error) {
  return connectToHost(host, port, std::string(), timeout, error);
}

// Returning true means that the attempt has begun; the outcome arrives later. The lookup runs on a
// global queue and comes back through lookupDidSucceed or lookupDidFail on the socket queue, which
// open the socket or end the attempt.
bool QuernSocket::connectToHost(const std::string& host, std::uint16_t port,
                                const std::string& interface, double timeout, ErrorOut error) {
  return onSocketQueueSync([&]() -> bool {
    if (host.empty())
      return fail(error, QuernSocketError::badParamError(
                             "Invalid host parameter (nil or \"\"). Should be a domain name or IP "
                             "address string."));
    if (!preConnectWithInterface(interface, error)) return false;
    // Set before the lookup starts, since no descriptor exists yet and this flag is what makes a
    // second connect or accept call refuse meanwhile.
    flags_ |= flagStarted;
    const int index = stateIndex_;
    // The task holds the socket weakly, so a slow lookup does not keep alive a socket its owner
    // has let go.
    std::weak_ptr<QuernSocket> weak = weak_from_this();
    dispatch::globalQueue()->async([weak, host, port, index] {
      std::optional<QuernSocketError> lookupError;
      auto addresses = lookupHost(host, port, &lookupError);
      QuernSocketPtr s = weak.lock();
      if (!s) return;
      if (lookupError) {
        s->alwaysAsync(
            [index, e = *lookupError](QuernSocket& socket) { socket.lookupDidFail(index, e); });
        return;
      }
      std::optional<Bytes> address4, address6;
      for (const Bytes& address : *addresses) {
        if (!address4 && isIPv4Address(address)) address4 = address;
        if (!address6 && isIPv6Address(address)) address6 = address;
      }
      s->alwaysAsync([index, address4, address6](QuernSocket& socket) {
        socket.lookupDidSucceed(index, address4, address6);
      });
    });
    // Started alongside the lookup, so the limit covers name resolution as well as the connect
    // itself.
    startConnectTimeout(timeout);
    return true;
  });
}

bool QuernSocket::connectToAddress(const Bytes& address, ErrorOut error) {
  return connectToAddress(address, std::string(), -1.0, error);
}

bool QuernSocket::connectToAddress(const Bytes& address, double timeout, ErrorOut error) {
  return connectToAddress(address, std::string(), timeout, error);
}

bool QuernSocket::connectToAddress(const Bytes& address, const std::string& interface,
                                   double timeout, ErrorOut error) {
  return onSocketQueueSync(
      [&] { return connectToAddressOnQueue(address, interface, timeout, error); });
}

// The address's size must match its family exactly, and that leaves one of the two optionals
// filled. A 16-byte address marked AF_INET6 fills neither and is refused as invalid.
bool QuernSocket::connectToAddressOnQueue(const Bytes& address, const std::string& interface,
                                          double timeout, ErrorOut error) {
  std::optional<Bytes> address4, address6;
  if (address.size() >= sizeof(sockaddr_in)) {
    const sa_family_t family = familyOf(address);
    if (family == AF_INET6 && address.size() == sizeof(sockaddr_in6)) address6 = address;
    if (family == AF_INET && address.size() == sizeof(sockaddr_in)) address4 = address;
  }
  if (!address4 && !address6)
    return fail(error,
                QuernSocketError::badParamError("A valid IPv4 or IPv6 address was not given"));
  if (address4 && (config_ & configIPv4Disabled))
    return fail(error, QuernSocketError::badParamError(
                           "IPv4 has been disabled and an IPv4 address was passed."));
  if (address6 && (config_ & configIPv6Disabled))
    return fail(error, QuernSocketError::badParamError(
                           "IPv6 has been disabled and an IPv6 address was passed."));
  if (!preConnectWithInterface(interface, error)) return false;
  if (!connectWithAddress(address4, address6, error)) return false;
  // Even when connect finishes at once, startConnect reports it in a later task on the socket
  // queue, so the flag and the timer are in place before didConnect runs.
  flags_ |= flagStarted;
  startConnectTimeout(timeout);
  return true;
}

// Shared checks for host and address connects. The pending queues are cleared last, so a refused
// call leaves them as they were. An interface is resolved with port 0, which lets a description
// such as "eth0:5000" supply the local port itself.
bool QuernSocket::preConnectWithInterface(const std::string& interface, ErrorOut error) {
  if (delegate_.expired())
    return fail(error, QuernSocketError::badConfigError(
                           "Attempting to connect without a delegate. Set a delegate first."));
  if (!delegateQueue_)
    return fail(error, QuernSocketError::badConfigError("Attempting to connect without a delegate "
                                                        "queue. Set a delegate queue first."));
  if (flags_ & flagStarted)
    return fail(error, QuernSocketError::badConfigError(
                           "Attempting to connect while connected or accepting connections. "
                           "Disconnect first."));
  if ((config_ & configIPv4Disabled) && (config_ & configIPv6Disabled))
    return fail(error,
                QuernSocketError::badConfigError("Both IPv4 and IPv6 have been disabled. "
                                                 "Must enable at least one protocol first."));
  if (!interface.empty()) {
    std::optional<Bytes> interface4, interface6;
    getInterfaceAddress(&interface4, &interface6, interface, 0);
    if (!interface4 && !interface6)
      return fail(error, QuernSocketError::badParamError(kUnknownInterface));
    if ((config_ & configIPv4Disabled) && !interface6)
      return fail(error,
                  QuernSocketError::badParamError(
                      "IPv4 has been disabled and specified interface doesn't support IPv6."));
    if ((config_ & configIPv6Disabled) && !interface4)
      return fail(error,
                  QuernSocketError::badParamError(
                      "IPv6 has been disabled and specified interface doesn't support IPv4."));
    connectInterface4_ = std::move(interface4);
    connectInterface6_ = std::move(interface6);
  }
  readQueue_.clear();
  writeQueue_.clear();
  return true;
}

// At least one address must be given, since the choice dereferences it. With both, IPv4 is used
// unless configPreferIPv6 is set; with one, that one is used whatever the preference. On failure
// the descriptor member is -1 again.
bool QuernSocket::connectWithAddress(const std::optional<Bytes>& address4,
                                     const std::optional<Bytes>& address6, ErrorOut error) {
  const bool useIPv6 = address6 && ((config_ & configPreferIPv6) || !address4);
  const int family = useIPv6 ? AF_INET6 : AF_INET;
  const Bytes& address = useIPv6 ? *address6 : *address4;
  int& fd = useIPv6 ? socket6FD_ : socket4FD_;
  fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd == -1)
    return fail(error, QuernSocketError::errnoErrorWithReason(errno, "Error in socket() function"));

  const std::optional<Bytes>& interface = useIPv6 ? connectInterface6_ : connectInterface4_;
  if (interface) {
    // Reusing an address matters when a fixed local port was asked for; with port 0 the system
    // picks a free one.
    if (portFromAddress(*interface) != 0) {
      const int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(interface->data()),
               static_cast<socklen_t>(interface->size())) != 0) {
      // Saved first because close may change errno.
      const int bindErrno = errno;
      ::close(fd);
      fd = -1;
      return fail(error,
                  QuernSocketError::errnoErrorWithReason(bindErrno, "Error in bind() function"));
    }
  }
  startConnect(fd, address);
  return true;
}

// There are three outcomes: done at once, failed at once, or EINPROGRESS, where the write source
// waits for the descriptor to become writable. The index noted here goes with each of them, so
// that a result for an attempt that has ended is dropped.
void QuernSocket::startConnect(int fd, const Bytes& address) {
  const int index = stateIndex_;
  const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(address.data()),
                               static_cast<socklen_t>(address.size()));
  const int connectErrno = errno;
  if (result == 0 || connectErrno != EINPROGRESS) {
    // Reported in a task of its own, as when the outcome comes later.
    std::optional<QuernSocketError> error;
    if (result != 0)
      error = QuernSocketError::errnoErrorWithReason(connectErrno, "Error in connect() function");
    alwaysAsync([index, error](QuernSocket& s) {
      if (error)
        s.didNotConnect(index, *error);
      else
        s.didConnect(index);
    });
    return;
  }
  connectSource_ = dispatch::WriteSource::make(fd, socketQueue_);
  std::weak_ptr<QuernSocket> weak = weak_from_this();
  connectSource_->setEventHandler([weak, fd, index] {
    QuernSocketPtr s = weak.lock();
    if (!s || index != s->stateIndex_) return;
    int socketError = 0;
    socklen_t size = sizeof socketError;
    // Writable means finished, not succeeded: a refused connection wakes this as well, and
    // SO_ERROR tells them apart, with 0 for success and otherwise an errno value such as
    // ECONNREFUSED.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &size) != 0) socketError = errno;
    if (socketError == 0)
      s->didConnect(index);
    else
      s->didNotConnect(index, QuernSocketError::errnoErrorWithReason(
                                  socketError, "Error in connect() function"));
  });
  // The cancel step does nothing because the descriptor outlives this source: after a connect the
  // read and write sources take it over. An accept source, by contrast, closes its descriptor
  // there.
  releaseOnCancelOrClose(connectSource_, [] {});
  connectSource_->resume();
}

// Runs on the socket queue with at least one address, as lookupHost turns an empty result into an
// error. An attempt ended during the lookup, for instance by the timer, has moved stateIndex_ on,
// and the late result is dropped before it can open a socket.
void QuernSocket::lookupDidSucceed(int index, std::optional<Bytes> address4,
                                   std::optional<Bytes> address6) {
  if (index != stateIndex_) return;
  if ((config_ & configIPv4Disabled) && !address6) {
    closeWithError(QuernSocketError::otherError(
        "IPv4 has been disabled and DNS lookup found no IPv6 address."));
    return;
  }
  if ((config_ & configIPv6Disabled) && !address4) {
    closeWithError(QuernSocketError::otherError(
        "IPv6 has been disabled and DNS lookup found no IPv4 address."));
    return;
  }
  // A disabled family is never used, even when the lookup found it too.
  if (config_ & configIPv4Disabled) address4.reset();
  if (config_ & configIPv6Disabled) address6.reset();
  std::optional<QuernSocketError> error;
  if (!connectWithAddress(address4, address6, &error)) closeWithError(std::move(error));
}

void QuernSocket::lookupDidFail(int index, QuernSocketError error) {
  if (index != stateIndex_) return;
  endConnectTimeout();
  closeWithError(std::move(error));
}

// Both the immediate and the awaited success end here. Ending the time-out moves stateIndex_ on,
// so a second report with the same index is ignored.
void QuernSocket::didConnect(int index) {
  if (index != stateIndex_) return;
  flags_ |= flagConnected;
  endConnectTimeout();

  // A Unix-domain connection has no host or port, so the delegate is told "" and 0.
  const std::string host = connectedHost().value_or(std::string());
  const std::uint16_t port = connectedPort();
  // The notification is issued ahead of setting up the read and write sources, so word of the
  // connection goes out before any data can be read.
  notify(QuernSocketDelegate::Op::DidConnectToHost,
         [host, port](QuernSocketDelegate& d, const QuernSocketPtr& s) {
           d.didConnectToHost(s, host, port);
         });

  const int fd = connectedFD();
  if (::fcntl(fd, F_SETFL, O_NONBLOCK) == -1) {
    closeWithError(
        QuernSocketError::otherError("Error enabling non-blocking IO on socket (fcntl)"));
    return;
  }
  setupReadAndWriteSourcesForNewlyConnectedSocket(fd);
  // Requests already queued while connecting can start now that the sources exist.
  maybeDequeueRead();
  maybeDequeueWrite();
}

void QuernSocket::didNotConnect(int index, QuernSocketError error) {
  if (index == stateIndex_) closeWithError(std::move(error));
}

// A negative time-out, such as the -1.0 that the short overloads pass, means no limit. Zero does
// arm the timer.
void QuernSocket::startConnectTimeout(double timeout) {
  if (timeout >= 0.0)
    armTimer(&QuernSocket::connectTimer_, timeout, &QuernSocket::doConnectTimeout);
}

// Beyond dropping the timer, this closes the connecting phase. Raising stateIndex_ makes tasks and
// handlers that noted the old value stale: a lookup begun at index 4 finds 5 and returns. The
// interface addresses are dropped so that the next attempt does not bind to them.
void QuernSocket::endConnectTimeout() {
  dropTimer(connectTimer_);
  if (connectSource_) {
    connectSource_->cancel();
    connectSource_.reset();
  }
  ++stateIndex_;
  connectInterface4_.reset();
  connectInterface6_.reset();
}

void QuernSocket::doConnectTimeout() {
  // The index moves on first, so an outcome that is already queued is ignored rather than reported
  // after the time-out.
  endConnectTimeout();
  closeWithError(QuernSocketError::connectTimeoutError());
}

// --- Unix-domain client ---

bool QuernSocket::connectToPath(const std::string& path, ErrorOut error) {
  return onSocketQueueSync([&]() -> bool {
    if (flags_ & flagStarted)
      return fail(error, QuernSocketError::badConfigError(
                             "Attempting to connect while connected or accepting connections. "
                             "Disconnect first."));
    struct stat info;
    if (::stat(path.c_str(), &info) != 0)
      return fail(error, QuernSocketError::badParamError(kBadPath));

    sockaddr_un address{};
    // The path must be shorter than sun_path; as the structure starts out zeroed, that leaves a
    // terminating zero after the copy. With the 108 bytes Linux gives the field, 107 is the
    // longest path.
    if (path.size() >= sizeof address.sun_path)
      return fail(error, QuernSocketError::badParamError(kBadPath));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    socketUFD_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socketUFD_ == -1)
      return fail(error,
                  QuernSocketError::errnoErrorWithReason(errno, "Error in socket() function"));
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&address);
    startConnect(socketUFD_, Bytes(raw, raw + sizeof address));
    flags_ |= flagStarted;
    return true;
  });
}

}  // namespace quern
