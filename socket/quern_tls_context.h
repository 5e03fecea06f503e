// The OpenSSL side of a socket's TLS: one context and one connection per socket, and the
// translation of OpenSSL's results into the statuses the socket reports. Not part of the
// socket's interface.
#pragma once

#include <openssl/ssl.h>

#include <optional>
#include <string>

#include "socket/quern_tls_settings.h"

namespace quern {

struct TlsContext {
  TlsContext() = default;
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  // The transport reported the end of the connection: OpenSSL then only sees a failed read or
  // write, which is the abortive close, not a protocol error.
  bool transportClosed = false;
  // Manual trust evaluation: the chain met at the last verification, the delegate's question
  // open, and the delegate's yes.
  std::optional<QuernTrust> trust;
  bool awaitingTrust = false;
  bool trustAccepted = false;
};

// The status of an OpenSSL call on `tls` that returned `result` (1 is success).
int tlsStatus(const TlsContext& tls, int result);

// Applies the settings in the order the socket documents, then refuses the keys that would
// weaken the check of the peer; the first failure's text, or nothing.
std::optional<std::string> applyTlsSettings(TlsContext& tls, const TlsSettings& settings);

// A value read as a boolean: booleans and numbers by value, any other kind as no.
bool tlsBoolean(const TlsSettings& settings, const char* key);

}  // namespace quern
