#include "lumra/engine/listen/hints.hpp"

#include <mutex>
#include <unordered_set>

#include "lumra/base/text.hpp"
#include "lumra/translate/terms/pack.hpp"

namespace lumra::engine::listen::hints {

namespace text = base::text;

namespace {

struct Spelling {
  std::string source;
  std::string target;
  bool exact_case = false;
  bool name = false;
};

bool has_letter(std::string_view s) {
  for (char32_t c : text::to_u32(s))
    if ((c < 0x80 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) ||
        (c >= 0xAA && text::is_alphabetic(c)))
      return true;
  return false;
}

std::vector<Spelling> of(const std::vector<core::Entry>& entries) {
  std::vector<Spelling> out;
  for (const auto& e : entries) out.push_back({e.source, e.target, e.exact_case, e.name});
  return out;
}

}  // namespace

core::RecognitionHints from(const core::EngineConfig& config) {
  auto hints = std::make_shared<core::HintRecord>();
  hints->sources = core::HintSources{config.glossary, config.material, {}};
  hints->changed = true;
  return hints;
}

void set_glossary(const core::RecognitionHints& hints, std::string value) {
  std::lock_guard lock(hints->mutex);
  hints->sources.glossary = std::move(value);
  hints->changed = true;
}

void set_material(const core::RecognitionHints& hints, std::vector<core::Entry> entries) {
  std::lock_guard lock(hints->mutex);
  hints->sources.material = std::move(entries);
  hints->changed = true;
}

void set_screen(const core::RecognitionHints& hints, std::vector<core::Entry> entries) {
  std::lock_guard lock(hints->mutex);
  hints->sources.screen = std::move(entries);
  hints->changed = true;
}

std::optional<std::vector<std::string>> take(const core::RecognitionHints& hints) {
  std::lock_guard lock(hints->mutex);
  if (!hints->changed) return std::nullopt;
  hints->changed = false;

  std::vector<Spelling> glossary;
  for (const auto& e : translate::terms::user_entries(hints->sources.glossary))
    glossary.push_back({e.source, e.target, false, e.name.has_value()});
  auto material = of(hints->sources.material);
  auto screen = of(hints->sources.screen);
  // Names before plain terms within each source; plain screen text is not used.
  const std::vector<std::pair<const std::vector<Spelling>*, bool>> groups = {
      {&glossary, true}, {&glossary, false}, {&material, true}, {&material, false},
      {&screen, true}};

  std::vector<std::string> list;
  std::unordered_set<std::string> seen;
  for (const auto& [entries, names] : groups)
    for (const auto& entry : *entries) {
      if (entry.name != names || entry.exact_case) continue;
      for (const auto* side : {&entry.source, &entry.target}) {
        auto t = std::string(base::text::trim(*side));
        if (!has_letter(t)) continue;
        if (seen.insert(text::lower(t)).second) list.push_back(std::move(t));
      }
    }
  if (list.size() > kMost) list.resize(kMost);
  return list;
}

}  // namespace lumra::engine::listen::hints
