#include "lumra/translate/checks/nuance.hpp"

#include "checks/lists.hpp"
#include "checks/util.hpp"

namespace lumra::translate::checks::nuance {
namespace {

std::vector<Entry> load() {
  std::vector<Entry> out;
  const nlohmann::json& d = data_file("checks-nuance.json");
  auto it = d.find("en_ko");
  if (it == d.end() || !it->is_array()) return out;
  for (const auto& e : *it) {
    Entry entry;
    if (auto p = e.find("phrases"); p != e.end() && p->is_array())
      for (const auto& s : *p)
        if (s.is_string()) entry.phrases.push_back(s.get<std::string>());
    if (auto n = e.find("note"); n != e.end() && n->is_string()) entry.note = n->get<std::string>();
    out.push_back(std::move(entry));
  }
  return out;
}

bool boundary(char32_t c) { return c != U'\'' && !is_alnum(c); }

}  // namespace

std::span<const Entry> en_ko_entries() {
  static const std::vector<Entry> entries = load();
  return entries;
}

std::optional<Nuance> find(std::span<const Entry> entries, std::string_view line) {
  std::string shown = straight_quote(line);
  std::string lowered = shown;
  for (char& ch : lowered)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  std::string_view hay = lowered;
  for (const auto& entry : entries) {
    for (const auto& phrase : entry.phrases) {
      if (phrase.empty()) continue;
      for (std::size_t at = hay.find(phrase); at != std::string_view::npos;
           at = hay.find(phrase, at + 1)) {
        std::string_view before = hay.substr(0, at);
        std::string_view after = hay.substr(at + phrase.size());
        if (!before.empty() && !boundary(last_char(before))) continue;
        if (!after.empty() && !boundary(first_char(after))) continue;
        return Nuance{shown.substr(at, phrase.size()), entry.note};
      }
    }
  }
  return std::nullopt;
}

}  // namespace lumra::translate::checks::nuance
