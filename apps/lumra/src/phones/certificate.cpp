#include "phones/certificate.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/tls1.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <mutex>
#include <vector>

#include "privacy/service_client.hpp"

namespace lumra::phones {

struct CertifiedKey::Chain {
  std::vector<X509*> certs;
  ~Chain() {
    for (X509* c : certs) X509_free(c);
  }
};

std::string tls_error_text(std::string_view what) {
  std::string text(what);
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  ERR_clear_error();
  return text;
}

CertifiedKey::~CertifiedKey() {
  X509_free(leaf_);
  EVP_PKEY_free(key_);
}

std::expected<std::shared_ptr<CertifiedKey>, Error> CertifiedKey::from_pem(std::string_view chain,
                                                                           std::string_view key) {
  std::shared_ptr<CertifiedKey> out(new CertifiedKey());
  out->rest_ = std::make_unique<Chain>();
  BIO* bio = BIO_new_mem_buf(chain.data(), static_cast<int>(chain.size()));
  if (bio == nullptr) return std::unexpected(Error(tls_error_text("out of memory")));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (out->leaf_ == nullptr) {
      out->leaf_ = cert;
    } else {
      out->rest_->certs.push_back(cert);
    }
  }
  BIO_free(bio);
  ERR_clear_error();
  if (out->leaf_ == nullptr) return std::unexpected(Error("no certificate in the chain"));
  bio = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
  if (bio == nullptr) return std::unexpected(Error(tls_error_text("out of memory")));
  out->key_ = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (out->key_ == nullptr) return std::unexpected(Error(tls_error_text("unreadable key")));
  if (X509_check_private_key(out->leaf_, out->key_) != 1) {
    return std::unexpected(Error(tls_error_text("the key does not match the certificate")));
  }
  return out;
}

bool CertifiedKey::use_on(SSL* ssl) const {
  if (SSL_use_certificate(ssl, leaf_) != 1 || SSL_use_PrivateKey(ssl, key_) != 1) return false;
  SSL_clear_chain_certs(ssl);
  if (rest_) {
    for (X509* c : rest_->certs) {
      if (SSL_add1_chain_cert(ssl, c) != 1) return false;
    }
  }
  return true;
}

std::string CertifiedKey::leaf_der() const {
  unsigned char* der = nullptr;
  int n = i2d_X509(leaf_, &der);
  if (n <= 0) return {};
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

namespace {

// Times outside UTCTime's 1950-2049 take the generalized form, as X.509 asks.
bool set_time(ASN1_TIME* field, int year) {
  char text[32];
  if (year >= 1950 && year < 2050) {
    std::snprintf(text, sizeof text, "%02d0101000000Z", year % 100);
    return ASN1_UTCTIME_set_string(field, text) == 1;
  }
  std::snprintf(text, sizeof text, "%04d0101000000Z", year);
  return ASN1_GENERALIZEDTIME_set_string(field, text) == 1;
}

}  // namespace

std::expected<SelfSigned, Error> make_self_signed(const nearby::lan::Ipv4& address) {
  auto fail = [](std::string_view what) { return std::unexpected(Error(tls_error_text(what))); };
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) return fail("cannot make a key pair");
  std::shared_ptr<CertifiedKey> out(new CertifiedKey());
  out->key_ = key;
  X509* cert = X509_new();
  if (cert == nullptr) return fail("cannot make a certificate");
  out->leaf_ = cert;
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return fail("no random bytes");
  serial_bytes[0] &= 0x7f;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  bool ok = serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert)) != nullptr;
  BN_free(serial);
  ok = ok && X509_set_version(cert, X509_VERSION_3) == 1;
  X509_NAME* name = X509_get_subject_name(cert);
  const auto* cn = reinterpret_cast<const unsigned char*>("Lumra on this PC");
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, cn, -1, -1, 0) == 1;
  ok = ok && X509_set_issuer_name(cert, name) == 1;
  ok = ok && set_time(X509_getm_notBefore(cert), 1975) && set_time(X509_getm_notAfter(cert), 4096);
  ok = ok && X509_set_pubkey(cert, key) == 1;
  if (!ok) return fail("cannot fill the certificate");

  GENERAL_NAMES* names = GENERAL_NAMES_new();
  GENERAL_NAME* ip = GENERAL_NAME_new();
  ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
  if (names == nullptr || ip == nullptr || octets == nullptr ||
      ASN1_OCTET_STRING_set(octets, address.octets.data(), 4) != 1) {
    GENERAL_NAMES_free(names);
    GENERAL_NAME_free(ip);
    ASN1_OCTET_STRING_free(octets);
    return fail("cannot name the address");
  }
  GENERAL_NAME_set0_value(ip, GEN_IPADD, octets);
  sk_GENERAL_NAME_push(names, ip);
  ok = X509_add1_ext_i2d(cert, NID_subject_alt_name, names, 0, 0) == 1;
  GENERAL_NAMES_free(names);
  if (!ok) return fail("cannot name the address");
  if (X509_sign(cert, key, EVP_sha256()) <= 0) return fail("cannot sign the certificate");
  out->rest_ = std::make_unique<CertifiedKey::Chain>();
  std::string der = out->leaf_der();
  if (der.empty()) return fail("cannot write the certificate");
  return SelfSigned{std::move(out), std::move(der)};
}

