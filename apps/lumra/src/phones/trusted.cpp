#include "phones/trusted.hpp"

#include <netdb.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cstring>
#include <thread>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"
#include "lumra/base/thread.hpp"
#include "phones/phones.hpp"

namespace lumra::phones::trusted {

namespace {

using base::OrderedJson;

std::string encode64(std::string_view bytes) { return base::text::to_base64(bytes); }

// Standard base64 with canonical padding only.
std::expected<std::string, Error> decode64(std::string_view text) {
  using Kind = base::text::Base64Fault::Kind;
  auto out = base::text::from_base64(text);
  if (!out && out.error().kind == Kind::Length)
    return std::unexpected(Error("invalid base64 length"));
  if (!out && out.error().kind == Kind::Tail) return std::unexpected(Error("non-canonical base64"));
  if (!out) return std::unexpected(Error("invalid base64"));
  return *out;
}

std::uint64_t seconds_of(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  std::int64_t s = timegm(&tm);
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string fold(std::string_view s) { return ascii_lower(s); }

EVP_PKEY* key_from_der(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
}

std::expected<std::string, Error> new_key_text() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) return std::unexpected(Error(tls_error_text("cannot make a key pair")));
  unsigned char* der = nullptr;
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  int n = info == nullptr ? -1 : i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(key);
  if (n <= 0) return std::unexpected(Error(tls_error_text("cannot write the key")));
  std::string out =
      encode64(std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(n)));
  OPENSSL_cleanse(der, static_cast<std::size_t>(n));
  OPENSSL_free(der);
  return out;
}

std::expected<std::string, Error> request_for(std::string_view name, std::string_view key_text) {
  LUMRA_TRY(der, decode64(key_text));
  EVP_PKEY* key = key_from_der(*der);
  OPENSSL_cleanse(der->data(), der->size());
  if (key == nullptr) return std::unexpected(Error(tls_error_text("unreadable pending key")));
  X509_REQ* req = X509_REQ_new();
  bool ok =
      req != nullptr && X509_REQ_set_version(req, 0) == 1 && X509_REQ_set_pubkey(req, key) == 1;
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  std::string san = "DNS:" + std::string(name);
  X509_EXTENSION* ext =
      ok ? X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str()) : nullptr;
  ok = ok && ext != nullptr && exts != nullptr && sk_X509_EXTENSION_push(exts, ext) > 0;
  if (!ok) X509_EXTENSION_free(ext);
  ok = ok && X509_REQ_add_extensions(req, exts) == 1;
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  ok = ok && X509_REQ_sign(req, key, EVP_sha256()) > 0;
  std::string out;
  unsigned char* bytes = nullptr;
  int n = ok ? i2d_X509_REQ(req, &bytes) : -1;
  if (n > 0) out.assign(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(n));
  OPENSSL_free(bytes);
  X509_REQ_free(req);
  EVP_PKEY_free(key);
  if (out.empty()) return std::unexpected(Error(tls_error_text("cannot build the request")));
  return out;
}

}  // namespace

std::expected<std::string, Error> LanServer::name(const Ipv4& address) {
  if (!client_) return std::unexpected(Error("the service client is not set up"));
  LUMRA_TRY(n, client_->lan_name(address.text()), base::passed_on<Error>);
  return *n;
}

std::expected<privacy::LanCertificate, Error> LanServer::certificate(
    const std::optional<std::string>& csr) {
  if (!client_) return std::unexpected(Error("the service client is not set up"));
  std::optional<std::span<const std::uint8_t>> bytes;
  if (csr) bytes = std::span(reinterpret_cast<const std::uint8_t*>(csr->data()), csr->size());
  LUMRA_TRY(c, client_->lan_certificate(bytes), base::passed_on<Error>);
  return *c;
}

