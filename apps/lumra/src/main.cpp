#include <cstdio>
#include <string>

#include "app/run.hpp"
#include "commands/layer.hpp"
#include "lumra/base/version.hpp"
#include "versions.hpp"

int main(int argc, char** argv) {
  // Before anything else: the allocator is set up before any thread exists.
  lumra::app::enter();
  std::string first = argc > 1 ? argv[1] : "";
  if (first == "--version" || first == "-V") {
    std::printf("Lumra %.*s\n", static_cast<int>(lumra::base::kVersion.size()),
                lumra::base::kVersion.data());
    std::printf("ONNX Runtime %s\n", lumra::app::onnxruntime_version().c_str());
    std::printf("llama.cpp %s (%s)\n", lumra::app::llama_version().c_str(),
                lumra::app::llama_system_info().c_str());
    return 0;
  }
  lumra::app::RunOptions options;
  options.commands = lumra::commands::handler;
  for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
  lumra::app::run(std::move(options));
}
