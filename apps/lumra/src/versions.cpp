#include "versions.hpp"

#include <ggml-backend.h>
#include <llama.h>
#include <onnxruntime_c_api.h>

#include <mutex>

namespace lumra::app {

std::string onnxruntime_version() {
  const OrtApiBase* base = OrtGetApiBase();
  return base ? base->GetVersionString() : "unknown";
}

std::string llama_version() { return LUMRA_LLAMA_VERSION; }

std::string llama_system_info() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Quiet: the log callback would print every loaded backend.
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    ggml_backend_load_all_from_path(LUMRA_LLAMA_BIN);
    llama_backend_init();
  });
  const char* info = llama_print_system_info();
  return info ? info : "";
}

}  // namespace lumra::app
