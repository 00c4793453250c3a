#pragma once

// A server on 127.0.0.1 for tests of network clients: HTTP(S) and WebSocket (ws and
// wss) on one port, with a certificate made for the run that clients trust
// explicitly. Every connection is served on its own thread by a handler the test
// writes; stopping the server (or its destructor) shuts every connection down and
// joins those threads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http.hpp>

namespace lumra::testing {

// A self-signed certificate for "localhost" and 127.0.0.1, PEM text.
struct TestCert {
  std::string cert_pem;
  std::string key_pem;
};
TestCert make_test_cert();

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

class Connection;

// One HTTP exchange. Without a call to one of the replies the connection is closed.
class HttpExchange {
 public:
  explicit HttpExchange(Connection& c, HttpRequest req) : conn_(c), req_(std::move(req)) {}
  const HttpRequest& request() const { return req_; }
  // A whole answer with a content length; the connection stays open for the next one.
  void respond(unsigned status, std::string body = {},
               std::string content_type = "application/json");
  // Head without a length; the body follows through write_raw and ends when the
  // connection closes.
  void start_body(unsigned status, std::string content_type = "text/event-stream");
  // A head with exactly these header lines ("Name: value") and "Connection: close"; the
  // body follows through write_raw, and may stop short of any length it announced.
  void start_head(unsigned status, const std::vector<std::string>& headers);
  void write_raw(std::string_view bytes);
  // write_raw that tells whether the bytes went out (false once the peer has gone).
  bool send_raw(std::string_view bytes);
  // Sleeps, but wakes early when the server stops; false then.
  bool wait(std::chrono::milliseconds d);

 private:
  Connection& conn_;
  HttpRequest req_;
};

struct WsMessage {
  bool text = true;
  std::string data;
};

// One WebSocket connection, before and after the upgrade.
class WsExchange {
 public:
  WsExchange(Connection& c, HttpRequest req);
  ~WsExchange();
  const HttpRequest& request() const { return req_; }
  // Answers the upgrade with a plain HTTP status instead.
  void refuse(unsigned status);
  bool accept();
  // The next text or binary message; nothing once the peer closed or the link broke.
  std::optional<WsMessage> read();
  // How the peer closed, after read() gave nothing: its close code, or 0 for none.
  std::uint16_t peer_close_code() const;
  bool send_text(std::string_view s);
  bool send_binary(std::string_view s);
  bool ping();
  void close(std::uint16_t code, std::string_view reason = {});
  // Drops the connection without a close message.
  void drop();
  bool wait(std::chrono::milliseconds d);

 private:
  struct Ws;
  Connection& conn_;
  HttpRequest req_;
  std::unique_ptr<Ws> ws_;
};

class LoopbackServer {
 public:
  using HttpHandler = std::function<void(HttpExchange&)>;
  using WsHandler = std::function<void(WsExchange&)>;

  struct Options {
    bool tls = true;
    HttpHandler http;
    WsHandler ws;
  };

  explicit LoopbackServer(Options options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:PORT" or "http://..." (no trailing slash).
  std::string http_url() const;
  // "wss://127.0.0.1:PORT" or "ws://...".
  std::string ws_url() const;
  // The certificate clients must trust (empty without TLS).
  const std::string& ca_pem() const;
  // Connections accepted so far.
  int connections() const;
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumra::testing
