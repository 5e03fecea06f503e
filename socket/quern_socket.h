// QuernSocket: an asynchronous stream socket (TCP over IPv4 and IPv6, or Unix-domain) driven by
// the dispatch layer. A socket either listens or carries one connection. All of its state lives on
// its own serial socket queue; callers may use it from any thread. Reads and writes are queued
// requests with a tag and a time-out in seconds (negative: none), and everything that happens is
// reported asynchronously to a delegate on a delegate queue that the owner chooses.
//
// Modes of the operations: getters and the listen, connect and disconnect calls are synchronous
// (they run at once when already on the socket queue); setters are asynchronous (inline when on
// the socket queue); read and write requests and the disconnect-after calls are always queued.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/queue.h"
#include "dispatch/source.h"
#include "socket/quern_packets.h"
#include "socket/quern_socket_delegate.h"
#include "socket/quern_socket_error.h"
#include "socket/quern_socket_pre_buffer.h"

namespace quern {

struct TlsContext;

class QuernSocket : public std::enable_shared_from_this<QuernSocket> {
 public:
  using DelegatePtr = std::shared_ptr<QuernSocketDelegate>;
  using WeakDelegate = std::weak_ptr<QuernSocketDelegate>;
  using ErrorOut = std::optional<QuernSocketError>*;

  // A socket queue, when given, must be serial; without one the socket makes its own.
  static QuernSocketPtr make(WeakDelegate delegate = {}, dispatch::QueuePtr delegateQueue = nullptr,
                             dispatch::QueuePtr socketQueue = nullptr);
  ~QuernSocket();
  QuernSocket(const QuernSocket&) = delete;
  QuernSocket& operator=(const QuernSocket&) = delete;

  // --- Delegate, delegate queue, configuration, user data ---
  DelegatePtr delegate() const;
  void setDelegate(WeakDelegate delegate);
  void synchronouslySetDelegate(WeakDelegate delegate);
  dispatch::QueuePtr delegateQueue() const;
  void setDelegateQueue(dispatch::QueuePtr queue);
  void synchronouslySetDelegateQueue(dispatch::QueuePtr queue);
  void getDelegate(DelegatePtr* delegate, dispatch::QueuePtr* queue) const;
  void setDelegate(WeakDelegate delegate, dispatch::QueuePtr queue);
  void synchronouslySetDelegate(WeakDelegate delegate, dispatch::QueuePtr queue);

  bool isIPv4Enabled() const;
  void setIPv4Enabled(bool flag);
  bool isIPv6Enabled() const;
  void setIPv6Enabled(bool flag);
  bool isIPv4PreferredOverIPv6() const;
  void setIPv4PreferredOverIPv6(bool flag);
  bool autoDisconnectOnClosedReadStream() const;
  void setAutoDisconnectOnClosedReadStream(bool flag);

  // The most bytes any one read may hold (0: no limit beyond each request's own). A read to a
  // longer length, or a read up to a terminator that reaches it, closes the socket with
  // readMaxedOutError. Children accepted by a listener inherit its setting.
  std::uint64_t maxReadLength() const;
  void setMaxReadLength(std::uint64_t length);

  std::shared_ptr<void> userData() const;
  void setUserData(std::shared_ptr<void> data);

  // --- Queues and descriptors ---
  // Makes work running on `queue` (a queue that the socket queue targets) count as running on
  // the socket queue.
  void markSocketQueueTargetQueue(const dispatch::QueuePtr& queue);
  void unmarkSocketQueueTargetQueue(const dispatch::QueuePtr& queue);
  void performBlock(const std::function<void()>& block);
  // Valid on the socket queue only (inside performBlock); elsewhere -1.
  int socketFD() const;
  int socket4FD() const;
  int socket6FD() const;
  int socketUFD() const;  // the Unix-domain descriptor, which socketFD() leaves out

