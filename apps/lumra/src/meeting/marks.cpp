#include "meeting/marks.hpp"

#include "lumra/base/text.hpp"

namespace lumra::meeting {
namespace text = base::text;

std::string normal_label(std::string_view raw) {
  std::string joined;
  std::size_t pos = 0;
  bool gap = false;
  while (pos < raw.size()) {
    const char32_t c = text::next_char(raw, pos);
    if (text::is_white_space(c)) {
      gap = !joined.empty();
      continue;
    }
    if (gap) joined += ' ';
    gap = false;
    text::append_utf8(joined, c);
  }
  return std::string(text::trim_end(text::cut_chars(joined, kMostLabelChars)));
}

bool Marks::add(std::uint64_t line, std::uint64_t at) {
  if (marks_.contains(line) || marks_.size() >= kMostMarks) return false;
  marks_.emplace(line, Mark{"", at});
  return true;
}

bool Marks::label(std::uint64_t line, std::string_view raw) {
  auto it = marks_.find(line);
  if (it == marks_.end()) return false;
  std::string label = normal_label(raw);
  if (label == it->second.label) return false;
  it->second.label = std::move(label);
  return true;
}

bool Marks::discarded(std::uint64_t line, std::optional<std::uint64_t> target) {
  auto it = marks_.find(line);
  if (it == marks_.end()) return false;
  Mark moved = std::move(it->second);
  marks_.erase(it);
  if (target) marks_.try_emplace(*target, std::move(moved));
  return true;
}

Json Marks::to_json(const Lines& lines) const {
  Json out = Json::array();
  for (const auto& [id, mark] : marks_) {
    auto line = lines.find(id);
    auto copied = [&](const char* key) -> Json {
      if (line == lines.end() || !line->second || !line->second->is_object()) return nullptr;
      return line->second->value(key, Json(nullptr));
    };
    out.push_back(Json{{"id", id},
                       {"at", mark.at},
                       {"label", mark.label},
                       {"speaker", copied("speaker")},
                       {"source", copied("source")},
                       {"target", copied("target")},
                       {"waiting", line == lines.end()}});
  }
  return out;
}

Json Marks::saved(const Lines& lines) const {
  Json out = Json::array();
  for (Json& mark : to_json(lines)) {
    if (mark["waiting"].get<bool>()) continue;
    mark.erase("waiting");
    out.push_back(std::move(mark));
  }
  return out;
}

}  // namespace lumra::meeting
