/*
 * Builds error values, each pairing a domain with a code and whatever text that domain supplies.
 * The fixed descriptions pass through a process-wide translation table, guarded by one mutex
 * because errors may be made on one thread while another replaces the table. An error copies its
 * text when it is made, so later table changes don't alter it.
 */
#include "socket/quern_socket_error.h"

#include <netdb.h>

#include <cstring>
#include <mutex>

namespace quern {
namespace {

std::mutex& tableMutex() {
  // A function-local static is built on first use, so errors can be made even during static
  // initialisation of other files.
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, std::string>& table() {
  static std::map<std::string, std::string> strings;
  return strings;
}

std::string localized(const std::string& key, const char* english) {
  std::lock_guard lock(tableMutex());
  auto it = table().find(key);
  // The result is a copy made while the lock is still held; a reference into the map could dangle
  // after setLocalizedStrings.
  return it != table().end() ? it->second : english;
}

// Codes mean something only within their domain: 5 is a write timeout here, but EIO in the POSIX
// domain on Linux.
QuernSocketError own(int code, std::string description) {
  return QuernSocketError{kQuernSocketErrorDomain, code, std::move(description), {}, {}};
}

}  // namespace

void QuernSocketError::setLocalizedStrings(std::map<std::string, std::string> strings) {
  std::lock_guard lock(tableMutex());
  // Replaces the whole table rather than merging, so a key given only in an earlier call falls
  // back to English.
  table() = std::move(strings);
}

QuernSocketError QuernSocketError::badConfigError(std::string text) {
  return own(kQuernSocketBadConfigError, std::move(text));
}

QuernSocketError QuernSocketError::badParamError(std::string text) {
  return own(kQuernSocketBadParamError, std::move(text));
}

QuernSocketError QuernSocketError::connectTimeoutError() {
  return own(kQuernSocketConnectTimeoutError,
             localized("QuernSocketConnectTimeoutError", "Attempt to connect to host timed out"));
}

QuernSocketError QuernSocketError::readTimeoutError() {
  return own(kQuernSocketReadTimeoutError,
             localized("QuernSocketReadTimeoutError", "Read operation timed out"));
}

QuernSocketError QuernSocketError::writeTimeoutError() {
  return own(kQuernSocketWriteTimeoutError,
             localized("QuernSocketWriteTimeoutError", "Write operation timed out"));
}

QuernSocketError QuernSocketError::readMaxedOutError() {
  return own(kQuernSocketReadMaxedOutError, localized("QuernSocketReadMaxedOutError",
                                                      "Read operation reached set maximum length"));
}

QuernSocketError QuernSocketError::connectionClosedError() {
  return own(kQuernSocketClosedError,
             localized("QuernSocketClosedError", "Socket closed by remote peer"));
}

QuernSocketError QuernSocketError::otherError(std::string text) {
  return own(kQuernSocketOtherError, std::move(text));
}

QuernSocketError QuernSocketError::errnoErrorWithReason(int errnoValue, std::string reason) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
  // The text is copied into the error's string here, before `buffer` goes out of scope.
  return QuernSocketError{kPOSIXErrorDomain, errnoValue, text, std::move(reason), {}};
}

QuernSocketError QuernSocketError::gaiError(int status) {
  return QuernSocketError{kNetDBErrorDomain, status, gai_strerror(status), {}, {}};
}

// The description stays empty, so callers must tell TLS failures apart by code, such as -9806 for
// kTlsClosedAbort.
QuernSocketError QuernSocketError::sslError(int status) {
  return QuernSocketError{kSSLErrorDomain,
                          status,
                          {},
                          {},
                          "Error code definition can be found in Apple's SecureTransport.h"};
}

}  // namespace quern
