#pragma once

// The configurations that sessions and the assist features start with, built from one
// copy of the settings and the file system. Failures are short texts or kebab-case codes.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lumra/engine/core/config.hpp"
#include "lumra/speech/voices.hpp"
#include "lumra/speech/whisper.hpp"
#include "lumra/translate/translator/tone.hpp"
#include "settings/queries.hpp"

namespace lumra::settings {

using engine::core::EngineConfig;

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

// The live session's configuration, or the first missing model or unreadable recording.
[[nodiscard]] std::expected<EngineConfig, Error> engine_config(const Settings& s);
// 16 kHz mono 16-bit WAV samples as floats.
[[nodiscard]] std::expected<std::vector<float>, Error> read_wav(const Path& path);

// Reading aloud: none when it is off; "dub-unsupported" or "whisper-same-device".
[[nodiscard]] std::expected<std::optional<WhisperConfig>, Error> whisper_config(
    const Settings& s, const Path& models_dir);
WhisperConfig talk_voices(const Settings& s, const Path& models_dir);

[[nodiscard]] std::expected<EngineConfig, Error> my_speech_config(const Settings& s);
struct SpeakToType {
  EngineConfig config;
  translate::translator::Tone tone;
};
[[nodiscard]] std::expected<SpeakToType, Error> speak_to_type_config(const Settings& s);
// Translation only; "models-missing".
[[nodiscard]] std::expected<EngineConfig, Error> selection_config(const Settings& s);
std::string my_speech_missing_code(const Settings& s);
// Where my speech is read aloud (none: the default output), or "same-device".
[[nodiscard]] std::expected<std::optional<std::string>, Error> my_speech_speak_device(
    const Settings& s);

// The caption language no local voice of `sources` reads, when reading aloud would be wanted.
std::optional<std::string> whisper_voice_missing(const Settings& s, const Path& models_dir,
                                                 const speech::VoiceSources& sources = {});

}  // namespace lumra::settings
