#include "model_file.hpp"

#include "lumra_separate_embedded.hpp"

namespace lumra::separate::detail {

std::string_view builtin_model() { return embedded_file("voices.onnx"); }

}  // namespace lumra::separate::detail
