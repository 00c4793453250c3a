#include "lumra/cloud/vertex.hpp"

#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"

namespace lumra::cloud::vertex {

namespace {

http::Limits limits_of(const VertexConfig& c) {
  http::Limits l;
  l.connect = c.connect_timeout;
  l.head = c.response_timeout;
  l.total = c.total_timeout;
  l.ca_pem = c.ca_pem;
  return l;
}

Error failure(std::string text) { return Error::request("vertex: " + text); }

}  // namespace

Vertex::Vertex(VertexConfig config, std::shared_ptr<tokens::Tokens> tokens)
    : agent_(limits_of(config)),
      tokens_(std::move(tokens)),
      cache_(std::make_shared<base::Poisonable<std::optional<Held>>>()),
      config_(std::move(config)) {}

std::expected<tokens::Grant, Error> Vertex::grant(bool fresh) {
  auto guard = cache_->lock();
  if (!guard) return std::unexpected(failure("lock poisoned"));
  std::optional<Held>& held = **guard;
  base::Instant now = config_.clock->now();
  if (!fresh && held && now + config_.refresh_before < held->until) return held->grant;
  held.reset();
  // Asked with the lock held, so concurrent callers wait for this one grant.
  LUMRA_TRY(granted, tokens_->grant());
  if (!granted->endpoint || granted->endpoint->empty())
    return std::unexpected(failure("the token names no endpoint"));
  base::Instant received = config_.clock->now();
  held = Held{*granted, received + std::chrono::seconds(granted->seconds)};
  return std::move(*granted);
}

void Vertex::drop_grant(std::string_view token) {
  auto guard = cache_->lock();
  if (!guard) return;
  std::optional<Held>& held = **guard;
  if (held && held->grant.token == token) held.reset();
}

std::expected<http::Answer, Error> Vertex::post(std::string_view verb, Messages messages,
                                                std::uint32_t max_tokens) {
  LUMRA_TRY(granted, grant(false));
  tokens::Grant g = std::move(*granted);
  bool regranted = false;
  bool paused = false;
  for (;;) {
    std::string url = g.endpoint.value_or("");  // an empty one is refused below
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += ":";
    url += verb;
    // The token would travel in the clear.
    if (!http::may_carry_credential(url))
      return std::unexpected(failure("the endpoint is not https"));
    bool thinking = false;
    std::uint32_t budget = 0;
    switch (g.thinking.kind) {
      case Thinking::Kind::None:
        break;
      case Thinking::Kind::Budget:
        thinking = true;
        budget = g.thinking.budget;
        break;
      case Thinking::Kind::Unspecified:
        thinking = g.model.find("lite") == std::string::npos;
        break;
    }
    std::string body = request_body_with(thinking, budget, messages, max_tokens);
    if (g.safety_identifier) {
      auto value = base::parse_json(body);
      if (value) {
        (*value)["labels"] = {{"safety_identifier", *g.safety_identifier}};
        body = base::dump_json(*value);
      }
    }
    auto answer = agent_.post(
        url, {"Content-Type: application/json", "authorization: Bearer " + g.token}, body);
    if (!answer) return std::unexpected(failure(answer.error()));
    unsigned status = answer->status();
    if (status == 200) return std::move(*answer);
    if (status == 401 && !regranted) {
      drop_grant(g.token);
      LUMRA_TRY(fresh, grant(true));
      g = std::move(*fresh);
      regranted = true;
      continue;
    }
    if (is_busy_status(status) && !paused) {
      paused = true;
      config_.clock->sleep_for(kRetryPause);
      continue;
    }
    if (status == 401) drop_grant(g.token);
    return std::unexpected(failure("HTTP " + std::to_string(status)));
  }
}

translate::translator::Answer Vertex::chat(Messages messages, std::uint32_t max_tokens) {
  LUMRA_TRY(answer, post(kGenerate, messages, max_tokens));
  auto body = answer->read_all();
  if (!body) return std::unexpected(failure(body.error()));
  auto value = base::parse_json(*body);
  if (!value) return std::unexpected(failure(value.error().message()));
  std::string text(base::text::trim(text_of(*value)));
  if (text.empty()) return std::unexpected(failure("no text in the answer"));
  return text;
}

}  // namespace lumra::cloud::vertex
