#pragma once

// Sound keys and gestalt matching of names; the speaker module sits below the
// translation layers and keeps its own matching.

#include <cstddef>
#include <string>
#include <string_view>

#include "lumra/base/sound_key.hpp"

namespace lumra::speakers::detail {

using base::sound_key;

// Characters two texts share by the Ratcliff-Obershelp rule.
std::size_t matched(std::u32string_view a, std::u32string_view b);

}  // namespace lumra::speakers::detail
