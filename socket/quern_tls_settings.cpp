// Applying a TLS start's settings to an OpenSSL connection.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "socket/quern_tls_context.h"

namespace quern {
namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The marker may stand anywhere in the data, since a PEM file can carry text before its armour.
// The search is bounded by the size, so data without a closing NUL is fine, and DER, which lacks
// the marker, takes the binary readers.
bool isPem(const TlsBytes& data) {
  static constexpr char kArmour[] = "-----BEGIN";
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  return text.find(kArmour) != std::string_view::npos;
}

// The BIO reads the caller's bytes in place instead of copying them, so data has to outlive the
// returned handle.
Bio memoryBio(const TlsBytes& data) {
  return Bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())), &BIO_free);
}

// Gives an empty handle when the BIO can't be made or the bytes don't parse, so callers need one
// test for both. The deleter is a function pointer and must be passed even with a null
// certificate.
Certificate readCertificate(const TlsBytes& data) {
  Bio bio = memoryBio(data);
  if (!bio) return Certificate(nullptr, &X509_free);
  X509* x = isPem(data) ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                        : d2i_X509_bio(bio.get(), nullptr);
  return Certificate(x, &X509_free);
}

Key readPrivateKey(const TlsBytes& data) {
  Bio bio = memoryBio(data);
  if (!bio) return Key(nullptr, &EVP_PKEY_free);
  EVP_PKEY* k = isPem(data) ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                            : d2i_PrivateKey_bio(bio.get(), nullptr);
  return Key(k, &EVP_PKEY_free);
}

// Expects the certificate at index 0 and its key at index 1; with three items, the one at index 2
// is the single chain certificate. One unreadable item fails the whole list.
bool setCertificates(SSL* ssl, const std::vector<TlsBytes>& items) {
  if (items.size() < 2) return false;
  Certificate identity = readCertificate(items[0]);
  Key key = readPrivateKey(items[1]);
  if (!identity || !key) return false;
  // OpenSSL takes its own references here, so the local handles still free theirs. The last call
  // confirms that the key belongs to the certificate.
  if (SSL_use_certificate(ssl, identity.get()) != 1 || SSL_use_PrivateKey(ssl, key.get()) != 1 ||
      SSL_check_private_key(ssl) != 1)
    return false;
  // Chain certificates attach to the certificate currently set on the connection, so this has to
  // follow SSL_use_certificate. The add1 call takes a reference of its own, and link drops ours at
  // the end of the round.
  for (std::size_t i = 2; i < items.size(); ++i) {
    Certificate link = readCertificate(items[i]);
    if (!link || SSL_add1_chain_cert(ssl, link.get()) != 1) return false;
  }
  return true;
}

bool setPeerName(SSL* ssl, const std::string& name) {
  // The calls below take C strings, which end at the first NUL, so a name with one inside would be
  // checked as its front part alone.
  if (std::memchr(name.data(), '\0', name.size())) return false;
  // Sixteen bytes hold the result of either family. The parsed address is discarded, as just the
  // success of the parse matters.
  in6_addr scratch;
  const bool literal = inet_pton(AF_INET, name.c_str(), &scratch) == 1 ||
                       inet_pton(AF_INET6, name.c_str(), &scratch) == 1;
  // An address is checked against the certificate's address entries and never sent as SNI,
  // which carries host names only.
  if (literal) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
  // These are two separate settings: the first is the name the certificate must match, the second
  // the name sent in the handshake. OpenSSL copies the string, so the const_cast leads to no
  // change of it.
  return SSL_set1_host(ssl, name.c_str()) == 1 &&
         SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                  const_cast<char*>(name.c_str())) == 1;
}

// 4, 7, 8 and 10 are the protocol numbers callers of this interface have always passed; the
// protocol's own numbers are taken as well.
std::optional<int> protocolVersion(std::int64_t number) {
  switch (number) {
    case 4:
    case TLS1_VERSION:
      return TLS1_VERSION;
    case 7:
    case TLS1_1_VERSION:
      return TLS1_1_VERSION;
    case 8:
    case TLS1_2_VERSION:
      return TLS1_2_VERSION;
    case 10:
    case TLS1_3_VERSION:
      return TLS1_3_VERSION;
    // An unknown number becomes a failed start in applyTlsSettings rather than a default. Zero is
    // handled there before this call.
    default:
      return std::nullopt;
  }
}

// OpenSSL keeps the suites of TLS 1.3 apart from the older ones; each list gets the suites of
// its kind, so a list with suites of one kind only switches the other kind off entirely.
bool setCipherSuites(SSL* ssl, const std::vector<std::int64_t>& numbers) {
  std::string older, tls13;
  for (std::int64_t number : numbers) {
    // Going through the unsigned type makes the reduction well defined for negative numbers too:
    // -1 gives 0xFFFF, and 0x11301 gives 0x1301.
    const auto suite = static_cast<std::uint16_t>(static_cast<std::uint64_t>(number) & 0xFFFF);
    // The lookup wants the two bytes in network order, so 0x1301 becomes 0x13, 0x01.
    const unsigned char wire[2] = {static_cast<unsigned char>(suite >> 8),
                                   static_cast<unsigned char>(suite & 0xFF)};
    const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, wire);
    if (!cipher) return false;
    // TLS 1.3 suites have 0x13 as their high byte: 0x1301 goes to tls13, while 0xC02F goes to
    // older.
    std::string& list = SSL_CIPHER_get_protocol_id(cipher) >> 8 == 0x13 ? tls13 : older;
    if (!list.empty()) list += ':';
    list += SSL_CIPHER_get_name(cipher);
  }
  if (SSL_set_ciphersuites(ssl, tls13.c_str()) != 1) return false;
  // OpenSSL applies an empty list of older suites but reports it as a failure.
  if (older.empty()) {
    SSL_set_cipher_list(ssl, "");
    // SSL_get_error consults this thread's error queue, so an entry left here could make a later
    // would-block result look like a protocol failure.
    ERR_clear_error();
    return true;
  }
  return SSL_set_cipher_list(ssl, older.c_str()) == 1;
}

