#include "lumra/cloud/gemini.hpp"

#include <optional>

#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"

namespace lumra::cloud {

namespace {

using base::Json;
using translate::translator::ChatRole;

std::string trimmed(std::string_view s) { return std::string(base::text::trim(s)); }

}  // namespace

CloudConfig CloudConfig::with_key(std::string api_key) {
  CloudConfig c;
  c.api_key = std::move(api_key);
  return c;
}

std::string request_body_with(bool thinking, std::uint32_t budget, Messages messages,
                              std::uint32_t max_tokens) {
  Json contents = Json::array();
  std::string system;
  bool any_system = false;
  for (const Message& m : messages) {
    if (m.role == ChatRole::System) {
      if (any_system) system += "\n\n";
      system += m.content;
      any_system = true;
      continue;
    }
    contents.push_back({{"role", m.role == ChatRole::User ? "user" : "model"},
                        {"parts", Json::array({{{"text", m.content}}})}});
  }
  Json config = {{"temperature", 0}, {"maxOutputTokens", max_tokens}};
  if (thinking) config["thinkingConfig"] = {{"thinkingBudget", budget}};
  Json body = {{"contents", std::move(contents)}, {"generationConfig", std::move(config)}};
  if (any_system) body["systemInstruction"] = {{"parts", Json::array({{{"text", system}}})}};
  return base::dump_json(body);
}

std::string text_of(const Json& answer) {
  std::string out;
  if (!answer.is_object()) return out;
  auto c = answer.find("candidates");
  if (c == answer.end() || !c->is_array() || c->empty()) return out;
  const Json& first = (*c)[0];
  if (!first.is_object()) return out;
  auto content = first.find("content");
  if (content == first.end() || !content->is_object()) return out;
  auto parts = content->find("parts");
  if (parts == content->end() || !parts->is_array()) return out;
  for (const Json& part : *parts) {
    if (!part.is_object()) continue;
    auto t = part.find("text");
    if (t != part.end() && t->is_string()) out += t->get_ref<const std::string&>();
  }
  return out;
}

std::expected<std::string, Error> read_stream(http::Answer& answer, const OnPiece& on_piece) {
  std::string whole;
  std::optional<Error> failed;
  auto read = answer.read_lines([&](std::string_view line) {
    if (!base::text::is_valid_utf8(line)) {
      failed = Error::request("stream did not contain valid UTF-8");
      return false;
    }
    if (line.starts_with("data:")) {
      auto value = base::parse_json(base::text::trim(line.substr(5)));
      if (value) {
        std::string piece = text_of(*value);
        if (!piece.empty()) {
          whole += piece;
          if (on_piece) on_piece(piece);
        }
      }
    }
    return true;
  });
  if (!read) return std::unexpected(Error::request(read.error()));
  if (failed) return std::unexpected(std::move(*failed));
  std::string text = trimmed(whole);
  if (text.empty()) return std::unexpected(Error::request("no text in the answer"));
  return text;
}

bool is_busy_status(unsigned status) {
  return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

std::expected<Cloud, Error> Cloud::create(CloudConfig config) {
  if (base::text::trim(config.api_key).empty()) return std::unexpected(Error::server("no API key"));
  http::Limits limits;
  limits.connect = config.connect_timeout;
  limits.head = config.response_timeout;
  limits.total = config.total_timeout;
  limits.ca_pem = config.ca_pem;
  http::Agent agent(std::move(limits));
  return Cloud(std::move(config), std::move(agent));
}

std::expected<http::Answer, Error> Cloud::post(std::string_view model, std::string_view verb,
                                               Messages messages, std::uint32_t max_tokens) const {
  std::string url =
      config_.base_url + "/v1beta/models/" + std::string(model) + ":" + std::string(verb);
  // The key would travel in the clear.
  if (!http::may_carry_credential(url))
    return std::unexpected(Error::request("the API key is sent only over https"));
  bool thinking = std::string_view(model).find("lite") == std::string_view::npos;
  std::string body = request_body_with(thinking, 0, messages, max_tokens);
  const std::vector<std::string> headers{"Content-Type: application/json",
                                        "x-goog-api-key: " + config_.api_key};

  auto first = agent_.post(url, headers, body);
  if (first && first->status() == 200) return std::move(*first);
  if (first && !is_busy_status(first->status()))
    return std::unexpected(Error::request("HTTP " + std::to_string(first->status())));
  config_.clock->sleep_for(kRetryPause);
  auto second = agent_.post(url, headers, body);
  if (!second) return std::unexpected(Error::request(second.error()));
  if (second->status() == 200) return std::move(*second);
  return std::unexpected(Error::request("HTTP " + std::to_string(second->status())));
}

std::expected<std::string, Error> Cloud::complete(std::string_view model, Messages messages,
                                                  std::uint32_t max_tokens) const {
  LUMRA_TRY(answer, post(model, kGenerate, messages, max_tokens));
  auto body = answer->read_all();
  if (!body) return std::unexpected(Error::request(body.error()));
  auto value = base::parse_json(*body);
  if (!value) return std::unexpected(Error::request(value.error().message()));
  std::string text = text_of(*value);
  if (text.empty()) return std::unexpected(Error::request("no text in the answer"));
  return trimmed(text);
}

}  // namespace lumra::cloud