std::string pin_of(std::string_view der) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest.data());
  return privacy::base64_url(digest);
}

std::shared_ptr<const CertifiedKey> Resolver::resolve(
    std::optional<std::string_view> server_name) const {
  if (!server_name) return own_;
  std::shared_lock lock(mutex_);
  if (trusted_ && ascii_lower(*server_name) == trusted_name_) return trusted_;
  return own_;
}

void Resolver::trust(std::string_view name, std::shared_ptr<const CertifiedKey> key) {
  std::unique_lock lock(mutex_);
  trusted_name_ = ascii_lower(name);
  trusted_ = std::move(key);
}

namespace {

// The server name of a hello, read from its extension as the handshake's first callback
// sees it (before OpenSSL has parsed it for us).
std::optional<std::string_view> hello_name(SSL* ssl) {
  const unsigned char* p = nullptr;
  std::size_t len = 0;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &p, &len) != 1) return std::nullopt;
  // list length (2), then entries of type (1), length (2), name
  if (len < 2) return std::nullopt;
  std::size_t list = (std::size_t(p[0]) << 8) | p[1];
  if (list + 2 != len) return std::nullopt;
  std::size_t at = 2;
  while (at + 3 <= len) {
    unsigned type = p[at];
    std::size_t n = (std::size_t(p[at + 1]) << 8) | p[at + 2];
    at += 3;
    if (at + n > len) return std::nullopt;
    if (type == TLSEXT_NAMETYPE_host_name) {
      return std::string_view(reinterpret_cast<const char*>(p + at), n);
    }
    at += n;
  }
  return std::nullopt;
}

int on_hello(SSL* ssl, int* alert, void* arg) {
  const auto* config = static_cast<const TlsConfig*>(arg);
  auto key = config->resolver().resolve(hello_name(ssl));
  if (!key || !key->use_on(ssl)) {
    *alert = SSL_AD_INTERNAL_ERROR;
    return SSL_CLIENT_HELLO_ERROR;
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

}  // namespace

std::expected<std::shared_ptr<TlsConfig>, Error> TlsConfig::make(
    std::shared_ptr<Resolver> resolver) {
  std::shared_ptr<TlsConfig> out(new TlsConfig());
  out->resolver_ = std::move(resolver);
  out->ctx_ = SSL_CTX_new(TLS_server_method());
  if (out->ctx_ == nullptr) return std::unexpected(Error(tls_error_text("no TLS context")));
  SSL_CTX_set_min_proto_version(out->ctx_, TLS1_2_VERSION);
  SSL_CTX_set_verify(out->ctx_, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_session_cache_mode(out->ctx_, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(out->ctx_, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_client_hello_cb(out->ctx_, on_hello, out.get());
  return out;
}

TlsConfig::~TlsConfig() { SSL_CTX_free(ctx_); }

}  // namespace lumra::phones
