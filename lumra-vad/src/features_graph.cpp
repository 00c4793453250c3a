#include "features_graph.hpp"

#include "lumra_vad_embedded.hpp"

namespace lumra::vad::detail {

std::string_view features_graph() { return embedded_file("whisper_features.onnx"); }

}  // namespace lumra::vad::detail
