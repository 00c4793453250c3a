#pragma once

// One WebSocket connection to a cloud service that speaks JSON, opened with a bearer
// credential and good until the credential's lifetime runs out. Blocking; every wait
// is bounded, a write by the time-out, and every wait ends when the stop rises.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "lumra/cloud/tokens.hpp"

namespace lumra::platform::net::ws {
class Conn;
}
namespace lumra::cloud::ws {
using platform::net::ws::Conn;
}

namespace lumra::cloud::stream {

using Error = translate::translator::Error;

class Session {
 public:
  // `authorization` is the header's whole value ("Bearer ..."). `ca_pem` replaces the
  // system's trusted certificates when not empty. `stop`, when given, outlives the session.
  [[nodiscard]] static std::expected<Session, Error> connect(
      const std::string& url, std::chrono::milliseconds timeout, std::string_view authorization,
      const tokens::Grant& grant, const std::string& ca_pem = {},
      const base::Clock& clock = base::real_clock(), const std::atomic<bool>* stop = nullptr);

  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // The next JSON answer, or nothing when none came before the deadline.
  [[nodiscard]] std::expected<std::optional<base::Json>, Error> next(base::Instant deadline);
  // Compact JSON in one text message.
  [[nodiscard]] std::expected<void, Error> send(const base::Json& value);
  // A raw text or binary message (audio, the end-of-audio message).
  [[nodiscard]] std::expected<void, Error> send_raw(std::string_view data, bool text);
  // A close message, without waiting for the reply; then the connection is dropped.
  void close();

  base::Instant deadline() const { return deadline_; }

 private:
  Session(std::unique_ptr<ws::Conn> conn, base::Instant deadline, std::chrono::milliseconds timeout,
          const base::Clock& clock);
  std::unique_ptr<ws::Conn> conn_;
  base::Instant deadline_;
  std::chrono::milliseconds timeout_;
  const base::Clock* clock_;
};

}  // namespace lumra::cloud::stream
