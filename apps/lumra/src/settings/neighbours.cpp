#include "settings/neighbours.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/json.hpp"
#include "lumra/platform/folders.hpp"
#include "settings/neighbours_seam.hpp"

namespace fs = std::filesystem;

namespace lumra::settings {
namespace {

std::atomic<const Neighbours*> g_replacement{nullptr};

// Far beyond any real policy file.
constexpr std::size_t kLargestPolicy = 1u << 20;

Policy read_policy() {
  Policy p;
  auto bytes = base::read_file(platform::policy_file(), kLargestPolicy);
  if (!bytes) return p;
  auto j = base::parse_json(*bytes);
  if (!j || !j->is_object()) return p;
  auto flag = [&](const char* name) {
    auto it = j->find(name);
    return it != j->end() && it->is_boolean() && it->get<bool>();
  };
  p.offline = flag("offline");
  p.disable_cloud = flag("disable_cloud");
  return p;
}

}  // namespace

speech::WhisperConfig speech_config(const WhisperConfig& c) {
  speech::WhisperConfig out;
  out.language = c.language;
  out.device = c.output_device;
  out.voice_model_dir = c.voice_model_dir;
  out.voices = c.voices;
  out.rate = c.rate;
  out.prefer_full = c.high_quality;
  out.per_speaker = c.per_speaker;
  return out;
}

std::optional<fs::path> locate(const Component& c, const fs::path& models_dir) {
  fs::path dir = models_dir / c.dir;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  for (const auto& f : c.files)
    if (!fs::is_regular_file(dir / f, ec)) return std::nullopt;
  return dir;
}

Neighbours standard_neighbours() {
  Neighbours n;
  n.catalogue = {
      {"smart-turn", "endpoint", "smart-turn-v3", {"smart-turn-v3.onnx"}, false},
      {"nemotron-korean", "recognizer-nemotron", "nemotron-korean", {"model.nemo"}, false},
      // The stock voices' folder as setup installs it: either model with its symbol table.
      {"kokoro-82m", "voice-model", "kokoro-82m-v1.0", {"model.onnx", "tokenizer.json"}, false},
      {"kokoro-82m-int8",
       "voice-model",
       "kokoro-82m-v1.0",
       {"model_quantized.onnx", "tokenizer.json"},
       false},
  };
  // The recogniser server runs on the CPU only here; it lies beside the model.
  n.nemotron_runs_on = [](const fs::path& folder, const engine::core::Accelerator& a) {
    std::error_code ec;
    return engine::core::is_cpu(a) && fs::is_regular_file(folder / "model.nemo", ec) &&
           ::access((folder / "nemo-speech").c_str(), X_OK) == 0;
  };
  n.default_output = [] { return speech::default_output(); };
  n.reads_locally = [](const WhisperConfig& c) { return speech::reads_locally(speech_config(c)); };
  n.policy = [] {
    static const Policy p = read_policy();
    return p;
  };
  return n;
}

const Neighbours& neighbours() {
  static const Neighbours standard = standard_neighbours();
  const Neighbours* r = g_replacement.load();
  return r ? *r : standard;
}

void set_neighbours(const Neighbours* replacement) { g_replacement.store(replacement); }

const Component* catalogue_get(std::string_view id) {
  for (const auto& c : neighbours().catalogue)
    if (c.id == id) return &c;
  return nullptr;
}

const Component* catalogue_role(std::string_view role) {
  for (const auto& c : neighbours().catalogue)
    if (c.role == role && !c.phone) return &c;
  return nullptr;
}

}  // namespace lumra::settings
