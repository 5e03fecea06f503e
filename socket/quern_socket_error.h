// The errors a QuernSocket reports: its own (codes 1 to 8), failed system calls and failed name
// resolution. Making one logs nothing and throws nothing; they are values handed to the delegate
// or to a caller's error out-place.
#pragma once

#include <map>
#include <string>

namespace quern {

inline constexpr const char* kQuernSocketErrorDomain = "QuernSocketErrorDomain";
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
inline constexpr const char* kNetDBErrorDomain = "kCFStreamErrorDomainNetDB";
inline constexpr const char* kSSLErrorDomain = "kCFStreamErrorDomainSSL";

enum QuernSocketErrorCode {
  kQuernSocketNoError = 0,
  kQuernSocketBadConfigError = 1,
  kQuernSocketBadParamError = 2,
  kQuernSocketConnectTimeoutError = 3,
  kQuernSocketReadTimeoutError = 4,
  kQuernSocketWriteTimeoutError = 5,
  kQuernSocketReadMaxedOutError = 6,
  kQuernSocketClosedError = 7,
  kQuernSocketOtherError = 8,
};

// The statuses of the TLS layer; a TLS failure reports one as its code in kSSLErrorDomain.
enum QuernTlsStatus : int {
  kTlsNoError = 0,
  kTlsProtocolError = -9800,      // a malformed or unacceptable handshake, or no common ground
  kTlsFatalAlert = -9802,         // the peer ended the handshake with an alert
  kTlsWouldBlock = -9803,         // the transport has no bytes, or takes none, just now
  kTlsClosedGraceful = -9805,     // the peer closed the TLS session properly
  kTlsClosedAbort = -9806,        // the connection ended without a TLS close
  kTlsCertChainInvalid = -9807,   // the server's certificate chain failed verification
  kTlsPeerBadCert = -9825,        // the delegate refused to trust the server
  kTlsPeerAuthCompleted = -9841,  // the server's chain is in; the delegate must judge it
};

struct QuernSocketError {
  std::string domain;
  int code = 0;
  std::string description;
  std::string failureReason;       // only set on errors of failed system calls
  std::string recoverySuggestion;  // only set on TLS errors

  static QuernSocketError badConfigError(std::string text);
  static QuernSocketError badParamError(std::string text);
  static QuernSocketError connectTimeoutError();
  static QuernSocketError readTimeoutError();
  static QuernSocketError writeTimeoutError();
  static QuernSocketError readMaxedOutError();
  static QuernSocketError connectionClosedError();
  static QuernSocketError otherError(std::string text);
  // `errnoValue` is the errno that the failing call left, read by the caller right after it.
  static QuernSocketError errnoErrorWithReason(int errnoValue, std::string reason);
  static QuernSocketError gaiError(int status);
  static QuernSocketError sslError(int status);

  // The program's translations of the descriptions of codes 3 to 7, by key (for example
  // "QuernSocketReadTimeoutError"); a key that is missing keeps the English text.
  static void setLocalizedStrings(std::map<std::string, std::string> table);
};

}  // namespace quern