std::optional<Stored> load(const std::filesystem::path& path) {
  // A record is a few kilobytes; anything far larger is not one.
  auto text = base::read_regular(path, 1 << 20);
  if (!text) return std::nullopt;
  auto json = base::Json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  Stored r;
  auto str = [&](const char* key) -> std::optional<std::string> {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto num = [&](const char* key) -> std::uint64_t {
    auto it = json.find(key);
    return it != json.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
  };
  r.name = str("name").value_or("");
  r.key = str("key").value_or("");
  r.chain = str("chain").value_or("");
  r.not_before = num("not_before");
  r.not_after = num("not_after");
  r.pending = str("pending");
  r.address = str("address");
  return r;
}

std::string written(const Stored& r) {
  OrderedJson j = OrderedJson::object();
  j["name"] = r.name;
  j["key"] = r.key;
  j["chain"] = r.chain;
  j["not_before"] = r.not_before;
  j["not_after"] = r.not_after;
  j["pending"] = r.pending ? OrderedJson(*r.pending) : OrderedJson(nullptr);
  j["address"] = r.address ? OrderedJson(*r.address) : OrderedJson(nullptr);
  return j.dump(2);
}

std::expected<void, Error> save(const std::filesystem::path& path, const Stored& record) {
  return privacy::write_private(path, written(record));
}

std::expected<std::shared_ptr<CertifiedKey>, Error> certified(std::string_view key,
                                                              std::string_view chain) {
  // PEM blocks of the chain, in order; blocks of other kinds are skipped.
  BIO* bio = BIO_new_mem_buf(chain.data(), static_cast<int>(chain.size()));
  std::string certs;
  bool any = false;
  while (true) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
      unsigned long e = ERR_peek_last_error();
      bool end = ERR_GET_REASON(e) == PEM_R_NO_START_LINE;
      std::string why = end ? "" : tls_error_text("the chain");
      ERR_clear_error();
      OPENSSL_free(name);
      OPENSSL_free(header);
      OPENSSL_free(data);
      if (!end) {
        BIO_free(bio);
        return std::unexpected(Error(why));
      }
      break;
    }
    if (std::strcmp(name, "CERTIFICATE") == 0) {
      any = true;
      X509* c = nullptr;
      const unsigned char* p = data;
      c = d2i_X509(nullptr, &p, len);
      if (c != nullptr) {
        BIO* out = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(out, c);
        char* mem = nullptr;
        long n = BIO_get_mem_data(out, &mem);
        certs.append(mem, static_cast<std::size_t>(n));
        BIO_free(out);
        X509_free(c);
      }
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  BIO_free(bio);
  if (!any) return std::unexpected(Error("no certificate in the chain"));
  LUMRA_TRY(der, decode64(key));
  EVP_PKEY* pkey = key_from_der(*der);
  OPENSSL_cleanse(der->data(), der->size());
  if (pkey == nullptr) return std::unexpected(Error(tls_error_text("unreadable key")));
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(out, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  EVP_PKEY_free(pkey);
  char* mem = nullptr;
  long n = BIO_get_mem_data(out, &mem);
  std::string key_pem(mem, static_cast<std::size_t>(n));
  BIO_free(out);
  auto made = CertifiedKey::from_pem(certs, key_pem);
  OPENSSL_cleanse(key_pem.data(), key_pem.size());
  if (!made) {
    if (made.error().message().starts_with("the key does not match")) {
      return std::unexpected(Error("the certificate is not for this key"));
    }
    return std::unexpected(made.error());
  }
  return *made;
}

std::expected<Stored, Error> accept(std::string_view name, std::string_view key,
                                    std::string_view chain) {
  LUMRA_TRY(pair, certified(key, chain));
  std::string der = (*pair)->leaf_der();
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* leaf = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (leaf == nullptr) return std::unexpected(Error(tls_error_text("the leaf")));
  std::string wanted = fold(name);
  bool match = false;
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type != GEN_DNS) continue;
    const ASN1_IA5STRING* s = g->d.dNSName;
    std::string_view dns(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         static_cast<std::size_t>(ASN1_STRING_length(s)));
    if (fold(dns) == wanted) match = true;
  }
  GENERAL_NAMES_free(names);
  Stored r;
  r.not_before = seconds_of(X509_get0_notBefore(leaf));
  r.not_after = seconds_of(X509_get0_notAfter(leaf));
  X509_free(leaf);
  if (!match) return std::unexpected(Error("the certificate is for another name"));
  r.name = wanted;
  r.key = key;
  r.chain = chain;
  return r;
}

bool resolves_to(const std::string& name, const Ipv4& address) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), "443", &hints, &found) != 0) return false;
  bool hit = false;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    auto ip = nearby::lan::IpAddress::from(a->ai_addr);
    if (a->ai_family == AF_INET && ip && ip->as_v4() == address) hit = true;
  }
  ::freeaddrinfo(found);
  return hit;
}

namespace {
std::uint64_t lifetime(const Stored& r) {
  return r.not_after > r.not_before ? r.not_after - r.not_before : 0;
}
}  // namespace

bool fresh(const Stored& r, std::uint64_t now) {
  return !r.chain.empty() && now + lifetime(r) / 3 < r.not_after;
}
bool due(const Stored& r, std::uint64_t now) { return !fresh(r, now); }
bool usable(const Stored& r, std::uint64_t now) {
  return !r.chain.empty() && r.not_before <= now + 86400 && now + 86400 < r.not_after;
}

