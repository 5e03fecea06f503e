// The settings of a socket's TLS start: a dictionary whose values carry their own kind, so that a
// caller's mistake (a text where bytes belong) is told apart from a value the TLS layer refuses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace quern {

using TlsBytes = std::vector<std::uint8_t>;
using TlsSettingValue = std::variant<bool, std::int64_t, std::string, TlsBytes,
                                     std::vector<std::int64_t>, std::vector<TlsBytes>>;
using TlsSettings = std::map<std::string, TlsSettingValue>;

// Read as a boolean (any kind; missing is no).
inline constexpr const char* kTlsIsServer = "kCFStreamSSLIsServer";
// Read as a boolean: the delegate decides whether to trust the server (clients only).
inline constexpr const char* kTlsManuallyEvaluateTrust = "QuernSocketManuallyEvaluateTrust";
// Text: the server's name, sent as SNI and checked against its certificate (or an IP address,
// checked only).
inline constexpr const char* kTlsPeerName = "kCFStreamSSLPeerName";
// List of bytes: the identity certificate, its private key, then any chain certificates, each PEM
// or DER.
inline constexpr const char* kTlsCertificates = "kCFStreamSSLCertificates";
// Bytes: on a server, the session-cache context its sessions are resumed under (at most 32
// bytes); a client keeps no session cache, so there it only has to be bytes.
inline constexpr const char* kTlsPeerID = "QuernSocketSSLPeerID";
// Numbers, 0 for no limit: 4, 7, 8 and 10 stand for TLS 1.0, 1.1, 1.2 and 1.3, and the protocol's
// own version numbers 0x0301 to 0x0304 are taken as well.
inline constexpr const char* kTlsProtocolVersionMin = "QuernSocketSSLProtocolVersionMin";
inline constexpr const char* kTlsProtocolVersionMax = "QuernSocketSSLProtocolVersionMax";
// Booleans (a boolean or a number) that are checked and otherwise have no effect.
inline constexpr const char* kTlsFalseStart = "QuernSocketSSLSessionOptionFalseStart";
inline constexpr const char* kTlsSendOneByteRecord = "QuernSocketSSLSessionOptionSendOneByteRecord";
// List of numbers: the IANA numbers of the only cipher suites allowed, each taken modulo 2^16.
inline constexpr const char* kTlsCipherSuites = "QuernSocketSSLCipherSuites";
// Bytes: Diffie-Hellman parameters, PEM or DER, for the finite-field key exchange of a server.
inline constexpr const char* kTlsDiffieHellmanParameters = "QuernSocketSSLDiffieHellmanParameters";

// Keys that would weaken the check of the peer: their presence alone fails the TLS start.
inline constexpr const char* kTlsRefusedKeys[] = {
    "kCFStreamSSLAllowsAnyRoot",
    "kCFStreamSSLAllowsExpiredRoots",
    "kCFStreamSSLValidatesCertificateChain",
    "kCFStreamSSLAllowsExpiredCertificates",
    "kCFStreamSSLLevel",
};

// What the delegate is shown when it evaluates a server by hand.
struct QuernTrust {
  std::vector<TlsBytes> chain;  // DER, the server's own certificate first, as the server sent them
  long verifyResult = 0;        // OpenSSL's verdict on the chain (X509_V_OK is 0)
  std::string verifyText;       // its description
};

}  // namespace quern
