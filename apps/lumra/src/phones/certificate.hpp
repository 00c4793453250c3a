#pragma once

// The phone server's certificates: a self-signed one for its address, made at every start,
// and the chooser that the TLS handshake asks which certificate to present. A trusted
// certificate for the computer's local-network name serves only a hello that names it.

#include <expected>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"
#include "nearby/lan/lan.hpp"

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;
using X509 = struct x509_st;
using EVP_PKEY = struct evp_pkey_st;

namespace lumra::phones {

using Error = base::Error;

struct SelfSigned;

// A certificate chain (leaf first) with its signing key.
class CertifiedKey {
 public:
  // PEM text of the chain and of the key.
  [[nodiscard]] static std::expected<std::shared_ptr<CertifiedKey>, Error> from_pem(
      std::string_view chain, std::string_view key);
  ~CertifiedKey();
  CertifiedKey(const CertifiedKey&) = delete;
  CertifiedKey& operator=(const CertifiedKey&) = delete;

  // Puts the chain and the key on one connection.
  bool use_on(SSL* ssl) const;
  // The leaf's DER bytes.
  std::string leaf_der() const;

 private:
  friend std::expected<SelfSigned, Error> make_self_signed(const nearby::lan::Ipv4& address);
  CertifiedKey() = default;
  X509* leaf_ = nullptr;
  struct Chain;
  std::unique_ptr<Chain> rest_;
  EVP_PKEY* key_ = nullptr;
};

struct SelfSigned {
  std::shared_ptr<CertifiedKey> key;
  std::string der;  // the certificate, for the link's pin
};

// A new P-256 key and its self-signed certificate for `address`, valid 1975 to 4096.
[[nodiscard]] std::expected<SelfSigned, Error> make_self_signed(const nearby::lan::Ipv4& address);

// SHA-256 of the bytes in URL-safe base64 without padding.
std::string pin_of(std::string_view der);

class Resolver {
 public:
  explicit Resolver(std::shared_ptr<const CertifiedKey> own) : own_(std::move(own)) {}
  // The key for a hello that asked for `server_name` (none: no name asked).
  std::shared_ptr<const CertifiedKey> resolve(std::optional<std::string_view> server_name) const;
  void trust(std::string_view name, std::shared_ptr<const CertifiedKey> key);

 private:
  std::shared_ptr<const CertifiedKey> own_;
  mutable std::shared_mutex mutex_;  // guards trusted_name_ and trusted_
  std::string trusted_name_;         // lower case
  std::shared_ptr<const CertifiedKey> trusted_;
};

// A server context for TLS 1.2 and 1.3 without client certificates, whose every handshake
// takes its certificate from the resolver.
class TlsConfig {
 public:
  [[nodiscard]] static std::expected<std::shared_ptr<TlsConfig>, Error> make(
      std::shared_ptr<Resolver> resolver);
  ~TlsConfig();
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;
  SSL_CTX* context() const { return ctx_; }
  const Resolver& resolver() const { return *resolver_; }

 private:
  TlsConfig() = default;
  SSL_CTX* ctx_ = nullptr;
  std::shared_ptr<Resolver> resolver_;
};

using base::text::ascii_lower;

// OpenSSL's error queue as one line, emptied.
std::string tls_error_text(std::string_view what);

}  // namespace lumra::phones
