#include "versions.hpp"

#include <ggml-backend.h>
#include <llama.h>
#include <onnxruntime_c_api.h>

#include "lumra/base/library.hpp"

namespace lumra::app {
namespace {

// llama.cpp's library is opened, not linked, so the start does not resolve it; the report
// asks it only when the version is printed.
// clang-format off
#define LUMRA_LLAMA_FUNCTIONS(X)     \
  X(llama_log_set)                   \
  X(ggml_backend_load_all_from_path) \
  X(llama_backend_init)              \
  X(llama_print_system_info)
// clang-format on
LUMRA_LIBRARY_TABLE(Llama, LUMRA_LLAMA_FUNCTIONS)

}  // namespace

std::string onnxruntime_version() {
  const OrtApiBase* base = OrtGetApiBase();
  return base ? base->GetVersionString() : "unknown";
}

std::string llama_version() { return LUMRA_LLAMA_VERSION; }

std::string llama_system_info() {
  static const std::expected<Llama, base::Error> llama = []() -> std::expected<Llama, base::Error> {
    auto lib = base::Library::open(LUMRA_LLAMA_BIN "/libllama.so.0");
    if (!lib) return std::unexpected(std::move(lib).error());
    auto made = Llama::from({&*lib});
    if (!made) return made;
    // Quiet: the log callback would print every loaded backend.
    made->llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    made->ggml_backend_load_all_from_path(LUMRA_LLAMA_BIN);
    made->llama_backend_init();
    return made;
  }();
  if (!llama) return llama.error().message();
  const char* info = llama->llama_print_system_info();
  return info ? info : "";
}

}  // namespace lumra::app
