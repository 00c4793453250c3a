#pragma once

// A realtime recognition service on loopback: a TLS WebSocket server whose every
// connection runs the test's script with the connection's index, and the pieces of
// the service's side of the talk.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumra/testing/loopback_server.hpp"

namespace lumra::testing {

class RealtimeService {
 public:
  using Script = std::function<void(WsExchange&, int index)>;
  explicit RealtimeService(Script script);

  // Where the client connects, with the path it asks for.
  std::string url() const;
  const std::string& ca_pem() const;
  // Connections taken so far.
  int connections() const { return next_.load(); }
  // Per connection, in order.
  std::vector<std::string> authorizations() const;
  std::vector<std::string> targets() const;

 private:
  Script script_;
  std::atomic<int> next_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> authorizations_, targets_;
  LoopbackServer server_;  // last: its threads use everything above
};

// Accepts the session and reads its start message; nothing when the client left.
std::optional<nlohmann::json> open_realtime_session(WsExchange& exchange);

// One recognised token as the service sends it.
nlohmann::json realtime_token(const std::string& text, std::uint64_t start_ms, std::uint64_t end_ms,
                              bool final, const std::string& language = "en");

}  // namespace lumra::testing
