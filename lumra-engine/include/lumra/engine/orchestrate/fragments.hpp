#pragma once

// Whether a heard line stopped mid-sentence, and joining it with the line that goes on
// with it. Languages are codes such as "en" or "zh-Hant"; only the primary subtag counts.

#include <cstddef>
#include <string_view>

#include "lumra/engine/core/messages.hpp"

namespace lumra::engine::orchestrate::fragments {

std::size_t words(std::string_view text, std::string_view language);
// A Korean text of two or more words whose last syllable ends a clause that goes on.
bool korean_goes_on(std::string_view text);
bool is_fragment(std::string_view text, std::string_view language);
bool joins(const core::HeardLine& earlier, const core::HeardLine& later,
           std::string_view language);
// The earlier line's id and routing, the later line's timing.
core::HeardLine join(core::HeardLine earlier, core::HeardLine later, std::string_view language);

}  // namespace lumra::engine::orchestrate::fragments
