#include <cstdio>
#include <string>

#include "lumra/base/version.hpp"
#include "versions.hpp"

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "--version" || std::string(argv[1]) == "-V")) {
    std::printf("Lumra %.*s\n", static_cast<int>(lumra::base::kVersion.size()),
                lumra::base::kVersion.data());
    return 0;
  }
  std::printf("Lumra %.*s\n", static_cast<int>(lumra::base::kVersion.size()),
              lumra::base::kVersion.data());
  std::printf("ONNX Runtime %s\n", lumra::app::onnxruntime_version().c_str());
  std::printf("llama.cpp %s (%s)\n", lumra::app::llama_version().c_str(),
              lumra::app::llama_system_info().c_str());
  return 0;
}
