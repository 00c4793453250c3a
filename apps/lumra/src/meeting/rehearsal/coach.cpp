#include "meeting/rehearsal/coach.hpp"

#include <array>
#include <set>
#include <utility>

#include "lumra/base/text.hpp"

namespace lumra::meeting::rehearsal {
namespace {

namespace text = base::text;

constexpr std::string_view kFence = "```";
constexpr std::array<std::string_view, 3> kFeedbackKeys = {"intentSummary", "missingOrUnclear",
                                                           "suggestedWording"};

// The JSON inside a fenced block, or the whole text when it is not one.
std::string_view unfenced(std::string_view raw) {
  const std::string_view all = text::trim(raw);
  std::string_view rest;
  if (all.size() >= 7 && all.starts_with("```json")) {
    rest = all.substr(7);
  } else if (all.size() >= 3 && all.starts_with(kFence)) {
    rest = all.substr(3);
  } else {
    return all;
  }
  rest = text::trim(rest);
  if (rest.size() < 3 || !rest.ends_with(kFence)) return all;
  return text::trim(rest.substr(0, rest.size() - 3));
}

bool fits(const Json& s, std::size_t limit) {
  return s.is_string() && !blank_or_longer(s.get_ref<const std::string&>(), limit);
}

Coded<Json> questions(std::string_view json) {
  auto value = base::parse_json(json);
  if (!value || !value->is_object()) return std::unexpected("malformed");
  auto it = value->find("questions");
  if (it == value->end() || !it->is_array() || it->size() != 3) return std::unexpected("malformed");
  std::set<std::string> seen;
  for (const Json& q : *it) {
    if (!fits(q, kQuestionChars)) return std::unexpected("malformed");
    if (!seen.insert(q.get<std::string>()).second) return std::unexpected("malformed");
  }
  return std::move(*value);
}

}  // namespace

std::optional<std::string_view> language_name(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNames = {{
      {"en", "English"},
      {"ko", "Korean"},
      {"es", "Spanish"},
      {"zh", "Chinese"},
      {"ja", "Japanese"},
  }};
  for (const auto& [c, name] : kNames) {
    if (c == code) return name;
  }
  return std::nullopt;
}

Json practice_input(const std::string& scenario, const std::string& language) {
  auto name = language_name(language);
  return Json{{"scenario", scenario},
              {"language", language},
              {"languageName", name ? Json(std::string(*name)) : Json(nullptr)}};
}

bool blank_or_longer(std::string_view s, std::size_t limit) {
  return text::trim(s).empty() || text::char_count(s) > limit;
}

std::optional<Json> read_feedback(const Json& value) {
  Json out = Json::object();
  if (value.is_array()) {
    if (value.size() != 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
      if (!value[i].is_string()) return std::nullopt;
      out[std::string(kFeedbackKeys[i])] = value[i];
    }
    return out;
  }
  if (!value.is_object() || value.size() != 3) return std::nullopt;
  for (std::string_view key : kFeedbackKeys) {
    auto it = value.find(std::string(key));
    if (it == value.end() || !it->is_string()) return std::nullopt;
    out[std::string(key)] = *it;
  }
  return out;
}

Coded<Json> parse(std::string_view raw, Kind kind) {
  if (raw.size() > kAnswerBytes) return std::unexpected("malformed");
  const std::string_view json = unfenced(raw);
  if (kind == Kind::Questions) return questions(json);
  // A repeated key is refused here, not settled by the last one.
  auto value = base::parse_json_strict(json);
  if (!value) return std::unexpected("malformed");
  auto feedback = read_feedback(*value);
  if (!feedback) return std::unexpected("malformed");
  for (const auto& [key, part] : feedback->items()) {
    if (!fits(part, kFeedbackChars)) return std::unexpected("malformed");
  }
  return std::move(*value);
}

}  // namespace lumra::meeting::rehearsal
