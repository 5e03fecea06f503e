// QuernSocket: listening on TCP (IPv4 and IPv6) or on a Unix-domain path, and accepting.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "socket/quern_socket.h"
#include "socket/quern_socket_inl.h"

namespace quern {
namespace {

constexpr int kListenBacklog = 1024;

void setPort(Bytes& address, std::uint16_t port) {
  // sin_port and sin6_port sit at the same offset.
  const std::uint16_t networkPort = htons(port);
  std::memcpy(address.data() + offsetof(sockaddr_in, sin_port), &networkPort, sizeof networkPort);
}

}  // namespace

bool QuernSocket::acceptCheck(bool checkFamilies, ErrorOut error) const {
  if (delegate_.expired())
    return fail(error, QuernSocketError::badConfigError(
                           "Attempting to accept without a delegate. Set a delegate first."));
  if (!delegateQueue_)
    return fail(error, QuernSocketError::badConfigError("Attempting to accept without a delegate "
                                                        "queue. Set a delegate queue first."));
  if (checkFamilies && (config_ & configIPv4Disabled) && (config_ & configIPv6Disabled))
    return fail(error,
                QuernSocketError::badConfigError("Both IPv4 and IPv6 have been disabled. "
                                                 "Must enable at least one protocol first."));
  if (flags_ & flagStarted)
    return fail(error, QuernSocketError::badConfigError(
                           "Attempting to accept while connected or accepting connections. "
                           "Disconnect first."));
  return true;
}

bool QuernSocket::acceptOnPort(std::uint16_t port, ErrorOut error) {
  return acceptOnInterface(std::string(), port, error);
}

bool QuernSocket::acceptOnInterface(const std::string& interface, std::uint16_t port,
                                    ErrorOut error) {
  return onSocketQueueSync([&]() -> bool {
    if (!acceptCheck(true, error)) return false;
    readQueue_.clear();
    writeQueue_.clear();

    std::optional<Bytes> address4, address6;
    getInterfaceAddress(&address4, &address6, interface, port);
    if (!address4 && !address6)
      return fail(error, QuernSocketError::badParamError(kUnknownInterface));
    const bool ipv4Disabled = config_ & configIPv4Disabled;
    const bool ipv6Disabled = config_ & configIPv6Disabled;
    if (ipv4Disabled && !address6)
      return fail(error,
                  QuernSocketError::badParamError(
                      "IPv4 has been disabled and specified interface doesn't support IPv6."));
    if (ipv6Disabled && !address4)
      return fail(error,
                  QuernSocketError::badParamError(
                      "IPv6 has been disabled and specified interface doesn't support IPv4."));

    const bool enableIPv4 = !ipv4Disabled && address4;
    const bool enableIPv6 = !ipv6Disabled && address6;
    if (enableIPv4) {
      socket4FD_ = createListeningSocket(AF_INET, *address4, error);
      if (socket4FD_ == -1) return false;
    }
    if (enableIPv6) {
      if (enableIPv4 && port == 0) setPort(*address6, localPort4());
      std::optional<QuernSocketError> error6;
      socket6FD_ = createListeningSocket(AF_INET6, *address6, &error6);
      if (socket6FD_ == -1) {
        // A host without IPv6 listens on IPv4 alone; any other failure undoes the IPv4 listener.
        const bool noIPv6 = error6->domain == kPOSIXErrorDomain &&
                            (error6->code == EAFNOSUPPORT || error6->code == EADDRNOTAVAIL);
        if (!(enableIPv4 && noIPv6)) {
          if (socket4FD_ != -1) ::close(socket4FD_);
          socket4FD_ = -1;
          return fail(error, std::move(*error6));
        }
      }
    }
    startAccepting();
    flags_ |= flagStarted;
    return true;
  });
}

bool QuernSocket::acceptOnPath(const std::string& path, ErrorOut error) {
  return onSocketQueueSync([&]() -> bool {
    if (!acceptCheck(false, error)) return false;
    readQueue_.clear();
    writeQueue_.clear();

    // A path that cannot be listened on leaves whatever is at it alone.
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
      return fail(error, QuernSocketError::badParamError(kUnknownInterface));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return fail(error, QuernSocketError::errnoErrorWithReason(
                             errno, "Failed to unlink path for domain socket."));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&address);
    const Bytes addressBytes(raw, raw + sizeof address);

    socketUFD_ = createListeningSocket(AF_UNIX, addressBytes, error);
    if (socketUFD_ == -1) return false;
    // Every user's processes may connect.
    const int result = ::chmod(pathFromAddress(addressBytes).c_str(), 0777);
    if (result != 0) ::syslog(LOG_ERR, "Error setting permissions %d", result);
    startAccepting();
    flags_ |= flagStarted;
    return true;
  });
}

