#include "features_graph.hpp"

#include <cstddef>

// The graph is written at build time; its path comes from the build.
__asm__(
    ".section .rodata\n.balign 16\nlumra_vad_features_begin:\n.incbin \"" LUMRA_VAD_FEATURES_FILE
    "\"\nlumra_vad_features_end:\n.previous\n");
extern "C" const char lumra_vad_features_begin[];
extern "C" const char lumra_vad_features_end[];

namespace lumra::vad::detail {

std::string_view features_graph() {
  return std::string_view(
      lumra_vad_features_begin,
      static_cast<std::size_t>(lumra_vad_features_end - lumra_vad_features_begin));
}

}  // namespace lumra::vad::detail
