#pragma once

#include <string_view>

namespace lumra::vad::detail {

// The log-mel feature graph "WhisperPreprocessor80" carried inside the program.
std::string_view features_graph();

}  // namespace lumra::vad::detail