  // --- Listening ---
  bool acceptOnPort(std::uint16_t port, ErrorOut error = nullptr);
  // `interface`: an interface name ("lo"), a numeric IPv4 address, "localhost" or "loopback",
  // optionally followed by ":" and a port; empty for every interface.
  bool acceptOnInterface(const std::string& interface, std::uint16_t port,
                         ErrorOut error = nullptr);
  bool acceptOnPath(const std::string& path, ErrorOut error = nullptr);
  // A listener hands each connection to its delegate queue as it accepts it. It holds at most
  // kMaxAcceptsInFlight of them that the delegate has yet to take up: past that, connections wait
  // in the kernel's listen queue, which costs no descriptor of ours, until the delegate has taken
  // up half of them. So peers that connect faster than the delegate takes them (refused ones
  // included) cannot make the listener hold every descriptor the process may open.
  static constexpr std::uint32_t kMaxAcceptsInFlight = 64;

  // --- Connecting (time-out in seconds; negative: none) ---
  bool connectToHost(const std::string& host, std::uint16_t port, ErrorOut error = nullptr);
  bool connectToHost(const std::string& host, std::uint16_t port, double timeout,
                     ErrorOut error = nullptr);
  bool connectToHost(const std::string& host, std::uint16_t port, const std::string& interface,
                     double timeout, ErrorOut error = nullptr);
  bool connectToAddress(const Bytes& address, ErrorOut error = nullptr);
  bool connectToAddress(const Bytes& address, double timeout, ErrorOut error = nullptr);
  bool connectToAddress(const Bytes& address, const std::string& interface, double timeout,
                        ErrorOut error = nullptr);
  bool connectToPath(const std::string& path, ErrorOut error = nullptr);

  // --- Disconnecting ---
  void disconnect();
  void disconnectAfterReading();
  void disconnectAfterWriting();
  void disconnectAfterReadingAndWriting();

  // --- Reads and writes (a caller's buffer must be left alone until the read completes) ---
  void readDataWithTimeout(double timeout, std::int64_t tag);
  void readDataWithTimeout(double timeout, BufferPtr buffer, std::uint64_t offset,
                           std::int64_t tag);
  void readDataWithTimeout(double timeout, BufferPtr buffer, std::uint64_t offset,
                           std::uint64_t maxLength, std::int64_t tag);
  void readDataToLength(std::uint64_t length, double timeout, std::int64_t tag);
  void readDataToLength(std::uint64_t length, double timeout, BufferPtr buffer,
                        std::uint64_t offset, std::int64_t tag);
  void readDataToData(Bytes term, double timeout, std::int64_t tag);
  void readDataToData(Bytes term, double timeout, BufferPtr buffer, std::uint64_t offset,
                      std::int64_t tag);
  void readDataToData(Bytes term, double timeout, std::uint64_t maxLength, std::int64_t tag);
  void readDataToData(Bytes term, double timeout, BufferPtr buffer, std::uint64_t offset,
                      std::uint64_t maxLength, std::int64_t tag);
  void writeData(Bytes data, double timeout, std::int64_t tag);
  void writeData(std::shared_ptr<const Bytes> data, double timeout, std::int64_t tag);

  // Progress of the current request: NaN and zeros when there is none.
  float progressOfReadReturningTag(std::int64_t* tag, std::uint64_t* done,
                                   std::uint64_t* total) const;
  float progressOfWriteReturningTag(std::int64_t* tag, std::uint64_t* done,
                                    std::uint64_t* total) const;

  // --- TLS ---
  // Secures the connection once the reads and writes queued so far are done; later requests go
  // through TLS (settings: socket/quern_tls_settings.h). Ignored on a socket that is not
  // started, refuses new requests, or has had a TLS start queued on this connection already.
  // Failures close the socket: a setting with code 8 and its text, the handshake with its status
  // in kSSLErrorDomain.
  void startTLS(TlsSettings settings = {});

  static Bytes CRLFData() { return {0x0D, 0x0A}; }
  static Bytes CRData() { return {0x0D}; }
  static Bytes LFData() { return {0x0A}; }
  static Bytes ZeroData() { return {0x00}; }

