/*
 * Records which operations a delegate answers and gives each callback a default body, so a
 * subclass overrides just those it wants. QuernSocket::notify tests the recorded mask through
 * implements() before it queues a call, so an override takes effect there only if its Op was also
 * passed to the constructor.
 */
#include "socket/quern_socket_delegate.h"

namespace quern {

QuernSocketDelegate::QuernSocketDelegate(std::initializer_list<Op> implemented) {
  // Ops combine as bits: DidReadData (8) and DidWriteData (32) give 40, and
  // implements(DidConnectToHost) then tests 40 & 4, which is 0. Naming an Op twice changes
  // nothing.
  for (Op op : implemented) implemented_ |= static_cast<std::uint32_t>(op);
}

void QuernSocketDelegate::didAcceptNewSocket(const QuernSocketPtr&, const QuernSocketPtr&) {}
dispatch::QueuePtr QuernSocketDelegate::newSocketQueueForConnectionFromAddress(
    const Bytes&, const QuernSocketPtr&) {
  return nullptr;
}
void QuernSocketDelegate::didConnectToHost(const QuernSocketPtr&, const std::string&,
                                           std::uint16_t) {}
void QuernSocketDelegate::didReadData(const QuernSocketPtr&, Bytes, std::int64_t) {}
void QuernSocketDelegate::didReadPartialDataOfLength(const QuernSocketPtr&, std::uint64_t,
                                                     std::int64_t) {}
void QuernSocketDelegate::didWriteDataWithTag(const QuernSocketPtr&, std::int64_t) {}
void QuernSocketDelegate::didWritePartialDataOfLength(const QuernSocketPtr&, std::uint64_t,
                                                      std::int64_t) {}
double QuernSocketDelegate::shouldTimeoutReadWithTag(const QuernSocketPtr&, std::int64_t, double,
                                                     std::uint64_t) {
  // The read engine uses the same 0 when ShouldTimeoutRead is not named, so either way the socket
  // closes with the read timeout error.
  return 0;
}
double QuernSocketDelegate::shouldTimeoutWriteWithTag(const QuernSocketPtr&, std::int64_t, double,
                                                      std::uint64_t) {
  return 0;
}
void QuernSocketDelegate::socketDidCloseReadStream(const QuernSocketPtr&) {}
void QuernSocketDelegate::socketDidDisconnect(const QuernSocketPtr&,
                                              const std::optional<QuernSocketError>&) {}

void QuernSocketDelegate::socketDidSecure(const QuernSocketPtr&) {}
// This default drops the handler uncalled, so a delegate that names DidReceiveTrust must override
// it for the handshake to go on.
void QuernSocketDelegate::didReceiveTrust(const QuernSocketPtr&, const QuernTrust&,
                                          std::function<void(bool)>) {}

}  // namespace quern
