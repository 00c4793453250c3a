#include "lumra/platform/net/ws.hpp"

#include <algorithm>
#include <concepts>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "lumra/base/error.hpp"
#include "lumra/platform/net/http.hpp"

namespace lumra::platform::net::ws {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

[[nodiscard]] std::expected<Target, ConnectError> target_of(const std::string& url) {
  auto u = http::parse_url(url);
  if (!u || (u->scheme != "ws" && u->scheme != "wss"))
    return std::unexpected(ConnectError{ConnectError::Kind::BadUrl, "not a WebSocket URL"});
  if (u->host.empty()) return std::unexpected(ConnectError{ConnectError::Kind::NoHost, ""});
  Target t;
  t.scheme = u->scheme;
  t.host = u->host;
  t.port = u->port.value_or(u->scheme == "ws" ? 80 : 443);
  t.path = u->target;
  return t;
}

namespace {

template <class Stream>
class Impl final : public Conn {
 public:
  explicit Impl(const std::atomic<bool>* stop) requires std::same_as<Stream, tcp::socket>
      : stop_(stop), ws_(ioc_) {}
  Impl(std::shared_ptr<ssl::context> ctx,
       const std::atomic<bool>* stop) requires(!std::same_as<Stream, tcp::socket>)
      : stop_(stop), tls_(std::move(ctx)), ws_(ioc_, *tls_) {}

  ~Impl() override { drop(); }

  websocket::stream<Stream>& ws() { return ws_; }
  asio::io_context& ioc() { return ioc_; }

  // Runs the context until `done` or the deadline; false when time ran out. The stop
  // brings the deadline to a moment after it is seen, so that what is nearly done still
  // finishes (a close message, the last words).
  bool run_until(const bool& done, Deadline deadline) {
    bool stop_seen = false;
    while (!done) {
      if (ioc_.stopped()) ioc_.restart();
      const auto now = std::chrono::steady_clock::now();
      if (stop_ && !stop_seen && stop_->load()) {
        stop_seen = true;
        deadline = std::min(deadline, now + kStopGrace);
      }
      if (now >= deadline) return false;
      ioc_.run_one_until(stop_ && !stop_seen ? std::min(deadline, now + kStopPoll) : deadline);
    }
    return true;
  }

  [[nodiscard]] Read read(Deadline deadline) override {
    if (dropped_) return failed_read();
    if (!reading_) {
      reading_ = true;
      read_done_ = false;
      buffer_.clear();
      ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
        read_ec_ = ec;
        read_done_ = true;
      });
    }
    if (!run_until(read_done_, deadline)) return Read{};
    reading_ = false;
    Read r;
    if (!read_ec_) {
      r.kind = Read::Kind::Message;
      r.text = ws_.got_text();
      r.data = beast::buffers_to_string(buffer_.data());
      return r;
    }
    last_error_ = read_ec_;
    return failed_read();
  }

  [[nodiscard]] std::expected<void, std::string> write(std::string_view data, bool text,
                                                       Deadline deadline) override {
    if (dropped_) return std::unexpected(make_error_code(asio::error::not_connected).message());
    bool done = false;
    beast::error_code ec;
    ws_.text(text);
    ws_.async_write(asio::buffer(data.data(), data.size()), [&](beast::error_code e, std::size_t) {
      ec = e;
      done = true;
    });
    if (!run_until(done, deadline)) {
      drop();
      return std::unexpected(make_error_code(asio::error::timed_out).message());
    }
    if (ec) {
      last_error_ = ec;
      return std::unexpected(ec.message());
    }
    return {};
  }

  // Ends every pending operation, running its handler before this returns.
  void abandon() { drop(); }

  void close(std::chrono::milliseconds wait) override {
    if (dropped_) return;
    bool done = false;
    ws_.async_close(websocket::close_code::none, [&](beast::error_code) { done = true; });
    run_until(done, std::chrono::steady_clock::now() + wait);
    drop();
  }

 private:
  [[nodiscard]] Read failed_read() const {
    Read r;
    const auto& ec = last_error_;
    if (ec == websocket::error::closed) {
      r.kind = Read::Kind::CloseFrame;
      r.code = ws_.reason().code;
      r.reason = std::string(ws_.reason().reason.c_str());
    } else if (ec == asio::error::eof || ec == asio::error::connection_reset ||
               ec == asio::error::broken_pipe || ec == asio::error::operation_aborted ||
               ec == ssl::error::stream_truncated || ec == asio::error::not_connected ||
               ec == asio::error::bad_descriptor || dropped_) {
      r.kind = Read::Kind::Closed;
    } else {
      r.kind = Read::Kind::Failed;
      r.error = ec.message();
    }
    return r;
  }

  void drop() {
    if (dropped_) return;
    dropped_ = true;
    beast::error_code ec;
    auto& sock = beast::get_lowest_layer(ws_);
    sock.cancel(ec);
    sock.close(ec);
    // Let aborted operations finish now, while what their handlers touch still exists.
    ioc_.restart();
    ioc_.run_for(std::chrono::milliseconds(500));
  }

