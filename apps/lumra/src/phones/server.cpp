#include "phones/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "lumra/base/text.hpp"

namespace lumra::phones {

namespace {

bool same_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::optional<std::uint64_t> plain_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

Reply Reply::json(const base::Json& value) {
  return Reply{value.dump(-1, ' ', false, base::Json::error_handler_t::replace), "200 OK",
               "application/json; charset=utf-8"};
}

Reply Reply::text(std::string_view status, std::string_view body) {
  return Reply{std::string(body), status, "text/plain; charset=utf-8"};
}

std::string frame(const Reply& reply) {
  std::string out;
  out.reserve(reply.body.size() + 600);
  out += "HTTP/1.1 ";
  out += reply.status;
  out += "\r\nContent-Type: ";
  out += reply.type;
  out += "\r\nContent-Length: ";
  out += std::to_string(reply.body.size());
  out +=
      "\r\nCache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "X-Frame-Options: DENY\r\n"
      "Permissions-Policy: microphone=(self), camera=(), geolocation=()\r\n"
      "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
      "connect-src 'self'; img-src 'self'; font-src 'self'; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'\r\n"
      "Connection: close\r\n\r\n";
  out += reply.body;
  return out;
}

std::string param(std::string_view query, std::string_view name) {
  std::size_t at = 0;
  while (at <= query.size()) {
    std::size_t amp = query.find('&', at);
    std::string_view piece =
        query.substr(at, amp == std::string_view::npos ? std::string_view::npos : amp - at);
    std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
      return std::string(piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
  return {};
}

ReadResult read_request(const ReadSome& read) {
  auto fail = [](Reply r) { return ReadResult{std::nullopt, std::move(r)}; };
  std::string buf;
  buf.reserve(kReadPiece);
  char piece[kReadPiece];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    std::size_t n = read(piece, sizeof piece);
    if (n == 0) return {};
    buf.append(piece, n);
    if (buf.size() >= 4) head_end = buf.find("\r\n\r\n");
    if (head_end == std::string::npos && buf.size() > kMostHeadBytes) {
      return fail(Reply::text("431 Request Header Fields Too Large", "Too large"));
    }
  }
  std::string_view head(buf.data(), head_end + 4);
  if (!base::text::is_valid_utf8(head)) return fail(Reply::bad_request());
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t s1 = line.find(' ');
  if (s1 == std::string_view::npos) return fail(Reply::bad_request());
  std::size_t s2 = line.find(' ', s1 + 1);
  if (s2 == std::string_view::npos) return fail(Reply::bad_request());
  Request req;
  req.method = line.substr(0, s1);
  req.target = line.substr(s1 + 1, s2 - s1 - 1);
  std::string_view version = line.substr(s2 + 1);
  version = version.substr(0, version.find(' '));
  if (req.method.empty() || req.target.empty() || version.size() < 7 ||
      !version.starts_with("HTTP/1.")) {
    return fail(Reply::bad_request());
  }
  std::optional<std::string_view> length_text;
  bool have_host = false;
  std::size_t at = line_end + 2;
  while (at < head.size()) {
    std::size_t e = head.find("\r\n", at);
    std::string_view h = head.substr(at, e - at);
    at = e + 2;
    if (h.empty()) break;
    std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = ascii_lower(base::text::trim(h.substr(0, colon)));
    std::string_view value = base::text::trim(h.substr(colon + 1));
    if (name == "transfer-encoding") {
      return fail(Reply::text("411 Length Required", "Length required"));
    }
    if (name == "content-length" && !length_text) length_text = value;
    if (name == "host" && !have_host) {
      req.host = value;
      have_host = true;
    }
  }
  std::size_t length = 0;
  if (length_text) {
    auto n = plain_number(*length_text);
    if (!n) return fail(Reply::bad_request());
    if (*n > kMostBodyBytes) return fail(Reply::text("413 Content Too Large", "Too large"));
    length = static_cast<std::size_t>(*n);
  }
  req.body = buf.substr(head_end + 4);
  if (req.body.size() > length) return fail(Reply::bad_request());
  while (req.body.size() < length) {
    std::size_t n = read(piece, sizeof piece);
    if (n == 0) return {};
    req.body.append(piece, n);
    if (req.body.size() > length) return fail(Reply::bad_request());
  }
  return ReadResult{std::move(req), std::nullopt};
}

Reply answer(const Request& request, Shared& shared, bool over_rate, base::Instant now) {
  if (over_rate) return Reply::text("429 Too Many Requests", "Too many requests");
  std::optional<std::string> trusted;
  if (auto g = shared.trusted_host.lock()) trusted = **g;
  if (!shared.open.load()) return Reply::not_found();
  bool via_name = false;
  if (trusted && same_folded(request.host, *trusted)) {
    via_name = true;
  } else if (!same_folded(request.host, shared.host)) {
    return Reply::not_found();
  }
  std::string_view target = request.target;
  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (!path.starts_with('/')) return Reply::not_found();
  std::string_view rest = path.substr(1);
  std::size_t slash = rest.find('/');
  if (!same_secret(rest.substr(0, slash), shared.secret)) return Reply::not_found();
  std::string_view route =
      slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  const std::string& m = request.method;

  if (route.starts_with("fonts/")) {
    if (m != "GET") return Reply::text("405 Method Not Allowed", "Method not allowed");
    auto font = nearby::lan::font_bytes(route.substr(6));
    if (!font) return Reply::not_found();
    return Reply{std::string(*font), "200 OK", "font/woff2"};
  }
  struct Route {
    std::string_view name;
    std::string_view method;
  };
  static constexpr Route kRoutes[] = {
      {"", "GET"},        {"join", "POST"},      {"hello", "GET"},    {"audio", "POST"},
      {"leave", "POST"},  {"events", "GET"},     {"captions", "GET"}, {"mic.js", "GET"},
      {"mic.css", "GET"}, {"tokens.css", "GET"},
  };
  auto known = std::find_if(std::begin(kRoutes), std::end(kRoutes),
                            [&](const Route& r) { return r.name == route; });
  if (known == std::end(kRoutes)) return Reply::not_found();
  if (known->method != m) return Reply::text("405 Method Not Allowed", "Method not allowed");
  if (route.empty()) return page(shared, via_name);
  if (route == "join") return join(shared, query, request.body, now);
  if (route == "hello") return hello(shared);
  if (route == "audio") return audio(shared, query, request.body, now);
  if (route == "leave") return leave(shared, query, now);
  if (route == "events") return events(shared, query, now);
  if (route == "captions") return captions(shared, query, now);
  return static_file(route);
}

namespace {

// One TLS connection on a non-blocking socket: every wait is a poll of at most the
// read/write time-out, and never past the request's deadline while it is being read.
class Connection {
 public:
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  std::size_t read(char* into, std::size_t most, base::Instant deadline) {
    while (true) {
      int n = SSL_read(ssl_, into, static_cast<int>(most));
      if (n > 0) return static_cast<std::size_t>(n);
      if (!wait(SSL_get_error(ssl_, n), deadline)) return 0;
    }
  }

  void write_all(std::string_view bytes) {
    auto deadline = std::chrono::steady_clock::now() + kIoTimeout * 4;
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::size_t written = 0;
      int ok = SSL_write_ex(ssl_, bytes.data() + at, bytes.size() - at, &written);
      if (ok == 1) {
        at += written;
        continue;
      }
      if (!wait(SSL_get_error(ssl_, ok), deadline)) return;
    }
  }

  void close_notify() {
    auto deadline = std::chrono::steady_clock::now() + kIoTimeout;
    while (true) {
      int r = SSL_shutdown(ssl_);
      if (r >= 0) return;  // sent; the peer's own notification is not awaited
      if (!wait(SSL_get_error(ssl_, r), deadline)) return;
    }
  }

 private:
  bool wait(int error, base::Instant deadline) {
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else {
      ERR_clear_error();
      return false;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    auto left = std::min<base::Duration>(deadline - now, kIoTimeout);
    pollfd p{fd_, events, 0};
    int timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    return ::poll(&p, 1, timeout) > 0;
  }

  int fd_;
  SSL* ssl_;
};

// Shuts our side, then reads and drops what the peer still sends for a short while, so
// that an error answer is not lost to a reset.
void linger(int fd) {
  ::shutdown(fd, SHUT_WR);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::size_t total = 0;
  char sink[4096];
  while (total < 128'000) {
    auto now = std::chrono::steady_clock::now();
    if (now >= until) return;
    pollfd p{fd, POLLIN, 0};
    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    if (::poll(&p, 1, ms) <= 0) return;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) return;
    total += static_cast<std::size_t>(n);
  }
}

}  // namespace

void handle(int fd, Shared& shared, bool over_rate) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  SSL* ssl = SSL_new(shared.tls->context());
  if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
    if (ssl != nullptr) SSL_free(ssl);
    ERR_clear_error();
    ::close(fd);
    return;
  }
  SSL_set_accept_state(ssl);
  {
    Connection conn(fd, ssl);
    auto deadline = std::chrono::steady_clock::now() + kRequestDeadline;
    auto got =
        read_request([&](char* into, std::size_t most) { return conn.read(into, most, deadline); });
    if (got.error) {
      conn.write_all(frame(*got.error));
      conn.close_notify();
      linger(fd);
    } else if (got.request) {
      Reply reply = answer(*got.request, shared, over_rate, shared.clock->now());
      conn.write_all(frame(reply));
      conn.close_notify();
    }
  }
  ::close(fd);
}

