#pragma once

#include <string>

namespace lumra::app {

// Versions of the two engines the program links, as they report themselves.
std::string onnxruntime_version();
// Which llama.cpp source the program was built with.
std::string llama_version();
// The CPU features ggml found.
std::string llama_system_info();

}  // namespace lumra::app
