// QuernSocket: TLS over the socket's own descriptor. OpenSSL reads and writes through a transport
// of the socket's own, which takes encrypted input from what was read ahead and from the
// descriptor, so the read and write sources go on driving everything, the handshake included.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "socket/quern_socket.h"
#include "socket/quern_socket_inl.h"
#include "socket/quern_tls_context.h"

namespace quern {

using Op = QuernSocketDelegate::Op;

namespace {

// A socket may close, and free its OpenSSL connection, on a queue's thread while the program
// exits; OpenSSL's own clean-up at exit would destroy the locks such a thread still takes.
// OpenSSL heeds the choice only at its first initialisation in the process, hence at load time.
[[maybe_unused]] const bool kNoOpenSSLCleanUpAtExit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

// OpenSSL's view of the socket: a transport whose reads and writes are the socket's
// sslReadWithBuffer and sslWriteWithBuffer, and the check of the server's chain when the
// delegate is to judge it.
struct TlsTransport {
  static BIO_METHOD* method() {
    static BIO_METHOD* const made = [] {
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "QuernSocket");
      if (m) {
        BIO_meth_set_read(m, &read);
        BIO_meth_set_write(m, &write);
        BIO_meth_set_ctrl(m, &control);
        BIO_meth_set_create(m, &create);
      }
      return m;
    }();
    return made;
  }

  static int read(BIO* bio, char* buffer, int length) {
    auto* socket = static_cast<QuernSocket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    std::size_t got = static_cast<std::size_t>(std::max(length, 0));
    const int status = socket->sslReadWithBuffer(reinterpret_cast<std::uint8_t*>(buffer), &got);
    if (got > 0) return static_cast<int>(got);
    if (status == kTlsWouldBlock) {
      BIO_set_retry_read(bio);
      return -1;
    }
    socket->sslContext_->transportClosed = true;
    return 0;
  }

  static int write(BIO* bio, const char* buffer, int length) {
    auto* socket = static_cast<QuernSocket*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    std::size_t taken = static_cast<std::size_t>(std::max(length, 0));
    const int status =
        socket->sslWriteWithBuffer(reinterpret_cast<const std::uint8_t*>(buffer), &taken);
    if (taken > 0) return static_cast<int>(taken);
    if (status == kTlsWouldBlock) {
      BIO_set_retry_write(bio);
      return -1;
    }
    socket->sslContext_->transportClosed = true;
    return -1;
  }

  // Every byte goes out as it is written, so there is never anything to flush.
  static long control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH; }

  static int create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
  }

  // Takes the place of OpenSSL's own check of the server's chain under manual evaluation: the
  // first time it notes the chain and OpenSSL's verdict and suspends the handshake for the
  // delegate; once the delegate said yes, the handshake is resumed and the chain accepted.
  static int verifyByDelegate(X509_STORE_CTX* store, void* context) {
    TlsContext& tls = *static_cast<TlsContext*>(context);
    if (tls.trustAccepted) return 1;
    QuernTrust trust;
    const bool verified = X509_verify_cert(store) == 1;
    trust.verifyResult = verified ? X509_V_OK : X509_STORE_CTX_get_error(store);
    trust.verifyText = X509_verify_cert_error_string(trust.verifyResult);
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(store);
    for (int i = 0; i < sk_X509_num(chain); ++i) {
      X509* certificate = sk_X509_value(chain, i);
      const int length = i2d_X509(certificate, nullptr);
      if (length <= 0) continue;
      TlsBytes der(static_cast<std::size_t>(length));
      unsigned char* out = der.data();
      i2d_X509(certificate, &out);
      trust.chain.push_back(std::move(der));
    }
    tls.trust = std::move(trust);
    ERR_clear_error();
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    return SSL_set_retry_verify(ssl);
  }
};

