// What a QuernSocket tells its owner. Every operation is optional: a delegate names the ones it
// implements when it is constructed, and the socket calls only those, asynchronously, on its
// delegate queue. The socket holds its delegate weakly (the delegate keeps the socket); a delivery
// holds the delegate for its own duration.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "dispatch/queue.h"
#include "socket/quern_packets.h"
#include "socket/quern_socket_error.h"

namespace quern {

class QuernSocket;
using QuernSocketPtr = std::shared_ptr<QuernSocket>;

class QuernSocketDelegate {
 public:
  enum class Op : std::uint32_t {
    DidAcceptNewSocket = 1u << 0,
    NewSocketQueueForConnection = 1u << 1,
    DidConnectToHost = 1u << 2,
    DidReadData = 1u << 3,
    DidReadPartialData = 1u << 4,
    DidWriteData = 1u << 5,
    DidWritePartialData = 1u << 6,
    ShouldTimeoutRead = 1u << 7,
    ShouldTimeoutWrite = 1u << 8,
    DidCloseReadStream = 1u << 9,
    DidDisconnect = 1u << 10,
    DidSecure = 1u << 11,
    DidReceiveTrust = 1u << 12,
  };

  virtual ~QuernSocketDelegate() = default;
  bool implements(Op op) const { return (implemented_ & static_cast<std::uint32_t>(op)) != 0; }

  // A new connection, already started and connected; keep `newSocket` or it closes at once.
  virtual void didAcceptNewSocket(const QuernSocketPtr& sock, const QuernSocketPtr& newSocket);
  // Asked just before a child is made: its socket queue (serial), or nullptr for a new one.
  virtual dispatch::QueuePtr newSocketQueueForConnectionFromAddress(const Bytes& address,
                                                                    const QuernSocketPtr& sock);
  virtual void didConnectToHost(const QuernSocketPtr& sock, const std::string& host,
                                std::uint16_t port);
  virtual void didReadData(const QuernSocketPtr& sock, Bytes data, std::int64_t tag);
  virtual void didReadPartialDataOfLength(const QuernSocketPtr& sock, std::uint64_t partialLength,
                                          std::int64_t tag);
  virtual void didWriteDataWithTag(const QuernSocketPtr& sock, std::int64_t tag);
  virtual void didWritePartialDataOfLength(const QuernSocketPtr& sock, std::uint64_t partialLength,
                                           std::int64_t tag);
  // Seconds to extend the read or write by; 0 or less lets it time out.
  virtual double shouldTimeoutReadWithTag(const QuernSocketPtr& sock, std::int64_t tag,
                                          double elapsed, std::uint64_t bytesDone);
  virtual double shouldTimeoutWriteWithTag(const QuernSocketPtr& sock, std::int64_t tag,
                                           double elapsed, std::uint64_t bytesDone);
  virtual void socketDidCloseReadStream(const QuernSocketPtr& sock);
  // `sock` is nullptr when the close happens while the socket is destroyed; no error means the
  // close was asked for.
  virtual void socketDidDisconnect(const QuernSocketPtr& sock,
                                   const std::optional<QuernSocketError>& error);
  // TLS is established; reads and writes queued after the TLS start go on through it.
  virtual void socketDidSecure(const QuernSocketPtr& sock);
  // Asked only when the TLS start asked for manual trust evaluation. Call `completionHandler`
  // once, from any thread, with whether to trust the server; the handshake waits until then.
  virtual void didReceiveTrust(const QuernSocketPtr& sock, const QuernTrust& trust,
                               std::function<void(bool)> completionHandler);

 protected:
  explicit QuernSocketDelegate(std::initializer_list<Op> implemented);

 private:
  std::uint32_t implemented_ = 0;
};

}  // namespace quern