  static constexpr std::chrono::milliseconds kStopGrace{100};
  static constexpr std::chrono::milliseconds kStopPoll{20};

  const std::atomic<bool>* stop_;
  asio::io_context ioc_;
  std::shared_ptr<ssl::context> tls_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  bool reading_ = false;
  bool read_done_ = false;
  beast::error_code read_ec_;
  beast::error_code last_error_;
  bool dropped_ = false;
};

ConnectError handshake_error(beast::error_code ec, unsigned status) {
  if (ec == websocket::error::upgrade_declined && status)
    return {ConnectError::Kind::Status, ec.message(), status};
  return {ConnectError::Kind::Handshake, ec.message()};
}

}  // namespace

std::expected<std::unique_ptr<Conn>, ConnectError> Conn::open(const std::string& url,
                                                              const Options& options) {
  LUMRA_TRY(target, target_of(url));
  const Target& t = *target;
  const auto& headers = options.headers;
  const auto& ca_pem = options.ca_pem;
  if (options.credential && t.scheme == "ws" && !http::is_loopback_host(t.host))
    return std::unexpected(ConnectError{ConnectError::Kind::InTheClear, ""});

  asio::io_context resolver_ctx;
  tcp::resolver resolver(resolver_ctx);
  beast::error_code ec;
  auto results = resolver.resolve(t.host, std::to_string(t.port), ec);
  if (ec) return std::unexpected(ConnectError{ConnectError::Kind::Resolve, ec.message()});
  if (results.empty()) return std::unexpected(ConnectError{ConnectError::Kind::NotFound, ""});
  tcp::endpoint endpoint = results.begin()->endpoint();

  std::string host_header = t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host;
  if (!((t.scheme == "ws" && t.port == 80) || (t.scheme == "wss" && t.port == 443)))
    host_header += ":" + std::to_string(t.port);
  auto decorate = [headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  };

  auto run = [&](auto& conn, auto start) -> std::expected<std::unique_ptr<Conn>, ConnectError> {
    auto& sock = beast::get_lowest_layer(conn->ws());
    bool done = false;
    beast::error_code step_ec;
    sock.async_connect(endpoint, [&](beast::error_code e) {
      step_ec = e;
      done = true;
    });
    if (!conn->run_until(done, std::chrono::steady_clock::now() + options.connect)) {
      conn->abandon();
      return std::unexpected(ConnectError{ConnectError::Kind::Connect,
                                          make_error_code(asio::error::timed_out).message()});
    }
    if (step_ec)
      return std::unexpected(ConnectError{ConnectError::Kind::Connect, step_ec.message()});
    sock.set_option(tcp::no_delay(true), step_ec);
    LUMRA_TRY(tls_done, start(*conn));
    websocket::response_type res;
    done = false;
    conn->ws().set_option(websocket::stream_base::decorator(decorate));
    conn->ws().async_handshake(res, host_header, t.path, [&](beast::error_code e) {
      step_ec = e;
      done = true;
    });
    if (!conn->run_until(done, std::chrono::steady_clock::now() + options.handshake)) {
      conn->abandon();
      return std::unexpected(ConnectError{ConnectError::Kind::Interrupted, ""});
    }
    if (step_ec) return std::unexpected(handshake_error(step_ec, res.result_int()));
    return std::unique_ptr<Conn>(std::move(conn));
  };

  if (t.scheme == "ws") {
    auto conn = std::make_unique<Impl<tcp::socket>>(options.stop);
    return run(conn, [](auto&) -> std::expected<void, ConnectError> { return {}; });
  }

  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  ctx->set_verify_mode(ssl::verify_peer);
  if (ca_pem.empty()) {
    ctx->set_default_verify_paths(ec);
  } else {
    ctx->add_certificate_authority(asio::buffer(ca_pem.data(), ca_pem.size()), ec);
  }
  if (ec) return std::unexpected(ConnectError{ConnectError::Kind::Handshake, ec.message()});
  auto conn = std::make_unique<Impl<ssl::stream<tcp::socket>>>(ctx, options.stop);
  auto tls_start = [&](auto& c) -> std::expected<void, ConnectError> {
    auto& stream = c.ws().next_layer();
    beast::error_code e;
    boost::system::error_code ignored;
    asio::ip::make_address(t.host, ignored);
    if (ignored) SSL_set_tlsext_host_name(stream.native_handle(), t.host.c_str());
    stream.set_verify_callback(ssl::host_name_verification(t.host));
    bool done = false;
    stream.async_handshake(ssl::stream_base::client, [&](beast::error_code x) {
      e = x;
      done = true;
    });
    if (!c.run_until(done, std::chrono::steady_clock::now() + options.handshake)) {
      c.abandon();
      return std::unexpected(ConnectError{ConnectError::Kind::Interrupted, ""});
    }
    if (e) return std::unexpected(ConnectError{ConnectError::Kind::Handshake, e.message()});
    return {};
  };
  return run(conn, tls_start);
}

}  // namespace lumra::platform::net::ws
