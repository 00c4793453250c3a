#pragma once

// The Mandarin converter's rules that need no files.

#include <optional>
#include <string>
#include <string_view>

#include "lumra/speech/g2p/mandarin.hpp"

namespace lumra::speech::g2p::mandarin {

// A written syllable ("zhōng", "nǚ", "lv" with v for ü): its letters and tone; nothing
// for capitals, digits or any other sign.
std::optional<Syllable> syllable(std::string_view written);

// The syllable in IPA with its tone arrow after the vowel: zhōng gives ꭧʊ→ŋ; empty for
// what is no Mandarin syllable.
std::string ipa(const Syllable& s);

// Full-width letters, digits, "．" and "％" as ASCII, the ideographic space as a space.
std::u32string normalize(std::u32string_view text);

// Numbers in digits as Chinese numerals: "2024年" gives 二零二四年, "50%" 百分之五十.
std::u32string numbers(std::u32string_view text);

}  // namespace lumra::speech::g2p::mandarin
