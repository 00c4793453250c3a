#pragma once

// The last look at a heard line's text: a second recogniser's reading when the first
// left the expected script or gave too few words, and two overlapping voices read apart.

#include <span>
#include <string>
#include <string_view>

#include "lumra/engine/core/loading.hpp"

namespace lumra::engine::listen {

// `voices` allows reading overlapping voices separately.
std::string second_reading(core::Recognizers& recognizers, std::span<const float> audio,
                           const std::string& text, std::string_view language, bool voices);

}  // namespace lumra::engine::listen
