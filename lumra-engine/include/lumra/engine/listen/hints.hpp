#pragma once

// The words the recognisers should expect: the user's glossary first, then the meeting
// material, then names read from the screen; short and free of duplicates.

#include <optional>
#include <string>
#include <vector>

#include "lumra/engine/core/config.hpp"
#include "lumra/engine/core/messages.hpp"

namespace lumra::engine::listen::hints {

inline constexpr std::size_t kMost = 40;

core::RecognitionHints from(const core::EngineConfig& config);
void set_glossary(const core::RecognitionHints& hints, std::string text);
void set_material(const core::RecognitionHints& hints, std::vector<core::Entry> entries);
void set_screen(const core::RecognitionHints& hints, std::vector<core::Entry> entries);
// The current list when a source changed since the last take.
std::optional<std::vector<std::string>> take(const core::RecognitionHints& hints);

}  // namespace lumra::engine::listen::hints