bool allowed_peer(const nearby::lan::IpAddress& peer) {
  if (auto v4 = peer.as_v4()) return nearby::lan::is_private(*v4) || v4->octets[0] == 127;
  std::array<std::uint8_t, 16> loopback{};
  loopback[15] = 1;
  return peer.bytes == loopback;
}

void serve(int listener, const std::shared_ptr<std::atomic<bool>>& stop,
           const std::shared_ptr<Shared>& shared, const ConnectionStarter& start) {
  while (!stop->load()) {
    sockaddr_storage address{};
    socklen_t len = sizeof address;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Waits as a 20 ms pause would, but wakes as soon as a phone connects.
        pollfd p{listener, POLLIN, 0};
        ::poll(&p, 1, 20);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
      continue;
    }
    auto peer = nearby::lan::IpAddress::from(reinterpret_cast<const sockaddr*>(&address));
    if (!peer || !allowed_peer(*peer)) {
      ::close(fd);
      continue;
    }
    auto admitted = nearby::lan::Admission::Refused;
    if (auto table = shared->admission.lock()) {
      admitted = (*table)->admit(*peer, std::chrono::steady_clock::now());
    }
    if (admitted == nearby::lan::Admission::Refused) {
      ::close(fd);
      continue;
    }
    if (shared->connections.fetch_add(1) >= kMostConnections) {
      shared->connections.fetch_sub(1);
      shared->peer_done(*peer);
      ::close(fd);
      continue;
    }
    bool over_rate = admitted == nearby::lan::Admission::OverRate;
    bool started = start([shared, fd, over_rate, peer = *peer] {
      handle(fd, *shared, over_rate);
      shared->connections.fetch_sub(1);
      shared->peer_done(peer);
    });
    if (!started) {
      shared->connections.fetch_sub(1);
      shared->peer_done(*peer);
      ::close(fd);
    }
  }
}

}  // namespace lumra::phones
