#include "lumra/testing/loopback_server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace lumra::testing {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;

namespace {

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

void add_ext(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("certificate extension refused");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

TestCert make_test_cert() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("no key for the test certificate");
  X509_set_version(cert, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  add_ext(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_ext(cert, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  X509_sign(cert, key, EVP_sha256());

  TestCert out;
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, cert);
  out.cert_pem = bio_text(b);
  BIO_free(b);
  b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = bio_text(b);
  BIO_free(b);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

class Connection;

struct LoopbackServer::Impl {
  Options options;
  TestCert cert;
  net::io_context ioc;
  std::optional<ssl::context> tls;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::thread accepter;
  std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::list<std::pair<int, std::thread>> conns;
  std::atomic<int> accepted{0};

  void run_accept();
  void serve(Connection& conn);
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    return !stop_cv.wait_for(lk, d, [&] { return stopping; });
  }
};

// One accepted connection: the socket, TLS over it when the server has TLS, and
// the read buffer that carries over between requests.
class Connection {
 public:
  Connection(LoopbackServer::Impl& server, tcp::socket sock)
      : server_(server), sock_(std::move(sock)) {
    if (server.tls) tls_.emplace(sock_, *server.tls);
  }

  bool handshake() {
    if (!tls_) return true;
    beast::error_code ec;
    tls_->handshake(ssl::stream_base::server, ec);
    return !ec;
  }

  std::optional<HttpRequest> read_request() {
    HttpRequest req;
    beast::error_code ec;
    if (tls_)
      http::read(*tls_, buffer_, req, ec);
    else
      http::read(sock_, buffer_, req, ec);
    if (ec) return std::nullopt;
    return req;
  }

  bool write(std::string_view bytes) {
    beast::error_code ec;
    if (tls_)
      net::write(*tls_, net::buffer(bytes.data(), bytes.size()), ec);
    else
      net::write(sock_, net::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  template <class Response>
  bool write_response(Response& res) {
    beast::error_code ec;
    if (tls_)
      http::write(*tls_, res, ec);
    else
      http::write(sock_, res, ec);
    return !ec;
  }

  void shut() {
    beast::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
  }

  bool wait(std::chrono::milliseconds d) { return server_.wait(d); }

  tcp::socket& socket() { return sock_; }
  std::optional<ssl::stream<tcp::socket&>>& tls() { return tls_; }
  beast::flat_buffer& buffer() { return buffer_; }

  bool keep_open = false;  // the last answer allows another request

 private:
  LoopbackServer::Impl& server_;
  tcp::socket sock_;
  std::optional<ssl::stream<tcp::socket&>> tls_;
  beast::flat_buffer buffer_;
};

void HttpExchange::respond(unsigned status, std::string body, std::string content_type) {
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  res.keep_alive(req_.keep_alive());
  res.prepare_payload();
  conn_.keep_open = conn_.write_response(res) && req_.keep_alive();
}

void HttpExchange::start_body(unsigned status, std::string content_type) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(status))) +
                     "\r\nContent-Type: " + content_type + "\r\nConnection: close\r\n\r\n";
  conn_.write(head);
  conn_.keep_open = false;
}

void HttpExchange::start_head(unsigned status, const std::vector<std::string>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                     std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
  for (const std::string& h : headers) head += h + "\r\n";
  head += "Connection: close\r\n\r\n";
  conn_.write(head);
  conn_.keep_open = false;
}

void HttpExchange::write_raw(std::string_view bytes) { conn_.write(bytes); }

bool HttpExchange::send_raw(std::string_view bytes) { return conn_.write(bytes); }

bool HttpExchange::wait(std::chrono::milliseconds d) { return conn_.wait(d); }

struct WsExchange::Ws {
  std::optional<websocket::stream<tcp::socket&>> plain;
  std::optional<websocket::stream<ssl::stream<tcp::socket&>&>> tls;
  std::uint16_t close_code = 0;

  template <class F>
  auto with(F&& f) {
    if (tls) return f(*tls);
    return f(*plain);
  }
};

WsExchange::WsExchange(Connection& c, HttpRequest req) : conn_(c), req_(std::move(req)) {}
WsExchange::~WsExchange() = default;

void WsExchange::refuse(unsigned status) {
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  res.body() = "refused";
  res.keep_alive(false);
  res.prepare_payload();
  conn_.write_response(res);
}

bool WsExchange::accept() {
  ws_ = std::make_unique<Ws>();
  if (conn_.tls())
    ws_->tls.emplace(*conn_.tls());
  else
    ws_->plain.emplace(conn_.socket());
  return ws_->with([&](auto& ws) {
    beast::error_code ec;
    ws.read_message_max(64u << 20);
    ws.accept(req_, ec);
    return !ec;
  });
}

std::optional<WsMessage> WsExchange::read() {
  if (!ws_) return std::nullopt;
  return ws_->with([&](auto& ws) -> std::optional<WsMessage> {
    beast::flat_buffer buf;
    beast::error_code ec;
    ws.read(buf, ec);
    if (ec) {
      if (ec == websocket::error::closed) ws_->close_code = ws.reason().code;
      return std::nullopt;
    }
    return WsMessage{ws.got_text(), beast::buffers_to_string(buf.data())};
  });
}

std::uint16_t WsExchange::peer_close_code() const { return ws_ ? ws_->close_code : 0; }

bool WsExchange::send_text(std::string_view s) {
  if (!ws_) return false;
  return ws_->with([&](auto& ws) {
    beast::error_code ec;
    ws.text(true);
    ws.write(net::buffer(s.data(), s.size()), ec);
    return !ec;
  });
}

bool WsExchange::send_binary(std::string_view s) {
  if (!ws_) return false;
  return ws_->with([&](auto& ws) {
    beast::error_code ec;
    ws.binary(true);
    ws.write(net::buffer(s.data(), s.size()), ec);
    return !ec;
  });
}

bool WsExchange::ping() {
  if (!ws_) return false;
  return ws_->with([&](auto& ws) {
    beast::error_code ec;
    ws.ping({}, ec);
    return !ec;
  });
}

void WsExchange::close(std::uint16_t code, std::string_view reason) {
  if (!ws_) return;
  ws_->with([&](auto& ws) {
    beast::error_code ec;
    websocket::close_reason r;
    r.code = code;
    r.reason = std::string(reason);
    ws.close(r, ec);
    return 0;
  });
}

void WsExchange::drop() { conn_.shut(); }

bool WsExchange::wait(std::chrono::milliseconds d) { return conn_.wait(d); }

void LoopbackServer::Impl::run_accept() {
  for (;;) {
    tcp::socket sock(ioc);
    beast::error_code ec;
    acceptor.accept(sock, ec);
    std::lock_guard lk(mu);
    if (stopping) return;
    if (ec) continue;
    ++accepted;
    auto& entry = conns.emplace_back(sock.native_handle(), std::thread());
    entry.second = std::thread([this, &entry, s = std::move(sock)]() mutable {
      auto conn = std::make_unique<Connection>(*this, std::move(s));
      try {
        serve(*conn);
      } catch (...) {
      }
      // The descriptor may be reused once closed: stop() must not shut it down then.
      std::lock_guard lk(mu);
      entry.first = -1;
      conn.reset();
    });
  }
}

void LoopbackServer::Impl::serve(Connection& conn) {
  if (!conn.handshake()) return;
  for (;;) {
    auto req = conn.read_request();
    if (!req) break;
    conn.keep_open = false;
    if (websocket::is_upgrade(*req)) {
      if (!options.ws) break;
      WsExchange ex(conn, std::move(*req));
      options.ws(ex);
      break;
    }
    if (!options.http) break;
    HttpExchange ex(conn, std::move(*req));
    options.http(ex);
    if (!conn.keep_open) break;
  }
  conn.shut();
}

LoopbackServer::LoopbackServer(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.tls) {
    impl_->cert = make_test_cert();
    impl_->tls.emplace(ssl::context::tls_server);
    impl_->tls->use_certificate_chain(
        net::buffer(impl_->cert.cert_pem.data(), impl_->cert.cert_pem.size()));
    impl_->tls->use_private_key(net::buffer(impl_->cert.key_pem.data(), impl_->cert.key_pem.size()),
                                ssl::context::pem);
  }
  tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accepter = std::thread([this] { impl_->run_accept(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
  std::list<std::pair<int, std::thread>> conns;
  {
    std::lock_guard lk(impl_->mu);
    if (impl_->stopping) return;
    impl_->stopping = true;
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (auto& [fd, t] : impl_->conns)
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    conns.swap(impl_->conns);
  }
  impl_->stop_cv.notify_all();
  if (impl_->accepter.joinable()) impl_->accepter.join();
  for (auto& [fd, t] : conns) t.join();
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

std::uint16_t LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::http_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string LoopbackServer::ws_url() const {
  return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port());
}

const std::string& LoopbackServer::ca_pem() const { return impl_->cert.cert_pem; }

int LoopbackServer::connections() const { return impl_->accepted.load(); }

}  // namespace lumra::testing
