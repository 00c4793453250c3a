#pragma once

// Whether a settings change needs the running session restarted, or can be taken live.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/queries.hpp"

namespace lumra::settings {

using Changed = std::span<const std::string>;

// The keys whose change never needs a restart by itself.
std::span<const std::string_view> live_keys();
bool is_live_key(std::string_view key);

// The pack to hand to the running session instead of restarting: a heard language that
// flipped a two-way video's pair.
std::optional<PairPack> live_pack(const Settings& old_s, const Settings& new_s, Changed changed);
bool restart_needed(const Settings& old_s, const Settings& new_s, Changed changed);
// The other side's language that a profile change taken live leaves unheard.
std::optional<std::string> unheard_after_switch(const Settings& old_s, const Settings& new_s,
                                                Changed changed, bool restart);
std::optional<Path> reverse_recognizer(const Settings& s);
bool live_notes_slow(const Settings& s);

}  // namespace lumra::settings