  // --- State and addresses ---
  bool isDisconnected() const;
  bool isConnected() const;
  std::optional<std::string> connectedHost() const;
  std::uint16_t connectedPort() const;
  std::optional<std::string> localHost() const;
  std::uint16_t localPort() const;
  // The family-specific queries read the descriptor directly: use them on the socket queue.
  std::optional<std::string> connectedHost4() const;
  std::optional<std::string> connectedHost6() const;
  std::uint16_t connectedPort4() const;
  std::uint16_t connectedPort6() const;
  std::optional<std::string> localHost4() const;
  std::optional<std::string> localHost6() const;
  std::uint16_t localPort4() const;
  std::uint16_t localPort6() const;
  std::optional<Bytes> connectedAddress() const;
  std::optional<Bytes> localAddress() const;
  bool isUnix() const;
  bool isIPv4() const;
  bool isIPv6() const;
  bool isSecure() const;

  // --- Address helpers (any thread) ---
  // "localhost" and "loopback" give 127.0.0.1 and ::1 without asking the resolver.
  static std::optional<std::vector<Bytes>> lookupHost(const std::string& host, std::uint16_t port,
                                                      ErrorOut error = nullptr);
  static std::string hostFromSockaddr4(const struct sockaddr_in& address);
  static std::string hostFromSockaddr6(const struct sockaddr_in6& address);
  static std::uint16_t portFromSockaddr4(const struct sockaddr_in& address);
  static std::uint16_t portFromSockaddr6(const struct sockaddr_in6& address);
  static bool getHost(std::string* host, std::uint16_t* port, sa_family_t* family,
                      const Bytes& address);
  static bool getHost(std::string* host, std::uint16_t* port, const Bytes& address);
  static std::optional<std::string> hostFromAddress(const Bytes& address);
  static std::uint16_t portFromAddress(const Bytes& address);
  static bool isIPv4Address(const Bytes& address);
  static bool isIPv6Address(const Bytes& address);
  static std::string pathFromAddress(const Bytes& address);
  // Resolves an interface description into at most one IPv4 and one IPv6 socket address.
  static void getInterfaceAddress(std::optional<Bytes>* address4, std::optional<Bytes>* address6,
                                  const std::string& description, std::uint16_t port);

 private:
  struct PassKey {};

 public:
  QuernSocket(PassKey, WeakDelegate delegate, dispatch::QueuePtr delegateQueue,
              dispatch::QueuePtr socketQueue);

 private:
  enum Flag : std::uint32_t {
    flagStarted = 1 << 0,
    flagConnected = 1 << 1,
    flagNoNewRequests = 1 << 2,
    flagReadsPaused = 1 << 3,
    flagWritesPaused = 1 << 4,
    flagCloseAfterReads = 1 << 5,
    flagCloseAfterWrites = 1 << 6,
    flagCanWrite = 1 << 7,
    flagReadSourceSuspended = 1 << 8,
    flagWriteSourceSuspended = 1 << 9,
    flagTLSQueued = 1 << 10,
    flagTLSPendingRead = 1 << 11,   // the read queue has reached the TLS start marker
    flagTLSPendingWrite = 1 << 12,  // the write queue has reached it
    flagSecure = 1 << 13,
    flagReadEOF = 1 << 14,
    flagReadStreamClosed = 1 << 15,
    flagDeallocating = 1 << 16,
    flagAcceptsPaused = 1 << 17,  // a listener short of descriptors waits before accepting again
    flagAcceptsHeld = 1 << 18,    // a listener waits for its delegate (kMaxAcceptsInFlight)
  };
  enum Config : std::uint16_t {
    configIPv4Disabled = 1 << 0,
    configIPv6Disabled = 1 << 1,
    configPreferIPv6 = 1 << 2,
    configHalfDuplex = 1 << 3,
  };

  // Queue discipline.
  bool isOnSocketQueue() const;
  template <typename F>
  auto onSocketQueueSync(F&& f) const -> decltype(f());
  void onSocketQueueAsync(std::function<void(QuernSocket&)> f);
  // Queues `f` (called with this socket) on the socket queue even from the socket queue itself.
  // `f` may be move-only.
  template <typename F>
  void alwaysAsync(F&& f);
  void setConfigBit(std::uint16_t bit, bool set);
  bool configBitClear(std::uint16_t bit) const;

