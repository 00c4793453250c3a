#include "phones/trusted.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <mutex>

#include "lumra/base/atomic_file.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/loopback_server.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "phones/loopback.hpp"
#include "phones/phones.hpp"
#include "tls_client.hpp"

namespace lumra::phones::trusted {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kDay = 86400;

std::string base64url_decode(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4) text += '=';
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  std::size_t pad = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string pem_of(X509* cert) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  char* mem = nullptr;
  long n = BIO_get_mem_data(b, &mem);
  std::string out(mem, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

// The online service as the tests need it: names addresses and signs certificate
// requests with a test authority, after as many "pending" answers as asked.
class FakeService {
 public:
  FakeService() {
    ca_key_ = EVP_EC_gen("P-256");
    ca_ = X509_new();
    X509_set_version(ca_, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(ca_), 1);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(ca_), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Test authority"), -1, -1, 0);
    X509_set_issuer_name(ca_, X509_get_subject_name(ca_));
    X509_gmtime_adj(X509_getm_notBefore(ca_), -kDay);
    X509_gmtime_adj(X509_getm_notAfter(ca_), 365 * kDay);
    X509_set_pubkey(ca_, ca_key_);
    X509_sign(ca_, ca_key_, EVP_sha256());
    server_ = std::make_unique<testing::LoopbackServer>(testing::LoopbackServer::Options{
        true, [this](testing::HttpExchange& x) { answer(x); }, {}});
    privacy::ServiceOptions options;
    options.ca_pem = server_->ca_pem();
    client_ =
        std::make_shared<privacy::ServiceClient>(server_->http_url(), "linux", "1.0", options);
  }
  ~FakeService() {
    server_.reset();
    X509_free(ca_);
    EVP_PKEY_free(ca_key_);
  }

  std::shared_ptr<Server> lan_server() { return std::make_shared<LanServer>(client_); }

  std::string name = "Desk-10-0-0-2.lan.example";
  int pending_answers = 0;
  std::string refuse_with;  // a status other than the two acted on
  std::string sign_for;     // a DNS name to sign instead of the asked one
  int certificate_calls = 0;
  std::vector<std::string> request_keys;  // public keys of the requests, DER

 private:
  void answer(testing::HttpExchange& x) {
    std::lock_guard lock(mutex_);
    auto body = base::Json::parse(x.request().body(), nullptr, false);
    std::string target(x.request().target());
    if (target == "/v2/lan/name") {
      x.respond(200, base::Json{{"name", name}}.dump());
      return;
    }
    ++certificate_calls;
    if (body.contains("csr")) last_csr_ = base64url_decode(body["csr"]);
    if (!refuse_with.empty()) {
      x.respond(200, base::Json{{"status", refuse_with}}.dump());
      return;
    }
    if (pending_answers > 0) {
      --pending_answers;
      x.respond(200, base::Json{{"status", "pending"}, {"retry_after", 0}}.dump());
      return;
    }
    x.respond(200, base::Json{{"status", "issued"}, {"certificate", sign(last_csr_)}}.dump());
  }

  std::string sign(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
    EVP_PKEY* key = X509_REQ_get_pubkey(req);
    unsigned char* pub = nullptr;
    int n = i2d_PUBKEY(key, &pub);
    request_keys.emplace_back(reinterpret_cast<char*>(pub), static_cast<std::size_t>(n));
    OPENSSL_free(pub);
    X509* cert = X509_new();
    X509_set_version(cert, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial_);
    X509_set_issuer_name(cert, X509_get_subject_name(ca_));
    X509_gmtime_adj(X509_getm_notBefore(cert), -kDay);
    X509_gmtime_adj(X509_getm_notAfter(cert), 89 * kDay);
    X509_set_pubkey(cert, key);
    std::string san = "DNS:" + (sign_for.empty() ? ascii_lower(name) : sign_for);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(cert, ca_key_, EVP_sha256());
    std::string chain = pem_of(cert) + pem_of(ca_);
    X509_free(cert);
    EVP_PKEY_free(key);
    X509_REQ_free(req);
    return chain;
  }

  std::mutex mutex_;
  EVP_PKEY* ca_key_ = nullptr;
  X509* ca_ = nullptr;
  long serial_ = 1;
  std::string last_csr_;
  std::unique_ptr<testing::LoopbackServer> server_;
  std::shared_ptr<privacy::ServiceClient> client_;
};

const Ipv4 kAddress = *Ipv4::parse("10.0.0.2");

TEST(Trusted, ObtainsThroughTheServiceStoresPrivatelyAndReusesAFreshRecord) {
  testing::TempDir dir;
  auto path = dir.path() / "cfg" / "lan-name.json";
  FakeService service;
  service.pending_answers = 1;  // one second's wait, then issued
  auto server = service.lan_server();
  std::atomic<bool> cancel{false};
  auto got = obtain(*server, path, kAddress, 180s, cancel);
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->name, "desk-10-0-0-2.lan.example");
  EXPECT_EQ(got->address, "10.0.0.2");
  EXPECT_FALSE(got->pending);
  EXPECT_EQ(got->not_after - got->not_before, 90 * kDay);
  EXPECT_EQ(service.certificate_calls, 2);
  EXPECT_TRUE(certified(got->key, got->chain));

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto text = base::read_regular(path, 1 << 20);
  ASSERT_TRUE(text);
  std::vector<std::size_t> at;
  for (const char* key : {"\"name\"", "\"key\"", "\"chain\"", "\"not_before\"", "\"not_after\"",
                          "\"pending\": null", "\"address\""}) {
    at.push_back(text->find(key));
    EXPECT_NE(at.back(), std::string::npos) << key;
  }
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << *text;
  EXPECT_EQ(load(path), got);

  auto again = obtain(*server, path, kAddress, 180s, cancel);
  ASSERT_TRUE(again);
  EXPECT_EQ(service.certificate_calls, 2) << "a fresh record asks for nothing";
}

TEST(Trusted, APendingKeySurvivesAFailureAndANewNameForgetsEverything) {
  testing::TempDir dir;
  auto path = dir.path() / "lan-name.json";
  FakeService service;
  auto server = service.lan_server();
  std::atomic<bool> cancel{false};
  service.refuse_with = "refused";
  auto failed = obtain(*server, path, kAddress, 180s, cancel);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, Failure::NoCertificate);
  auto pending = load(path);
  ASSERT_TRUE(pending && pending->pending);

