#include "phones/server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "lumra/base/text.hpp"

namespace lumra::phones {

namespace {

bool same_folded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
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
  return nearby::lan::http::frame(
      reply.status, reply.type, reply.body,
      {.cache = "no-store",
       .permissions = "microphone=(self), camera=(), geolocation=()",
       .policy = "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
                 "img-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; "
                 "frame-ancestors 'none'"});
}

ReadResult read_request(const ReadSome& read) {
  using nearby::lan::http::Refusal;
  auto got = nearby::lan::http::read_request(read, {.head = kMostHeadBytes,
                                                    .body = kMostBodyBytes,
                                                    .plain_fields = false,
                                                    .nothing_after = true});
  if (got) return ReadResult{std::move(*got), std::nullopt};
  auto fail = [](Reply r) { return ReadResult{std::nullopt, std::move(r)}; };
  switch (got.error()) {
    case Refusal::Closed:
      return {};
    case Refusal::HeadTooLarge:
      return fail(Reply::text("431 Request Header Fields Too Large", "Too large"));
    case Refusal::BodyTooLarge:
      return fail(Reply::text("413 Content Too Large", "Too large"));
    case Refusal::NoLength:
      return fail(Reply::text("411 Length Required", "Length required"));
    case Refusal::Malformed:
      break;
  }
  return fail(Reply::bad_request());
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

void serve(int listener, const std::shared_ptr<std::atomic<bool>>& stop,
           const std::shared_ptr<Shared>& shared, const ConnectionStarter& start) {
  namespace http = nearby::lan::http;
  auto door = std::make_shared<http::Door>(http::Door{
      .serving = &shared->connections,
      .most = kMostConnections,
      .admit =
          [shared](const nearby::lan::IpAddress& peer) {
            if (auto table = shared->admission.lock()) {
              return (*table)->admit(peer, std::chrono::steady_clock::now());
            }
            return nearby::lan::Admission::Refused;
          },
      .left = [shared](const nearby::lan::IpAddress& peer) { shared->peer_done(peer); },
  });
  http::accept_loop(listener, *stop, door, std::chrono::milliseconds(20),
                    [&](std::shared_ptr<http::Admitted> admitted) {
                      (void)start([admitted, shared] {
                        handle(admitted->socket.release(), *shared, admitted->over_rate);
                        admitted->slot.release();
                      });
                    });
}

}  // namespace lumra::phones
