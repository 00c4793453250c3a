#include "nearby/server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>

#include "lumra/base/diag.hpp"
#include "lumra/base/text.hpp"
#include "nearby/pages.hpp"
#include "nearby/shared.hpp"

namespace lumra::nearby {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 3s;
constexpr auto kIdle = 40ms;
constexpr auto kWatchEvery = 500ms;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kJs = "text/javascript; charset=utf-8";
constexpr std::string_view kCss = "text/css; charset=utf-8";
constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kFont = "font/woff2";

constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src "
    "'self'; font-src 'self'; media-src blob:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

Answer ok(std::string body, std::string_view type) {
  return {std::move(body), "200 OK", std::string(type)};
}
Answer json_answer(const Json& value) { return ok(value.dump(), kJson); }
Answer not_found() { return {"Not found", "404 Not Found", std::string(kText)}; }
Answer bad_request() { return {"Bad request", "400 Bad Request", std::string(kText)}; }
Answer read_only() { return {"Read only", "405 Method Not Allowed", std::string(kText)}; }
Answer too_many() { return {"Too many requests", "429 Too Many Requests", std::string(kText)}; }
Answer conflict(std::string_view code) {
  return {Json{{"error", code}}.dump(), "409 Conflict", std::string(kJson)};
}

int millis_left(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// One read of at most `n` bytes before the deadline; 0 on the end, a failure or time-out.
std::size_t read_some(int fd, char* into, std::size_t n, Clock::time_point deadline) {
  for (;;) {
    const int left = millis_left(deadline);
    if (left == 0) return 0;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    ssize_t got = ::recv(fd, into, n, 0);
    if (got < 0 && errno == EINTR) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
}

using base::text::ascii_lower;

std::string header_of(const Request& r, const std::string& name) {
  auto it = r.headers.find(name);
  return it == r.headers.end() ? std::string() : it->second;
}

Answer font(std::string_view name) {
  auto bytes = lan::font_bytes(name);
  if (!bytes) return not_found();
  return ok(std::string(*bytes), kFont);
}

Answer confirmation_reply(Shared& shared, const Request& r, std::string_view route) {
  const bool posts = route == "confirmation/join" || route == "confirmation/answer";
  if (r.method != (posts ? "POST" : "GET")) return bad_request();
  if (posts) {
    if (header_of(r, "origin") != "http://" + shared.host ||
        header_of(r, "content-type") != "application/json" ||
        !r.headers.contains("content-length")) {
      return bad_request();
    }
  }
  if (auto site = r.headers.find("sec-fetch-site");
      site != r.headers.end() && site->second != "same-origin") {
    return bad_request();
  }
  auto c = shared.confirmations.lock();
  if (!c) return not_found();
  if (!shared.open.load()) return not_found();
  if (!shared.confirmations_on.load()) return conflict("confirmations-paused");
  const std::string capability = header_of(r, "x-lumra-confirmation");
  const auto now = shared.clock.now();
  std::expected<Json, Code> result;
  if (route == "confirmation/answer") {
    result = (*c)->answer(capability, r.body, now);
  } else if (route == "confirmation/join" && r.body == "{}") {
    result = (*c)->join(r.peer, now);
  } else if (route == "confirmation/poll") {
    result = (*c)->poll(capability, now);
  } else {
    return bad_request();
  }
  if (!result) return conflict(result.error());
  Json out = std::move(*result);
  out["words"] = shared.labels.confirmation;
  return json_answer(out);
}

Answer viewing_route(Shared& shared, std::string_view route, std::string_view query,
                     const CaptionLook& look, bool server) {
  if (route.empty()) {
    return ok(pages::with_look(pages::viewer_page(shared.secret, shared.labels, server), look),
              kHtml);
  }
  if (route == "captions") {
    shared.saw_viewer(query_value(query, "v"));
    auto board = shared.board.lock();
    if (!board) return not_found();
    return json_answer((*board)->answer(query_number(query, "rev"), server, look));
  }
  if (route == "viewer.js") return ok(pages::viewer_js(), kJs);
  if (route == "viewer.css") return ok(pages::viewer_css(), kCss);
  if (route == "tokens.css") return ok(std::string(pages::tokens_css()), kCss);
  if (route == "confirmation-viewer.js") return ok(pages::confirmation_viewer_js(), kJs);
  return not_found();
}

Answer talk_route(Shared& shared, Talk& talk, const Request& r, std::string_view route,
                  std::string_view query, const CaptionLook& look, bool server) {
  if (route.empty()) {
    std::string page = talk.page(pages::listener_template(), shared.secret, shared.labels, server);
    return ok(pages::with_look(std::move(page), look), kHtml);
  }
  const std::string listener = query_value(query, "v");
  if (route == "hand") {
    auto hand = talk.hand(listener, query_value(query, "up") == "1");
    return hand ? json_answer(*hand) : bad_request();
  }
  if (route == "audio") {
    auto clip =
        talk.clip(listener, query_value(query, "lang"), query_number(query, "line").value_or(0));
    if (!clip) return not_found();
    return ok(**clip, "audio/wav");
  }
  if (route == "captions") {
    auto answer = talk.captions(listener, query_value(query, "lang"), query_number(query, "rev"),
                                query_value(query, "audio") == "1", r.peer.text());
    if (!answer) {
      if (answer.error() == Refusal::Full) {
        return json_answer(Json{{"full", true}, {"max", talk.limit()}});
      }
      return bad_request();
    }
    (*answer)["server"] = server;
    (*answer)["look"] = look_json(look);
    return json_answer(*answer);
  }
  if (route == "tokens.css") return ok(std::string(pages::tokens_css()), kCss);
  if (route == "listener.js") return ok(pages::listener_js(), kJs);
  if (route == "listener.css") return ok(pages::listener_css(), kCss);
  return not_found();
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::uint64_t> query_number(std::string_view query, std::string_view key) {
  std::string text = query_value(query, key);
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::optional<Request> read_request(int fd, const lan::IpAddress& peer) {
  const auto deadline = Clock::now() + kDeadline;
  auto request = lan::http::read_request(
      [&](char* into, std::size_t most) { return read_some(fd, into, most, deadline); },
      {.head = kMostHead, .body = kMostBody, .plain_fields = true, .nothing_after = false});
  if (!request) return std::nullopt;
  request->peer = peer;
  return std::move(*request);
}

std::string frame(const Answer& a) {
  const std::string_view cache = a.type == kFont ? "private, max-age=86400" : "no-store";
  return lan::http::frame(a.status, a.type, a.body,
                          {.cache = cache, .permissions = {}, .policy = kPolicy});
}

Answer respond(Shared& shared, const Request& r, bool over_rate) {
  if (over_rate) return too_many();
  if (!shared.open.load() || ascii_lower(r.host) != ascii_lower(shared.host)) return not_found();
  std::string_view target = r.target;
  const std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? "" : target.substr(q + 1);
  if (!path.starts_with('/')) return not_found();
  path.remove_prefix(1);
  const std::size_t slash = path.find('/');
  if (!same_secret(path.substr(0, slash), shared.secret)) return not_found();
  std::string_view route = slash == std::string_view::npos ? "" : path.substr(slash + 1);

  Talk* talk = shared.talk.get();
  if (!talk && route.size() > 12 && route.starts_with("confirmation/")) {
    return confirmation_reply(shared, r, route);
  }
  const bool posts = talk && route == "hand";
  if (r.method != (posts ? "POST" : "GET")) return read_only();

  CaptionLook look = default_look();
  if (auto l = shared.look.lock()) look = **l;
  const bool server = shared.on_server->load();
  if (route.size() >= 6 && route.starts_with("fonts/")) return font(route.substr(6));
  if (talk) return talk_route(shared, *talk, r, route, query, look, server);
  return viewing_route(shared, route, query, look, server);
}

void handle(Socket connection, const lan::IpAddress& peer, Shared& shared, bool over_rate) {
  const int fd = connection.get();
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval limit{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  auto request = read_request(fd, peer);
  if (!request) return;
  write_all(fd, frame(respond(shared, *request, over_rate)));
}

void serve(Socket listener, std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<Shared> shared,
           WatchingCallback watching, ConnectionStarter start) {
  const base::Clock& clock = shared->clock;
  auto door = std::make_shared<lan::http::Door>(lan::http::Door{
      .serving = &shared->connections,
      .most = Shared::kConnectionLimit,
      .admit =
          [shared](const lan::IpAddress& peer) {
            if (auto peers = shared->peers.lock())
              return (*peers)->admit(peer, shared->clock.now());
            return lan::Admission::Refused;
          },
      .left = [shared](const lan::IpAddress& peer) { shared->peer_done(peer); },
  });
  base::Instant last_check = clock.now();
  Watching last;
  lan::http::accept_loop(
      listener.get(), *stop, door, kIdle,
      [&](std::shared_ptr<lan::http::Admitted> admitted) {
        auto work = [admitted, shared] {
          handle(std::move(admitted->socket), admitted->peer, *shared, admitted->over_rate);
          admitted->slot.release();
        };
        if (auto started = start(std::move(work)); !started) {
          // This one connection goes; the sharing stays on and serves the next.
          base::diag("lumra-nearby", "a connection was dropped: " + started.error().message());
        }
      },
      [&] {
        const base::Instant now = clock.now();
        if (now - last_check < kWatchEvery) return;
        last_check = now;
        Watching w = shared->watching();
        if (w != last) {
          if (watching) watching(w);
          last = std::move(w);
        }
      });
}

}  // namespace lumra::nearby