  service.refuse_with.clear();
  auto got = obtain(*server, path, kAddress, 180s, cancel);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->key, *pending->pending) << "the same key was sent again";

  service.name = "other.lan.example";
  std::string old_key = got->key;
  auto renamed = obtain(*server, path, kAddress, 180s, cancel);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "other.lan.example");
  EXPECT_NE(renamed->key, old_key);
}

TEST(Trusted, RefusesCertificatesForAnotherNameOrKey) {
  testing::TempDir dir;
  FakeService service;
  auto server = service.lan_server();
  std::atomic<bool> cancel{false};
  for (const char* other : {"*.lan.example", "desk-10-0-0-2.lan.example.evil"}) {
    service.sign_for = other;
    auto path = dir.path() / (std::string(other) + ".json");
    auto got = obtain(*server, path, kAddress, 180s, cancel);
    ASSERT_FALSE(got) << other;
    EXPECT_EQ(got.error().kind, Failure::NoCertificate);
  }
  service.sign_for.clear();
  auto good = obtain(*server, dir.path() / "good.json", kAddress, 180s, cancel);
  ASSERT_TRUE(good);
  EXPECT_EQ(accept("another.lan.example", good->key, good->chain).error().message(),
            "the certificate is for another name");
  auto mismatch = obtain(*server, dir.path() / "b.json", kAddress, 180s, cancel);
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(certified(mismatch->key, good->chain).error().message(),
            "the certificate is not for this key");
  EXPECT_EQ(certified(good->key, "").error().message(), "no certificate in the chain");
  EXPECT_EQ(certified(good->key, "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
                .error()
                .message(),
            "no certificate in the chain");
  EXPECT_TRUE(certified(good->key, "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n")
                  .error()
                  .message()
                  .starts_with("the chain"));
  EXPECT_FALSE(certified("not base64", good->chain));
}

TEST(Trusted, FreshDueAndUsableOverALifetime) {
  Stored r;
  r.chain = "chain";
  r.not_after = 90 * kDay;
  struct Case {
    std::uint64_t day;
    bool fresh, usable;
  } cases[] = {{0, true, true},   {59, true, true},   {60, false, true},
               {88, false, true}, {89, false, false}, {95, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(fresh(r, c.day * kDay), c.fresh) << c.day;
    EXPECT_EQ(due(r, c.day * kDay), !c.fresh) << c.day;
    EXPECT_EQ(usable(r, c.day * kDay), c.usable) << c.day;
  }
  Stored empty;
  EXPECT_TRUE(due(empty, 0));
  EXPECT_FALSE(usable(empty, 0));
}

TEST(Trusted, ReadsWhatItCanAndRenewsOnlyWhatIsDue) {
  testing::TempDir dir;
  auto path = dir.path() / "lan-name.json";
  ASSERT_TRUE(privacy::write_private(path, "{}"));
  EXPECT_EQ(load(path), Stored{});
  ASSERT_TRUE(privacy::write_private(path, "not json"));
  EXPECT_FALSE(load(path));
  FakeService service;
  auto server = service.lan_server();
  base::Crew renewals;
  EXPECT_FALSE(renew_trusted(true, false, false, server, path, renewals)) << "no record";
  for (const char* address : {"", "fe80::1"}) {
    Stored r;
    if (*address) r.address = address;
    ASSERT_TRUE(save(path, r));
    EXPECT_FALSE(renew_trusted(true, false, false, server, path, renewals)) << address;
  }
  Stored due_record;
  due_record.address = "10.0.0.2";
  ASSERT_TRUE(save(path, due_record));
  EXPECT_FALSE(renew_trusted(false, false, false, server, path, renewals)) << "the setting is off";
  EXPECT_FALSE(renew_trusted(true, false, true, server, path, renewals)) << "the policy says no";
  EXPECT_TRUE(renew_trusted(true, false, false, server, path, renewals));
  EXPECT_FALSE(renew_trusted(true, false, false, server, path, renewals))
      << "one renewal at a time";
  EXPECT_TRUE(testing::eventually([&] {
    auto r = load(path);
    return r && !r->chain.empty();
  }));
}

// A start of the phone server with the trusted name on: the name is obtained, checked,
// and served to a hello that asks for it.
TEST(Trusted, ThePhoneServerTakesTheTrustedNameIntoUse) {
  testing::TempDir dir;
  FakeService service;
  std::mutex mutex;
  std::vector<base::Json> emitted;
  // On loopback, with the fake service's names, of which one resolves to the server.
  struct Around final : Loopback {
    Around(std::mutex& mutex, std::vector<base::Json>& emitted, FakeService& service,
           std::filesystem::path path)
        : mutex(mutex), emitted(emitted), service(service), path(std::move(path)) {}
    void emit(const base::Json& e) override {
      std::lock_guard lock(mutex);
      emitted.push_back(e);
    }
    std::optional<TrustedService> lan_server() override {
      return TrustedService{service.lan_server(), path};
    }
    trusted::Resolve resolve() override {
      trusted::Resolve r;
      r.resolves = [](const std::string& name, const Ipv4&) {
        return name == "desk-10-0-0-2.lan.example";
      };
      return r;
    }
    std::mutex& mutex;
    std::vector<base::Json>& emitted;
    FakeService& service;
    std::filesystem::path path;
  };
  Phones phones(std::make_shared<Around>(mutex, emitted, service, dir.path() / "lan.json"));
  StartSettings settings{"meeting", false, false, "dark", "en", "ko", true, false};
  auto view = phones.start(settings, base::Json::object());
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ((*view)["trusted"], "wait");
  ASSERT_TRUE(testing::eventually([&] { return phones.status()["trusted"] == "on"; }));
  auto on = phones.status();
  std::string url = on["url"];
  EXPECT_TRUE(url.starts_with("https://desk-10-0-0-2.lan.example:")) << url;
  EXPECT_NE(on["url"], on["address_url"]);
  EXPECT_TRUE(on["address_qr"].is_string());
  // The status turns before its event is sent.
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard lock(mutex);
    return !emitted.empty() && emitted.back()["trusted"] == "on";
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(emitted.back().contains("session"));
  }
  std::string address_url = on["address_url"];
  std::string rest = address_url.substr(8);
  int port = std::stoi(rest.substr(rest.find(':') + 1));
  std::string secret = rest.substr(rest.find('/') + 1, 32);
  std::string host = "desk-10-0-0-2.lan.example:" + std::to_string(port);
  auto a = testing_tls::exchange(
      port, testing_tls::request_text("GET", "/" + secret + "/", host),
      {.from = "127.0.0.1", .sni = "desk-10-0-0-2.lan.example", .to = "127.0.0.1"});
  EXPECT_EQ(a.status, "200 OK");
  auto stored = load(dir.path() / "lan.json");
  ASSERT_TRUE(stored);
  auto key = certified(stored->key, stored->chain);
  ASSERT_TRUE(key);
  EXPECT_EQ(a.cert, (*key)->leaf_der());
}

}  // namespace
}  // namespace lumra::phones::trusted