int QuernSocket::createListeningSocket(int family, const Bytes& address, ErrorOut error) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) {
    fail(error, QuernSocketError::errnoErrorWithReason(errno, "Error in socket() function"));
    return -1;
  }
  auto failWith = [&](const char* reason) {
    fail(error, QuernSocketError::errnoErrorWithReason(errno, reason));
    ::close(fd);
    return -1;
  };
  if (::fcntl(fd, F_SETFL, O_NONBLOCK) == -1)
    return failWith("Error enabling non-blocking IO on socket (fcntl)");
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == -1)
    return failWith("Error enabling address reuse (setsockopt)");
  // Without it the IPv6 listener would also claim the IPv4 port taken a moment before.
  if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(address.data()),
             static_cast<socklen_t>(address.size())) == -1)
    return failWith("Error in bind() function");
  if (::listen(fd, kListenBacklog) == -1) return failWith("Error in listen() function");
  return fd;
}

std::shared_ptr<dispatch::ReadSource> QuernSocket::makeAcceptSource(int fd) {
  auto source = dispatch::ReadSource::make(fd, socketQueue_);
  std::weak_ptr<QuernSocket> weak = weak_from_this();
  // A listener cannot report how many connections wait: accept until there are none.
  source->setEventHandler([weak, fd] {
    if (QuernSocketPtr s = weak.lock())
      while (s->doAccept(fd)) {
      }
  });
  releaseOnCancelOrClose(source, [fd] { ::close(fd); });
  source->resume();
  return source;
}

void QuernSocket::startAccepting() {
  if (socketUFD_ != -1) acceptUSource_ = makeAcceptSource(socketUFD_);
  if (socket4FD_ != -1) accept4Source_ = makeAcceptSource(socket4FD_);
  if (socket6FD_ != -1) accept6Source_ = makeAcceptSource(socket6FD_);
}

bool QuernSocket::doAccept(int listenFD) {
  sockaddr_storage peer{};
  socklen_t size = listenFD == socket4FD_   ? sizeof(sockaddr_in)
                   : listenFD == socket6FD_ ? sizeof(sockaddr_in6)
                                            : sizeof(sockaddr_un);
  const socklen_t bufferSize = size;
  const int child =
      ::accept4(listenFD, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (child == -1) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pauseAccepting();
    return false;
  }
  if (!delegateQueue_) {
    // Nobody could ever take the connection over.
    ::close(child);
    return true;
  }
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&peer);
  Bytes peerAddress(raw, raw + std::min(size, bufferSize));
  const int family = listenFD == socket4FD_ ? AF_INET : listenFD == socket6FD_ ? AF_INET6 : AF_UNIX;
  acceptsInFlight_.fetch_add(1);
  delegateQueue_->async([listener = shared_from_this(), delegate = delegate_.lock(),
                         queue = delegateQueue_, peerAddress = std::move(peerAddress), child,
                         family, max = maxReadLength_]() mutable {
    finishAccept(std::exchange(listener, nullptr), std::exchange(delegate, nullptr),
                 std::exchange(queue, nullptr), std::move(peerAddress), child, family, max);
  });
  if (acceptsInFlight_.load() < kMaxAcceptsInFlight) return true;
  holdAccepting();
  return false;
}

