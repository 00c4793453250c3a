#pragma once

// The cloud chat client for users without an API key of their own: a short-lived
// grant from the credential source names the token, the model's endpoint and how
// long it holds. Copies share the agent, the credential source and the held grant.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/base/clock.hpp"
#include "lumra/base/poisonable.hpp"
#include "lumra/cloud/gemini.hpp"
#include "lumra/cloud/http.hpp"
#include "lumra/cloud/tokens.hpp"
#include "lumra/translate/translator/chat.hpp"

namespace lumra::cloud::vertex {

struct VertexConfig {
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds response_timeout{8000};
  std::chrono::milliseconds total_timeout{15000};
  // A held grant that expires within this time is not used again.
  std::chrono::milliseconds refresh_before{30000};
  // Certificates trusted instead of the system's (PEM); empty for the system's.
  std::string ca_pem;
  // Grant lifetimes and the pause before a retry.
  const base::Clock* clock = &base::real_clock();
};

struct Held {
  tokens::Grant grant;
  base::Instant until;
};

class Vertex final : public translate::translator::Chat {
 public:
  Vertex(VertexConfig config, std::shared_ptr<tokens::Tokens> tokens);

  // The held grant while it is good for `refresh_before` more; else a new one.
  [[nodiscard]] std::expected<tokens::Grant, Error> grant(bool fresh);
  // Forgets the held grant when it carries this token.
  void drop_grant(std::string_view token);
  [[nodiscard]] std::expected<http::Answer, Error> post(std::string_view verb, Messages messages,
                                                        std::uint32_t max_tokens);

  [[nodiscard]] translate::translator::Answer chat(Messages messages,
                                                   std::uint32_t max_tokens) override;

  const VertexConfig& config() const { return config_; }

 private:
  http::Agent agent_;
  std::shared_ptr<tokens::Tokens> tokens_;
  std::shared_ptr<base::Poisonable<std::optional<Held>>> cache_;
  VertexConfig config_;
};

}  // namespace lumra::cloud::vertex
