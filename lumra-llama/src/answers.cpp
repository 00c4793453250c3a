#include "answers.hpp"

#include <cmath>

#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"

namespace lumra::llama::answers {

std::expected<Json, std::string> parse_json(std::string_view text) {
  auto parsed = base::parse_json(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  return std::move(*parsed);
}

std::optional<float> speed_in(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto t = body.find("timings");
  if (t == body.end() || !t->is_object()) return std::nullopt;
  auto p = t->find("predicted_per_second");
  if (p == t->end() || !p->is_number()) return std::nullopt;
  auto v = static_cast<float>(p->get<double>());
  if (!std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}

const std::string* content_in(const Json& body) {
  if (!body.is_object()) return nullptr;
  auto c = body.find("choices");
  if (c == body.end() || !c->is_array() || c->empty() || !(*c)[0].is_object()) return nullptr;
  const Json& first = (*c)[0];
  auto m = first.find("message");
  if (m == first.end() || !m->is_object()) return nullptr;
  auto t = m->find("content");
  if (t == m->end() || !t->is_string()) return nullptr;
  return &t->get_ref<const std::string&>();
}

StreamLine stream_line(std::string_view line) {
  if (!line.starts_with("data:")) return {};
  std::string_view event = base::text::trim(line.substr(5));
  if (event == "[DONE]") return {StreamLine::Kind::Done, {}};
  auto parsed = parse_json(event);
  if (!parsed) return {StreamLine::Kind::Bad, std::move(parsed.error())};
  const Json& j = *parsed;
  if (!j.is_object()) return {};
  auto c = j.find("choices");
  if (c == j.end() || !c->is_array() || c->empty() || !(*c)[0].is_object()) return {};
  const Json& first = (*c)[0];
  auto d = first.find("delta");
  if (d == first.end() || !d->is_object()) return {};
  auto t = d->find("content");
  if (t == d->end() || !t->is_string()) return {};
  return {StreamLine::Kind::Piece, t->get<std::string>()};
}

std::optional<bool> slots_processing(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  for (const Json& s : *parsed) {
    if (!s.is_object()) continue;
    auto p = s.find("is_processing");
    if (p != s.end() && p->is_boolean() && p->get<bool>()) return true;
  }
  return false;
}

std::string cleaned(std::string_view answer) {
  std::string out(answer);
  constexpr std::string_view kEnd = "<end_of_turn>";
  for (std::size_t at; (at = out.find(kEnd)) != std::string::npos;) out.erase(at, kEnd.size());
  return std::string(base::text::trim(out));
}

}  // namespace lumra::llama::answers
