#include "settings/catalogue.hpp"

namespace fs = std::filesystem;

namespace lumra::settings {

std::span<const Component> catalogue() {
  static const std::vector<Component> kComponents = {
      {"endpoint-v3.1", "endpoint", "endpoint", {"smart-turn-v3.1-cpu.onnx"}, false},
      {"nemotron-korean", "recognizer-nemotron", "nemotron-korean", {"model.nemo"}, false},
      // The stock voices' folder as setup installs it: either model with its symbol table.
      {"kokoro-82m", "voice-model", "kokoro-82m-v1.0", {"model.onnx", "tokenizer.json"}, false},
      {"kokoro-82m-int8",
       "voice-model",
       "kokoro-82m-v1.0",
       {"model_quantized.onnx", "tokenizer.json"},
       false},
  };
  return kComponents;
}

std::optional<fs::path> locate(const Component& c, const fs::path& models_dir) {
  fs::path dir = models_dir / c.dir;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  for (const auto& f : c.files)
    if (!fs::is_regular_file(dir / f, ec)) return std::nullopt;
  return dir;
}

const Component* catalogue_get(std::string_view id, std::span<const Component> in) {
  for (const auto& c : in)
    if (c.id == id) return &c;
  return nullptr;
}

const Component* catalogue_role(std::string_view role, std::span<const Component> in) {
  for (const auto& c : in)
    if (c.role == role && !c.phone) return &c;
  return nullptr;
}

}  // namespace lumra::settings
