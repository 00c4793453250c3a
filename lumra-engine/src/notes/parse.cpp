#include <algorithm>

#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"
#include "lumra/engine/notes/notebook.hpp"

namespace lumra::engine::notes {

namespace text = base::text;
using base::Json;

namespace {

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> nonempty_string(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string s(text::trim(v->get_ref<const std::string&>()));
  if (s.empty()) return std::nullopt;
  return s;
}

// Integers only: a fraction, an exponent or a sign makes no line number.
std::optional<std::uint64_t> line_number(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  return std::nullopt;
}

std::vector<std::uint64_t> line_numbers(const Json& object) {
  std::vector<std::uint64_t> out;
  const Json* v = member(object, "lines");
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v) {
    if (auto n = line_number(e)) out.push_back(*n);
  }
  return out;
}

std::optional<std::string> unless_placeholder(const Json& object, const char* key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  std::string s(text::trim(v->get_ref<const std::string&>()));
  std::string folded = text::lower(s);
  if (folded.empty() || std::ranges::find(kPlaceholders, folded) != std::end(kPlaceholders)) {
    return std::nullopt;
  }
  return s;
}

void read_topic(const Json& e, ParsedNotes& out) {
  auto title = nonempty_string(e, "title");
  const Json* line = member(e, "line");
  auto number = line ? line_number(*line) : std::nullopt;
  if (title && number) out.topics.emplace_back(std::move(*title), *number);
}

const Json* array(const Json& object, const char* key) {
  const Json* v = member(object, key);
  return v && v->is_array() ? v : nullptr;
}

}  // namespace

std::optional<ParsedNotes> parse(std::string_view reply) {
  auto open = reply.find('{');
  auto close = reply.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  auto value = base::parse_json(reply.substr(open, close - open + 1));
  if (!value) return std::nullopt;
  const Json& j = *value;
  ParsedNotes out;
  if (const Json* s = member(j, "summary"); s && s->is_string()) {
    out.summary = std::string(text::trim(s->get_ref<const std::string&>()));
  }
  if (const Json* topics = array(j, "topics")) {
    for (const auto& e : *topics) read_topic(e, out);
  }
  if (const Json* topic = member(j, "topic")) read_topic(*topic, out);
  if (const Json* decisions = array(j, "decisions")) {
    for (const auto& e : *decisions) {
      if (auto t = nonempty_string(e, "text")) out.decisions.emplace_back(*t, line_numbers(e));
    }
  }
  if (const Json* actions = array(j, "actions")) {
    for (const auto& e : *actions) {
      auto task = nonempty_string(e, "task");
      if (!task) continue;
      out.actions.push_back({std::move(*task), unless_placeholder(e, "owner"),
                             unless_placeholder(e, "due"), line_numbers(e)});
    }
  }
  return out;
}

}  // namespace lumra::engine::notes