  // Delivery of a delegate operation, when the delegate implements it and there is a queue.
  template <typename F>
  void notify(QuernSocketDelegate::Op op, F&& call);
  QuernSocketPtr selfForDelegate();

  // Closing and sources.
  void closeWithError(std::optional<QuernSocketError> error);
  void maybeClose();
  void setupReadAndWriteSourcesForNewlyConnectedSocket(int fd);
  void suspendReadSource();
  void resumeReadSource();
  void suspendWriteSource();
  void resumeWriteSource();
  int connectedFD() const;  // Unix-domain, else IPv4, else IPv6

  // Requests.
  void queueRead(std::unique_ptr<QuernReadPacket> packet);

  // Read engine.
  bool serveReadAtOnce(std::unique_ptr<QuernReadPacket>& packet);
  bool preBufferCompletes(const QuernReadPacket& packet) const;
  void maybeDequeueRead();
  void doReadData();
  // Asks a Unix-domain descriptor for the bytes waiting when the read source's count says none.
  void refreshBytesAvailable();
  void doReadEOF();
  void completeCurrentRead();
  void endCurrentRead();
  void setupReadTimerWithTimeout(double timeout);
  void doReadTimeout();
  void doReadTimeoutWithExtension(double extension);
  std::uint64_t effectiveMaxLength(const QuernReadPacket& packet) const;

  // Write engine.
  void maybeDequeueWrite();
  void doWriteData();
  // The TLS part of a pass: the piece OpenSSL holds, then the rest in pieces of 32 KiB.
  void writeSecurely(std::uint64_t* written, bool* waiting, std::optional<QuernSocketError>* error);
  void completeCurrentWrite();
  void endCurrentWrite();
  void setupWriteTimerWithTimeout(double timeout);
  void doWriteTimeout();
  void doWriteTimeoutWithExtension(double extension);
  // The time-out of the current connect, read or write. Requests on a busy socket end long before
  // their time-outs, so the timer's descriptor is kept from request to request and set only when
  // a deadline comes before the time it is set for already: a firing that comes before the
  // current deadline sets it for the rest, and one with no deadline left does nothing. A socket
  // that reads line after line then makes one system call per time-out period, not two per line.
  using TimePoint = std::chrono::steady_clock::time_point;
  struct RequestTimer {
    std::shared_ptr<dispatch::TimerSource> source;  // made on first use
    std::optional<TimePoint> deadline;              // of the current request
    std::optional<TimePoint> setFor;                // when the source fires next
  };
  // Calls `handler` once `seconds` have passed, unless disarmed before.
  void armTimer(RequestTimer QuernSocket::*timer, double seconds, void (QuernSocket::*handler)());
  template <typename S, typename F>
  void releaseOnCancelOrClose(const std::shared_ptr<S>& source, F onCancel);
  void timerFired(RequestTimer QuernSocket::*timer, void (QuernSocket::*handler)());
  static void disarmTimer(RequestTimer& timer) { timer.deadline.reset(); }
  // Cancels `timer` for good and lets go of its source (a closing socket, a connection made).
  static void dropTimer(RequestTimer& timer);

  // TLS. The transport that OpenSSL reads and writes through calls the two buffer operations.
  friend struct TlsTransport;
  void maybeStartTLS();
  void sslStartTLS();
  void sslContinueHandshake();
  void sslShouldTrustPeer(bool trust, int index);
  int sslReadWithBuffer(std::uint8_t* buffer, std::size_t* length);
  int sslWriteWithBuffer(const std::uint8_t* buffer, std::size_t* length);
  void flushSSLBuffers();
  // Input the TLS layer holds: encrypted bytes read ahead, and decrypted bytes not yet taken.
  std::uint64_t sslBufferedBytes() const;
  // One read of decrypted bytes; `got` is what it delivered.
  int sslRead(std::uint8_t* buffer, std::size_t length, std::size_t* got);
  int sslWrite(const std::uint8_t* buffer, std::size_t length);
  // Ends the TLS session; `tellPeer`: send the closing alert first (an orderly close).
  void sslClose(bool tellPeer);

