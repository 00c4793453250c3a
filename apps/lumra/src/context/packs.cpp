#include "context/packs.hpp"

#include <algorithm>

#include "context/glossary.hpp"
#include "settings/queries.hpp"

namespace lumra::context {

void SessionPacks::add(std::string_view id) {
  auto held = ids_.lock();
  if (!held) return;
  auto& ids = **held;
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.emplace_back(id);
}

void SessionPacks::clear() {
  if (auto held = ids_.lock()) (*held)->clear();
}

bool SessionPacks::contains(std::string_view id) {
  auto held = ids_.lock();
  return held && std::find((*held)->begin(), (*held)->end(), id) != (*held)->end();
}

std::vector<translate::terms::Pack> auto_packs(bool on,
                                               const std::optional<std::filesystem::path>& folder,
                                               std::span<const std::string> chosen, bool viewing,
                                               std::string_view language) {
  std::vector<translate::terms::Pack> out;
  if (!on) return out;
  for (glossary::Listed& l : glossary::all(folder)) {
    if (!l.pack) continue;
    const auto& p = *l.pack;
    if (p.speech != language || std::find(chosen.begin(), chosen.end(), p.id) != chosen.end())
      continue;
    const bool fits = viewing ? (glossary::field_pack(p) || p.id == "sports") &&
                                    p.kind == translate::terms::PackKind::Terms &&
                                    glossary::is_built_in(p.id)
                              : glossary::field_pack(p);
    if (fits) out.push_back(std::move(*l.pack));
  }
  return out;
}

std::vector<translate::terms::Pack> auto_packs_now(
    const settings::Settings& s, const std::optional<std::filesystem::path>& folder) {
  return auto_packs(s.auto_term_packs, folder, s.term_packs, settings::viewing(s),
                    settings::pair(s).source);
}

}  // namespace lumra::context
