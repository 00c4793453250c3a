#pragma once

#include <string_view>

namespace lumra::separate::detail {

// "voices.onnx" as written at build time and carried inside the program.
std::string_view builtin_model();

}  // namespace lumra::separate::detail