  // Listening.
  bool acceptCheck(bool checkFamilies, ErrorOut error) const;
  int createListeningSocket(int family, const Bytes& address, ErrorOut error);
  std::shared_ptr<dispatch::ReadSource> makeAcceptSource(int fd);
  // Makes the accept sources of the listening descriptors.
  void startAccepting();
  bool doAccept(int listenFD);
  void pauseAccepting();
  void resumeAccepting();
  void holdAccepting();
  void resumeHeldAccepting();
  // On the delegate queue, as an accepted connection has been taken up there (or dropped).
  void acceptTakenUp();
  static void finishAccept(const QuernSocketPtr& listener, DelegatePtr delegate,
                           dispatch::QueuePtr delegateQueue, Bytes peerAddress, int childFD,
                           int family, std::uint64_t maxReadLength);

  // Connecting.
  bool connectToAddressOnQueue(const Bytes& address, const std::string& interface, double timeout,
                               ErrorOut error);
  bool preConnectWithInterface(const std::string& interface, ErrorOut error);
  bool connectWithAddress(const std::optional<Bytes>& address4,
                          const std::optional<Bytes>& address6, ErrorOut error);
  void startConnect(int fd, const Bytes& address);
  void lookupDidSucceed(int index, std::optional<Bytes> address4, std::optional<Bytes> address6);
  void lookupDidFail(int index, QuernSocketError error);
  void didConnect(int index);
  void didNotConnect(int index, QuernSocketError error);
  void startConnectTimeout(double timeout);
  void endConnectTimeout();
  void doConnectTimeout();

  std::uint32_t flags_ = 0;
  std::uint16_t config_ = 0;
  WeakDelegate delegate_;
  dispatch::QueuePtr delegateQueue_;
  int socketUFD_ = -1;
  int socket4FD_ = -1;
  int socket6FD_ = -1;
  int stateIndex_ = 0;
  std::optional<Bytes> connectInterface4_;
  std::optional<Bytes> connectInterface6_;
  dispatch::QueuePtr socketQueue_;
  std::shared_ptr<dispatch::ReadSource> acceptUSource_, accept4Source_, accept6Source_;
  RequestTimer acceptRetryTimer_;  // a listener's, made when it starts
  // Accepted connections handed to the delegate queue and not yet taken up there.
  std::atomic<std::uint32_t> acceptsInFlight_{0};
  RequestTimer connectTimer_;
  std::shared_ptr<dispatch::WriteSource> connectSource_;  // waits for a non-blocking connect
  std::shared_ptr<dispatch::ReadSource> readSource_;
  std::shared_ptr<dispatch::WriteSource> writeSource_;
  RequestTimer readTimer_, writeTimer_;
  std::deque<std::unique_ptr<QuernReadPacket>> readQueue_;
  std::deque<std::unique_ptr<QuernWritePacket>> writeQueue_;
  std::unique_ptr<QuernReadPacket> currentRead_;
  std::unique_ptr<QuernWritePacket> currentWrite_;
  std::uint64_t socketFDBytesAvailable_ = 0;
  QuernSocketPreBuffer preBuffer_{4096};
  std::unique_ptr<TlsContext> sslContext_;
  std::unique_ptr<QuernSocketPreBuffer> sslPreBuffer_;  // encrypted input read ahead
  int sslErrCode_ = 0;  // how the peer closed the TLS session, for the end-of-stream report
  // A piece OpenSSL took but could not send yet: it must be offered again, as it was, until it
  // goes; only then does it count as written.
  std::uint64_t sslWriteCachedLength_ = 0;
  std::uint64_t maxReadLength_ = 0;
  char isOnSocketQueueOrTargetQueueKey_ = 0;  // its address is this socket's queue-specific key
  std::shared_ptr<void> userData_;
};

}  // namespace quern