void QuernSocket::startTLS(TlsSettings settings) {
  auto marker = std::make_shared<const QuernSpecialPacket>(std::move(settings));
  alwaysAsync([marker = std::move(marker)](QuernSocket& s) {
    if (!(s.flags_ & flagStarted) || (s.flags_ & (flagNoNewRequests | flagTLSQueued))) return;
    s.readQueue_.push_back(QuernReadPacket::tlsStart(marker));
    s.writeQueue_.push_back(QuernWritePacket::tlsStart(marker));
    s.flags_ |= flagTLSQueued;
    s.maybeDequeueRead();
    s.maybeDequeueWrite();
  });
}

void QuernSocket::maybeStartTLS() {
  if ((flags_ & flagTLSPendingRead) && (flags_ & flagTLSPendingWrite)) sslStartTLS();
}

void QuernSocket::sslStartTLS() {
  auto fail = [this](const std::string& text) {
    ERR_clear_error();
    closeWithError(QuernSocketError::otherError(text));
  };
  if (!currentRead_ || !currentRead_->special) return fail("Logic error");
  const SpecialPacketPtr marker = currentRead_->special;
  const TlsSettings& settings = marker->tlsSettings;
  const bool server = tlsBoolean(settings, kTlsIsServer);

  auto tls = std::make_unique<TlsContext>();
  tls->ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (tls->ctx) tls->ssl = SSL_new(tls->ctx);
  if (!tls->ssl) return fail("Error in SSLNewContext");
  BIO* transport = TlsTransport::method() ? BIO_new(TlsTransport::method()) : nullptr;
  if (!transport) return fail("Error in SSLSetIOFuncs");
  BIO_set_data(transport, this);
  SSL_set_bio(tls->ssl, transport, transport);
  if (server)
    SSL_set_accept_state(tls->ssl);
  else
    SSL_set_connect_state(tls->ssl);
  // A write that would block is offered again from the same request, whose bytes may have been
  // reached through another pointer by then.
  SSL_set_mode(tls->ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A renegotiation would make a write wait for input that no read may be there to take; the
  // write engine would then be woken again and again by a writable descriptor.
  SSL_set_options(tls->ssl, SSL_OP_NO_RENEGOTIATION);

  if (tlsBoolean(settings, kTlsManuallyEvaluateTrust)) {
    if (server) return fail("Manual trust validation is not supported for server sockets");
    SSL_CTX_set_cert_verify_callback(tls->ctx, &TlsTransport::verifyByDelegate, tls.get());
    SSL_set_verify(tls->ssl, SSL_VERIFY_PEER, nullptr);
  } else if (!server) {
    // A store that fails to load trusts nothing: verification stays on either way.
    SSL_CTX_set_default_verify_paths(tls->ctx);
    SSL_set_verify(tls->ssl, SSL_VERIFY_PEER, nullptr);
  }
  if (std::optional<std::string> error = applyTlsSettings(*tls, settings)) return fail(*error);
  ERR_clear_error();
  sslContext_ = std::move(tls);

  // Bytes read ahead before the start are the peer's first TLS input.
  sslPreBuffer_ = std::make_unique<QuernSocketPreBuffer>(4096);
  const std::size_t ahead = preBuffer_.availableBytes();
  sslPreBuffer_->ensureCapacityForWrite(ahead);
  std::memcpy(sslPreBuffer_->writeBuffer(), preBuffer_.readBuffer(), ahead);
  sslPreBuffer_->didWrite(ahead);
  preBuffer_.didRead(ahead);
  sslErrCode_ = 0;
  sslWriteCachedLength_ = 0;
  sslContinueHandshake();
}

void QuernSocket::sslContinueHandshake() {
  // While the delegate judges the server, events have nothing to add.
  if (!sslContext_ || sslContext_->awaitingTrust) return;
  const int result = SSL_do_handshake(sslContext_->ssl);
  const int status = result == 1 ? kTlsNoError : tlsStatus(*sslContext_, result);
  if (status == kTlsWouldBlock) return;
  if (status == kTlsNoError) {
    flags_ &= ~static_cast<std::uint32_t>(flagTLSPendingRead | flagTLSPendingWrite);
    flags_ |= flagSecure;
    notify(Op::DidSecure,
           [](QuernSocketDelegate& d, const QuernSocketPtr& s) { d.socketDidSecure(s); });
    endCurrentRead();
    endCurrentWrite();
    maybeDequeueRead();
    maybeDequeueWrite();
    return;
  }
  if (status != kTlsPeerAuthCompleted) {
    closeWithError(QuernSocketError::sslError(status));
    return;
  }

  DelegatePtr delegate = delegate_.lock();
  if (!delegateQueue_ || !delegate || !delegate->implements(Op::DidReceiveTrust)) {
    closeWithError(QuernSocketError::otherError(
        "QuernSocketManuallyEvaluateTrust specified in tlsSettings, but delegate doesn't "
        "implement socket:shouldTrustPeer:"));
    return;
  }
  if (!sslContext_->trust) {  // the pause came from somewhere other than the chain's check
    closeWithError(QuernSocketError::sslError(kTlsProtocolError));
    return;
  }
  sslContext_->awaitingTrust = true;
  // The rest of the server's first flight waits in the descriptor; the sources would only report
  // it again and again until the reply.
  suspendReadSource();
  suspendWriteSource();
  std::weak_ptr<QuernSocket> weak = weak_from_this();
  auto completion = [weak, queue = socketQueue_, index = stateIndex_](bool trusted) {
    queue->async([weak, index, trusted] {
      if (QuernSocketPtr s = weak.lock()) s->sslShouldTrustPeer(trusted, index);
    });
  };
  notify(Op::DidReceiveTrust, [trust = *sslContext_->trust, completion = std::move(completion)](
                                  QuernSocketDelegate& d, const QuernSocketPtr& s) {
    d.didReceiveTrust(s, trust, completion);
  });
}

void QuernSocket::sslShouldTrustPeer(bool trust, int index) {
  // A reply after a close, or a second reply, finds the index moved on.
  if (index != stateIndex_ || !sslContext_) return;
  ++stateIndex_;
  sslContext_->awaitingTrust = false;
  if (!trust) {
    closeWithError(QuernSocketError::sslError(kTlsPeerBadCert));
    return;
  }
  sslContext_->trustAccepted = true;
  sslContinueHandshake();
}

int QuernSocket::sslReadWithBuffer(std::uint8_t* buffer, std::size_t* length) {
  const std::size_t wanted = *length;
  *length = 0;
  // Every answer of "would block" leaves the read source resumed: the next bytes must bring an
  // event, whatever state the engines left the source in.
  if (socketFDBytesAvailable_ == 0 && sslPreBuffer_->availableBytes() == 0) {
    resumeReadSource();
    return kTlsWouldBlock;
  }
  std::size_t taken = std::min(wanted, sslPreBuffer_->availableBytes());
  std::memcpy(buffer, sslPreBuffer_->readBuffer(), taken);
  sslPreBuffer_->didRead(taken);
  *length = taken;
  if (taken == wanted) return kTlsNoError;
  if (socketFDBytesAvailable_ == 0) {
    resumeReadSource();
    return kTlsWouldBlock;
  }

  // OpenSSL asks for a record's header, then for its body: a small request takes everything
  // waiting into the read-ahead buffer at once rather than one system call per request.
  const std::size_t rest = wanted - taken;
  const bool readAhead = rest < socketFDBytesAvailable_;
  std::uint8_t* destination = buffer + taken;
  std::size_t size = rest;
  if (readAhead) {
    size = static_cast<std::size_t>(socketFDBytesAvailable_);
    sslPreBuffer_->ensureCapacityForWrite(size);
    destination = sslPreBuffer_->writeBuffer();
  }
  const ssize_t result = ::read(connectedFD(), destination, size);
  if (result <= 0) {
    const bool wouldBlock = result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    socketFDBytesAvailable_ = 0;
    if (!wouldBlock) return kTlsClosedAbort;
    resumeReadSource();
    return kTlsWouldBlock;
  }
  const auto got = static_cast<std::size_t>(result);
  socketFDBytesAvailable_ -= std::min<std::uint64_t>(socketFDBytesAvailable_, got);
  if (readAhead) {
    sslPreBuffer_->didWrite(got);
    const std::size_t copied = std::min(rest, got);
    std::memcpy(buffer + taken, sslPreBuffer_->readBuffer(), copied);
    sslPreBuffer_->didRead(copied);
    taken += copied;
  } else {
    taken += got;
  }
  *length = taken;
  if (taken == wanted) return kTlsNoError;
  resumeReadSource();
  return kTlsWouldBlock;
}

int QuernSocket::sslWriteWithBuffer(const std::uint8_t* buffer, std::size_t* length) {
  const std::size_t offered = *length;
  *length = 0;
  if (!(flags_ & flagCanWrite)) {
    resumeWriteSource();
    return kTlsWouldBlock;
  }
  // MSG_NOSIGNAL: a peer that has gone must give EPIPE, not a SIGPIPE that ends the program.
  const ssize_t result = ::send(connectedFD(), buffer, offered, MSG_NOSIGNAL);
  if (result > 0) {
    *length = static_cast<std::size_t>(result);
    return *length == offered ? kTlsNoError : kTlsWouldBlock;
  }
  const bool failed = result < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
  flags_ &= ~static_cast<std::uint32_t>(flagCanWrite);
  if (failed) return kTlsClosedAbort;
  // The handshake, unlike the write engine, has no pass of its own that would arm the source.
  resumeWriteSource();
  return kTlsWouldBlock;
}

std::uint64_t QuernSocket::sslBufferedBytes() const {
  if (!sslContext_) return 0;
  return sslPreBuffer_->availableBytes() +
         static_cast<std::uint64_t>(std::max(SSL_pending(sslContext_->ssl), 0));
}

int QuernSocket::sslRead(std::uint8_t* buffer, std::size_t length, std::size_t* got) {
  *got = 0;
  const int result = SSL_read_ex(sslContext_->ssl, buffer, length, got);
  return result == 1 ? kTlsNoError : tlsStatus(*sslContext_, result);
}

int QuernSocket::sslWrite(const std::uint8_t* buffer, std::size_t length) {
  std::size_t written = 0;
  const int result = SSL_write_ex(sslContext_->ssl, buffer, length, &written);
  return result == 1 ? kTlsNoError : tlsStatus(*sslContext_, result);
}

void QuernSocket::flushSSLBuffers() {
  if (!sslContext_ || preBuffer_.availableBytes() > 0) return;
  std::uint64_t estimate = socketFDBytesAvailable_ + sslBufferedBytes();
  while (estimate > 0) {
    preBuffer_.ensureCapacityForWrite(static_cast<std::size_t>(estimate));
    std::size_t got = 0;
    const int status = sslRead(preBuffer_.writeBuffer(), static_cast<std::size_t>(estimate), &got);
    preBuffer_.didWrite(got);
    if (status != kTlsNoError) break;
    estimate = socketFDBytesAvailable_ + sslBufferedBytes();
  }
}

void QuernSocket::sslClose(bool tellPeer) {
  // One attempt at the closing alert, never waiting for the descriptor or the peer's answer;
  // after a failure the session may not be used at all.
  if (sslContext_ && tellPeer && (flags_ & flagSecure)) {
    SSL_shutdown(sslContext_->ssl);
    ERR_clear_error();
  }
  sslContext_.reset();
  sslPreBuffer_.reset();
  sslErrCode_ = 0;
  sslWriteCachedLength_ = 0;
}

}  // namespace quern
