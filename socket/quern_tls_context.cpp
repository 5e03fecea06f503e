#include "socket/quern_tls_context.h"

#include <openssl/err.h>

#include "socket/quern_socket_error.h"

namespace quern {

TlsContext::~TlsContext() {
  SSL_free(ssl);  // and the transport it reads and writes through
  SSL_CTX_free(ctx);
}

int tlsStatus(const TlsContext& tls, int result) {
  const int error = SSL_get_error(tls.ssl, result);
  // OpenSSL's error queue is per thread and the socket queue's threads are shared: leave nothing
  // in it for another socket's next call to find.
  const unsigned long cause = ERR_peek_error();
  ERR_clear_error();
  switch (error) {
    case SSL_ERROR_NONE:
      return kTlsNoError;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return kTlsWouldBlock;
    case SSL_ERROR_WANT_RETRY_VERIFY:
      return kTlsPeerAuthCompleted;
    case SSL_ERROR_ZERO_RETURN:
      return kTlsClosedGraceful;
    case SSL_ERROR_SYSCALL:
      return kTlsClosedAbort;
    default:
      break;
  }
  if (tls.transportClosed) return kTlsClosedAbort;
  if (SSL_get_verify_result(tls.ssl) != X509_V_OK) return kTlsCertChainInvalid;
  // Reasons from SSL_AD_REASON_OFFSET on are alerts the peer sent.
  if (ERR_GET_LIB(cause) == ERR_LIB_SSL && ERR_GET_REASON(cause) >= SSL_AD_REASON_OFFSET)
    return kTlsFatalAlert;
  return kTlsProtocolError;
}

}  // namespace quern
