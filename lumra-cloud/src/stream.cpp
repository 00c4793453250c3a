#include "lumra/cloud/stream.hpp"

#include "lumra/base/text.hpp"
#include "ws.hpp"

namespace lumra::cloud::stream {

namespace {

Error failure(std::string_view text) { return Error::request("stream: " + std::string(text)); }

bool has_control(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return true;
  return false;
}

Error connect_failure(const ws::ConnectError& e) {
  using K = ws::ConnectError::Kind;
  switch (e.kind) {
    case K::BadUrl:
      return failure(e.text);
    case K::NoHost:
      return failure("no host");
    case K::InTheClear:
      return failure("the token is sent only over wss");
    case K::NotFound:
      return failure("host not found");
    case K::Interrupted:
      return failure("the handshake was interrupted");
    case K::Status:
      return failure("HTTP " + std::to_string(e.status));
    case K::Resolve:
    case K::Connect:
    case K::Handshake:
      break;
  }
  return failure(e.text);
}

}  // namespace

Session::Session(std::unique_ptr<ws::Conn> conn, base::Instant deadline,
                 std::chrono::milliseconds timeout, const base::Clock& clock)
    : conn_(std::move(conn)), deadline_(deadline), timeout_(timeout), clock_(&clock) {}
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

std::expected<Session, Error> Session::connect(const std::string& url,
                                               std::chrono::milliseconds timeout,
                                               std::string_view authorization,
                                               const tokens::Grant& grant,
                                               const std::string& ca_pem, const base::Clock& clock,
                                               const std::atomic<bool>* stop) {
  base::Instant start = clock.now();
  if (auto t = ws::target_of(url); !t && t.error().kind == ws::ConnectError::Kind::BadUrl)
    return std::unexpected(connect_failure(t.error()));
  if (has_control(authorization)) return std::unexpected(failure("unusable token"));
  ws::Options options;
  options.connect = timeout;
  options.handshake = timeout;
  options.headers = {{"authorization", std::string(authorization)}};
  options.ca_pem = ca_pem;
  options.credential = true;
  options.stop = stop;
  auto conn = ws::Conn::open(url, options);
  if (!conn) return std::unexpected(connect_failure(conn.error()));
  return Session(std::move(*conn), start + std::chrono::seconds(grant.seconds), timeout, clock);
}

std::expected<std::optional<base::Json>, Error> Session::next(base::Instant deadline) {
  for (;;) {
    auto left = deadline - clock_->now();
    if (left <= base::Duration::zero()) return std::nullopt;
    auto r = conn_->read(std::chrono::steady_clock::now() + left);
    switch (r.kind) {
      case ws::Read::Kind::TimedOut:
        return std::nullopt;
      case ws::Read::Kind::Closed:
        return std::unexpected(failure("the session closed"));
      case ws::Read::Kind::CloseFrame:
        return std::unexpected(
            failure("the session closed " + std::string(base::text::cut_chars(r.reason, 120))));
      case ws::Read::Kind::Failed:
        return std::unexpected(failure(r.error));
      case ws::Read::Kind::Message:
        if (auto value = base::parse_json(r.data)) return std::optional<base::Json>(*value);
        break;  // not JSON: skipped
    }
  }
}

std::expected<void, Error> Session::send(const base::Json& value) {
  return send_raw(base::dump_json(value), true);
}

std::expected<void, Error> Session::send_raw(std::string_view data, bool text) {
  // A peer that stops reading must not hold the sender: each message gets the time-out.
  auto r = conn_->write(data, text, std::chrono::steady_clock::now() + timeout_);
  if (!r) return std::unexpected(failure(r.error()));
  return {};
}

void Session::close() {
  if (conn_) conn_->close(ws::kCloseWait);
  conn_.reset();
}

}  // namespace lumra::cloud::stream
