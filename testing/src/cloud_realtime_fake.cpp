#include "lumra/testing/cloud_realtime_fake.hpp"

namespace lumra::testing {

RealtimeService::RealtimeService(Script script)
    : script_(std::move(script)),
      server_({.tls = true, .http = nullptr, .ws = [this](WsExchange& exchange) {
                 const int index = next_++;
                 {
                   std::lock_guard lock(mutex_);
                   authorizations_.emplace_back(exchange.request()["authorization"]);
                   targets_.emplace_back(exchange.request().target());
                 }
                 script_(exchange, index);
               }}) {}

std::string RealtimeService::url() const { return server_.ws_url() + "/transcribe-websocket"; }

const std::string& RealtimeService::ca_pem() const { return server_.ca_pem(); }

std::vector<std::string> RealtimeService::authorizations() const {
  std::lock_guard lock(mutex_);
  return authorizations_;
}

std::vector<std::string> RealtimeService::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::optional<nlohmann::json> open_realtime_session(WsExchange& exchange) {
  if (!exchange.accept()) return std::nullopt;
  auto start = exchange.read();
  if (!start) return std::nullopt;
  return nlohmann::json::parse(start->data, nullptr, false);
}

nlohmann::json realtime_token(const std::string& text, std::uint64_t start_ms, std::uint64_t end_ms,
                              bool final, const std::string& language) {
  return {{"text", text},
          {"start_ms", start_ms},
          {"end_ms", end_ms},
          {"is_final", final},
          {"language", language}};
}

}  // namespace lumra::testing
