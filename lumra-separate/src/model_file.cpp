#include "model_file.hpp"

#include <cstddef>

// The model is written at build time; its path comes from the build.
__asm__(
    ".section .rodata\n.balign 16\nlumra_separate_model_begin:\n.incbin "
    "\"" LUMRA_SEPARATE_MODEL_FILE "\"\nlumra_separate_model_end:\n.previous\n");
extern "C" const char lumra_separate_model_begin[];
extern "C" const char lumra_separate_model_end[];

namespace lumra::separate::detail {

std::string_view builtin_model() {
  return std::string_view(
      lumra_separate_model_begin,
      static_cast<std::size_t>(lumra_separate_model_end - lumra_separate_model_begin));
}

}  // namespace lumra::separate::detail
