// Certificates made afresh for each test run with OpenSSL's own API: a private authority and a
// server identity it signs for localhost. Keys are P-256, which makes ECDSA the only signature
// the server can offer.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <memory>

#include "socket/quern_packets.h"
#include "socket/quern_tls_settings.h"

namespace quern::testing {

struct TlsIdentity {
  Bytes certificate;  // PEM
  Bytes key;          // PEM
  Bytes certificateDER;
  Bytes authority;  // PEM
};

namespace detail {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

inline Key newKey() {
  return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
}

inline void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// Signed by `issuer` with `issuerKey`, or by itself when there is no issuer.
inline Certificate newCertificate(EVP_PKEY* key, const char* commonName, bool authority,
                                  X509* issuer, EVP_PKEY* issuerKey) {
  static long serial = 1;
  Certificate certificate(X509_new(), &X509_free);
  X509* x = certificate.get();
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : x;
  if (authority) {
    addExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(x, signer, NID_basic_constraints, "CA:FALSE");
    addExtension(x, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1");
  }
  X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256());
  return certificate;
}

template <typename Write>
Bytes pem(Write write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  write(bio.get());
  Bytes out(BIO_ctrl_pending(bio.get()));
  BIO_read(bio.get(), out.data(), static_cast<int>(out.size()));
  return out;
}

inline Bytes der(X509* certificate) {
  Bytes out(static_cast<std::size_t>(i2d_X509(certificate, nullptr)));
  unsigned char* p = out.data();
  i2d_X509(certificate, &p);
  return out;
}

inline TlsIdentity identity(EVP_PKEY* key, X509* certificate, X509* authority) {
  return TlsIdentity{pem([&](BIO* b) { PEM_write_bio_X509(b, certificate); }), pem([&](BIO* b) {
                       PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
                     }),
                     der(certificate), pem([&](BIO* b) { PEM_write_bio_X509(b, authority); })};
}

}  // namespace detail

inline TlsIdentity signedServerIdentity() {
  detail::Key authorityKey = detail::newKey();
  detail::Certificate authority =
      detail::newCertificate(authorityKey.get(), "Test Authority", true, nullptr, nullptr);
  detail::Key key = detail::newKey();
  detail::Certificate certificate =
      detail::newCertificate(key.get(), "localhost", false, authority.get(), authorityKey.get());
  return detail::identity(key.get(), certificate.get(), authority.get());
}

// One server identity for the whole run.
inline const TlsIdentity& serverIdentity() {
  static const TlsIdentity made = signedServerIdentity();
  return made;
}

// The identity certificate as DER, the key and the chain as PEM: both forms are read.
inline TlsSettings serverSettings() {
  const TlsIdentity& id = serverIdentity();
  return {{kTlsIsServer, true},
          {kTlsCertificates, std::vector<TlsBytes>{id.certificateDER, id.key, id.authority}}};
}

}  // namespace quern::testing