std::expected<Stored, ObtainError> obtain(Server& server, const std::filesystem::path& path,
                                          const Ipv4& address, base::Duration budget,
                                          const std::atomic<bool>& cancel, const Timing& timing) {
  auto local = [](std::string text) {
    return std::unexpected(ObtainError{Failure::Local, std::move(text)});
  };
  Stored r = load(path).value_or(Stored{});
  auto assigned = server.name(address);
  if (!assigned) return std::unexpected(ObtainError{Failure::NoName, assigned.error().message()});
  std::string name = fold(*assigned);
  if (name != r.name) {
    r = Stored{};
    r.name = name;
  }
  r.address = address.text();
  if (fresh(r, timing.unix_now())) {
    if (auto s = save(path, r); !s) return local(s.error().message());
    return r;
  }
  if (!r.pending) {
    auto key = new_key_text();
    if (!key) return local(key.error().message());
    r.pending = *key;
    if (auto s = save(path, r); !s) return local(s.error().message());
  }
  auto csr = request_for(name, *r.pending);
  if (!csr) return local(csr.error().message());

  auto fallback = [&]() -> std::expected<Stored, ObtainError> {
    if (usable(r, timing.unix_now())) return r;
    return std::unexpected(ObtainError{Failure::NoCertificate, "no usable certificate"});
  };
  auto deadline = timing.clock->now() + budget;
  auto answer = server.certificate(*csr);
  while (answer && answer->status == "pending") {
    std::uint64_t wait = std::clamp<std::uint64_t>(answer->retry_after.value_or(5), 1, 15);
    auto until = timing.clock->now() + std::chrono::seconds(wait);
    while (timing.clock->now() < until) {
      if (cancel.load() || timing.clock->now() >= deadline) return fallback();
      timing.clock->sleep_for(std::chrono::milliseconds(200));
    }
    answer = server.certificate(std::nullopt);
  }
  if (!answer || answer->status != "issued" || !answer->certificate) return fallback();
  auto accepted = accept(name, *r.pending, *answer->certificate);
  if (!accepted) return fallback();
  accepted->address = address.text();
  r = std::move(*accepted);
  if (auto s = save(path, r); !s) return local(s.error().message());
  return r;
}

void run_trusted(std::stop_token stop, Phones& phones, Server& server,
                 const std::filesystem::path& path, const Ipv4& address, std::uint64_t start,
                 const Resolve& resolve, const Timing& timing) {
  // Raised only when the program ends, so that a long wait for the service does not hold it.
  std::atomic<bool> quitting{false};
  std::stop_callback on_stop(stop, [&] { quitting.store(true); });
  auto off = [&] {
    phones.set_trusted(start, "off");
    phones.emit_view();
  };
  auto record = obtain(server, path, address, std::chrono::seconds(180), quitting, timing);
  if (!record) return off();
  auto key = certified(record->key, record->chain);
  if (!key) return off();
  auto deadline = timing.clock->now() + resolve.within;
  while (!stop.stop_requested()) {
    if (!phones.address_of(start)) return phones.set_trusted(start, "off");
    if (resolve.resolves(record->name, address)) {
      if (phones.trust(start, record->name, *key)) phones.emit_view();
      return;
    }
    if (timing.clock->now() >= deadline) return off();
    timing.clock->sleep_for(resolve.every, stop);
  }
}

bool renew_trusted(bool setting_on, bool offline, bool lan_names_disabled,
                   std::shared_ptr<Server> server, const std::filesystem::path& path,
                   base::Crew& crew, const Timing& timing) {
  static std::atomic<bool> renewing{false};
  if (!setting_on || offline || lan_names_disabled || !server || renewing.load()) return false;
  auto record = load(path);
  if (!record || !record->address) return false;
  auto address = Ipv4::parse(*record->address);
  if (!address || !due(*record, timing.unix_now())) return false;
  if (renewing.exchange(true)) return false;
  auto started = crew.start("phone-renew", "the trusted name",
                            [server, path, address = *address, timing](std::stop_token stop) {
                              std::atomic<bool> quitting{false};
                              std::stop_callback on_stop(stop, [&] { quitting.store(true); });
                              (void)obtain(*server, path, address, std::chrono::seconds(180),
                                           quitting, timing);
                              renewing.store(false);
                            });
  if (!started) renewing.store(false);
  return started.has_value();
}

}  // namespace lumra::phones::trusted
