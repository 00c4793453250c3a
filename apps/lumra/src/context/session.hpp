#pragma once

// Meeting context as a session's configuration and controls carry it: the entries and
// packs, the automatic packs and the jargon terms with their meanings.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumra/engine/core/config.hpp"
#include "lumra/translate/terms/pack.hpp"
#include "settings/record.hpp"

namespace lumra::context {

// Source, rendering, whether it is a name, and what matching reads besides the source.
std::vector<engine::core::Entry> session_entries(std::span<const translate::terms::Entry> entries);
std::vector<engine::core::Pack> session_packs(std::span<const translate::terms::Pack> packs);

// Puts the automatic packs for the configuration's speech language in it (see
// `auto_packs`); `chosen` are the session's own pack ids.
void add_auto_packs(engine::core::EngineConfig& config, bool on,
                    std::span<const std::string> chosen, bool viewing,
                    const std::optional<std::filesystem::path>& folder);
// The automatic packs a running session watches after the settings changed.
std::vector<engine::core::Pack> session_auto_packs(
    const settings::Settings& s, const std::optional<std::filesystem::path>& folder);

// Puts the jargon terms in the configuration: those explained always and for its packs,
// each with its English meaning and the forms the packs say and show it in. The packs
// are read again by their ids, the configuration's copies carrying too little.
void add_term_meanings(engine::core::EngineConfig& config,
                       const std::optional<std::filesystem::path>& folder);

}  // namespace lumra::context
