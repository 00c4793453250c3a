#include "context/session.hpp"

#include <map>

#include "context/glossary.hpp"
#include "context/jargon.hpp"
#include "context/packs.hpp"

namespace lumra::context {

std::vector<engine::core::Entry> session_entries(std::span<const translate::terms::Entry> entries) {
  std::vector<engine::core::Entry> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    out.push_back(
        {e.source, e.target, false, e.name.has_value(), e.variants, e.misheard, e.everyday});
  }
  return out;
}

std::vector<engine::core::Pack> session_packs(std::span<const translate::terms::Pack> packs) {
  std::vector<engine::core::Pack> out;
  out.reserve(packs.size());
  for (const auto& p : packs) out.push_back({p.id, session_entries(p.entries)});
  return out;
}

void add_auto_packs(engine::core::EngineConfig& config, bool on,
                    std::span<const std::string> chosen, bool viewing,
                    const std::optional<std::filesystem::path>& folder) {
  config.auto_packs = session_packs(auto_packs(on, folder, chosen, viewing, config.pack.source));
}

std::vector<engine::core::Pack> session_auto_packs(
    const settings::Settings& s, const std::optional<std::filesystem::path>& folder) {
  return session_packs(auto_packs_now(s, folder));
}

void add_term_meanings(engine::core::EngineConfig& config,
                       const std::optional<std::filesystem::path>& folder) {
  std::vector<std::string> ids;
  ids.reserve(config.packs.size());
  for (const auto& p : config.packs) ids.push_back(p.id);
  const auto chosen = glossary::packs_for(ids, folder).value_or(std::vector<jargon::Pack>{});
  std::map<std::string, std::string> meaning;
  for (auto& m : jargon::meanings("en")) meaning.emplace(std::move(m.term), std::move(m.meaning));
  config.terms.clear();
  for (auto& t : jargon::session_terms(chosen)) {
    const auto it = meaning.find(t.term);
    config.terms.push_back({t.term, it == meaning.end() ? std::string() : it->second,
                            std::move(t.said_forms), std::move(t.shown_forms)});
  }
}

}  // namespace lumra::context
