#pragma once

// What the settings need of other subsystems: the model catalogue's components they look
// for, the recogniser server's presence, the default output device, local voices and the
// administrator's cloud switches. Each can be replaced.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/engine/core/family.hpp"
#include "lumra/speech/whisper.hpp"

namespace lumra::settings {

struct Component {
  std::string id;
  std::string role;  // "endpoint", "recognizer-nemotron", "voice-model", ...
  std::string dir;   // the folder's name under the models folder
  std::vector<std::string> files;
  bool phone = false;
};

// The installed folder under `models_dir` when every file of the component is there.
std::optional<std::filesystem::path> locate(const Component& c,
                                            const std::filesystem::path& models_dir);

// The reading-aloud configuration members the settings fill.
struct WhisperConfig {
  std::string language;
  std::optional<std::string> output_device;
  std::optional<std::filesystem::path> voice_model_dir;
  std::map<std::string, std::string> voices;
  double rate = 1.0;
  bool high_quality = false;
  bool per_speaker = false;
  bool operator==(const WhisperConfig&) const = default;
};

// The reading-aloud service's configuration, without a remote voice or a lowering hook.
speech::WhisperConfig speech_config(const WhisperConfig& c);

struct Policy {
  bool offline = false;
  bool disable_cloud = false;
};

struct Neighbours {
  std::vector<Component> catalogue;
  std::function<bool(const std::filesystem::path&, const engine::core::Accelerator&)>
      nemotron_runs_on;
  std::function<std::optional<std::string>()> default_output;
  std::function<bool(const WhisperConfig&)> reads_locally;
  std::function<Policy()> policy;
};

// The ones in force.
const Neighbours& neighbours();
Neighbours standard_neighbours();

const Component* catalogue_get(std::string_view id);
// The first component of the role that is not for phones.
const Component* catalogue_role(std::string_view role);

}  // namespace lumra::settings