void QuernSocket::holdAccepting() {
  if (flags_ & flagAcceptsHeld) return;
  flags_ |= flagAcceptsHeld;
  for (auto* source : {&acceptUSource_, &accept4Source_, &accept6Source_})
    if (*source) (*source)->suspend();
  // The delegate may have taken up half of them while this one was being handed over.
  if (acceptsInFlight_.load() <= kMaxAcceptsInFlight / 2) resumeHeldAccepting();
}

void QuernSocket::resumeHeldAccepting() {
  if (!(flags_ & flagAcceptsHeld) || acceptsInFlight_.load() > kMaxAcceptsInFlight / 2) return;
  flags_ &= ~static_cast<std::uint32_t>(flagAcceptsHeld);
  for (auto* source : {&acceptUSource_, &accept4Source_, &accept6Source_})
    if (*source) (*source)->resume();
}

void QuernSocket::acceptTakenUp() {
  // Only the step down to half wakes the listener: it waits, if it does, from the top.
  if (acceptsInFlight_.fetch_sub(1) == kMaxAcceptsInFlight / 2 + 1)
    alwaysAsync([](QuernSocket& listener) { listener.resumeHeldAccepting(); });
}

// Out of descriptors or memory, the waiting connection stays in the listen queue and the listener
// stays readable: accepting again at once would only fail again, as fast as a core can. So the
// listener stops watching and tries again a little later. (Holding a spare descriptor to accept
// and close connections with would turn every client away while short; waiting lets the listen
// queue keep them until they can be served.)
void QuernSocket::pauseAccepting() {
  if (flags_ & flagAcceptsPaused) return;
  flags_ |= flagAcceptsPaused;
  for (auto* source : {&acceptUSource_, &accept4Source_, &accept6Source_})
    if (*source) (*source)->suspend();
  constexpr double kRetryAfterSeconds = 0.1;
  armTimer(&QuernSocket::acceptRetryTimer_, kRetryAfterSeconds, &QuernSocket::resumeAccepting);
}

void QuernSocket::resumeAccepting() {
  if (!(flags_ & flagAcceptsPaused)) return;
  flags_ &= ~static_cast<std::uint32_t>(flagAcceptsPaused);
  for (auto* source : {&acceptUSource_, &accept4Source_, &accept6Source_})
    if (*source) (*source)->resume();
}

// On the delegate queue: make the child, start its sources on its own queue, hand it over.
void QuernSocket::finishAccept(const QuernSocketPtr& listener, DelegatePtr delegate,
                               dispatch::QueuePtr delegateQueue, Bytes peerAddress, int childFD,
                               int family, std::uint64_t maxReadLength) {
  using Op = QuernSocketDelegate::Op;
  // Taken up once the delegate has had it, or if anything here throws.
  struct TakenUp {
    QuernSocket& listener;
    ~TakenUp() { listener.acceptTakenUp(); }
  } takenUp{*listener};
  dispatch::QueuePtr childQueue;
  if (delegate && delegate->implements(Op::NewSocketQueueForConnection))
    childQueue = delegate->newSocketQueueForConnectionFromAddress(peerAddress, listener);
  QuernSocketPtr child = make(delegate, delegateQueue, std::move(childQueue));
  // Nobody else knows the child yet; the queue submission below orders these writes before its
  // socket queue's work.
  (family == AF_INET    ? child->socket4FD_
   : family == AF_INET6 ? child->socket6FD_
                        : child->socketUFD_) = childFD;
  child->flags_ = flagStarted | flagConnected;
  child->maxReadLength_ = maxReadLength;
  child->socketQueue_->async([owned = child, childFD]() mutable {
    QuernSocketPtr s = std::move(owned);
    s->setupReadAndWriteSourcesForNewlyConnectedSocket(childFD);
  });
  if (delegate && delegate->implements(Op::DidAcceptNewSocket))
    delegate->didAcceptNewSocket(listener, child);
}

}  // namespace quern
