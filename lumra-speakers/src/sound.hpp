#pragma once

// Sound keys and gestalt matching of names, as the glossary and translation layers
// define them; the speaker module sits below those layers and keeps its own.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumra::speakers::detail {

// At most four Soundex digits, no leading letter.
std::string sound_key(std::string_view word);
// Characters two texts share by the Ratcliff-Obershelp rule.
std::size_t matched(std::u32string_view a, std::u32string_view b);

}  // namespace lumra::speakers::detail
