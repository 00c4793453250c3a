#pragma once

// Candidate glossary entries drawn from text around a meeting: notable numbers,
// codes and capitalised names and phrases.

#include <optional>
#include <string_view>
#include <vector>

#include "lumra/translate/terms/pack.hpp"

namespace lumra::translate::terms {

// At most this many entries, and this many of them matched by sound.
inline constexpr std::size_t kMaxExtracted = 300;
inline constexpr std::size_t kMaxExtractedBySound = 50;

std::vector<Entry> extract(std::string_view text);
// One run of text without white space.
std::optional<Entry> number_hint(std::string_view token);

}  // namespace lumra::translate::terms