bool setDiffieHellmanParameters(SSL* ssl, const TlsBytes& data) {
  Bio bio = memoryBio(data);
  if (!bio) return false;
  EVP_PKEY* parameters = nullptr;
  if (isPem(data)) {
    parameters = PEM_read_bio_Parameters(bio.get(), nullptr);
  } else {
    // d2i_KeyParams advances the pointer it is given, hence a separate one.
    const unsigned char* p = data.data();
    parameters = d2i_KeyParams(EVP_PKEY_DH, nullptr, &p, static_cast<long>(data.size()));
  }
  if (!parameters) return false;
  // Ownership of the parameters passes to the connection on success alone, so the failure branch
  // still has to free them.
  if (SSL_set0_tmp_dh_pkey(ssl, parameters) != 1) {
    EVP_PKEY_free(parameters);
    return false;
  }
  return true;
}

// A boolean counts as 1 or 0. As a protocol version, false therefore means no limit, while true
// becomes 1, which protocolVersion rejects.
std::optional<std::int64_t> asNumber(const TlsSettingValue& value) {
  if (const auto* b = std::get_if<bool>(&value)) return *b ? 1 : 0;
  if (const auto* n = std::get_if<std::int64_t>(&value)) return *n;
  return std::nullopt;
}

std::string invalidValue(const char* key) {
  return std::string("Invalid value for ") + key + ".";
}

}  // namespace

// A missing key, a zero and a value of another kind such as text give false without an error.
bool tlsBoolean(const TlsSettings& settings, const char* key) {
  auto it = settings.find(key);
  return it != settings.end() && asNumber(it->second).value_or(0) != 0;
}

// Needs tls.ssl to exist with its client or server side already chosen, because the peer ID step
// asks for it. Settings applied before a failure stay on the connection.
std::optional<std::string> applyTlsSettings(TlsContext& tls, const TlsSettings& settings) {
  SSL* ssl = tls.ssl;
  // The pointer leads into the caller's map, and null means the key is absent.
  auto find = [&](const char* key) -> const TlsSettingValue* {
    auto it = settings.find(key);
    return it == settings.end() ? nullptr : &it->second;
  };

  if (const TlsSettingValue* v = find(kTlsPeerName)) {
    const auto* name = std::get_if<std::string>(v);
    if (!name) return invalidValue(kTlsPeerName);
    if (!setPeerName(ssl, *name)) return "Error in SSLSetPeerDomainName";
  }
  if (const TlsSettingValue* v = find(kTlsCertificates)) {
    const auto* items = std::get_if<std::vector<TlsBytes>>(v);
    if (!items) return invalidValue(kTlsCertificates);
    if (!setCertificates(ssl, *items)) return "Error in SSLSetCertificate";
  }
  if (const TlsSettingValue* v = find(kTlsPeerID)) {
    const auto* id = std::get_if<TlsBytes>(v);
    if (!id) return invalidValue(kTlsPeerID);
    // On a client the first test is false, so the kind check above is the whole effect. An
    // identifier longer than OpenSSL's limit fails on a server.
    if (SSL_is_server(ssl) &&
        SSL_set_session_id_context(ssl, id->data(), static_cast<unsigned>(id->size())) != 1)
      return "Error in SSLSetPeerID";
  }
  for (const bool maximum : {false, true}) {
    const char* key = maximum ? kTlsProtocolVersionMax : kTlsProtocolVersionMin;
    const TlsSettingValue* v = find(key);
    if (!v) continue;
    const std::optional<std::int64_t> number = asNumber(*v);
    if (!number) return invalidValue(key);
    // Zero leaves the bound as it was. It continues rather than returns, so a zero minimum doesn't
    // hide the maximum.
    if (*number == 0) continue;
    const std::optional<int> version = protocolVersion(*number);
    const int command = maximum ? SSL_CTRL_SET_MAX_PROTO_VERSION : SSL_CTRL_SET_MIN_PROTO_VERSION;
    if (!version || SSL_ctrl(ssl, command, *version, nullptr) != 1)
      return maximum ? "Error in SSLSetProtocolVersionMax" : "Error in SSLSetProtocolVersionMin";
  }
  // False start and one-byte records have no counterpart in OpenSSL's interface: the values are
  // checked and have no effect.
  for (const char* key : {kTlsFalseStart, kTlsSendOneByteRecord}) {
    const TlsSettingValue* v = find(key);
    if (v && !asNumber(*v)) return invalidValue(key);
  }
  if (const TlsSettingValue* v = find(kTlsCipherSuites)) {
    const auto* numbers = std::get_if<std::vector<std::int64_t>>(v);
    if (!numbers) return invalidValue(kTlsCipherSuites);
    if (!setCipherSuites(ssl, *numbers)) return "Error in SSLSetEnabledCiphers";
  }
  if (const TlsSettingValue* v = find(kTlsDiffieHellmanParameters)) {
    const auto* parameters = std::get_if<TlsBytes>(v);
    if (!parameters) return invalidValue(kTlsDiffieHellmanParameters);
    if (!setDiffieHellmanParameters(ssl, *parameters)) return "Error in SSLSetDiffieHellmanParams";
  }
  // These keys are looked at last, so a bad peer name is reported in preference to a refused key
  // in the same settings.
  for (const char* key : kTlsRefusedKeys)
    if (find(key)) return std::string("Security option unavailable - ") + key;
  return std::nullopt;
}

}  // namespace quern
