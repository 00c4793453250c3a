#pragma once

// The voices that can read a language, for the settings and the setup pages, and the
// cast: the voices of the reading-aloud language in a fixed order, and which of them
// each numbered speaker currently gets.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/speech/neural.hpp"
#include "lumra/speech/speech.hpp"
#include "lumra/speech/system_voice.hpp"

namespace lumra::speech {

// Where voices come from: the neural voices and the system's.
struct VoiceSources {
  std::shared_ptr<NeuralVoices> neural = neural_voices();
  std::shared_ptr<SystemVoices> system = system_voices();
};

// The id prefix of a system voice; the rest is its name.
inline constexpr std::string_view kSystemPrefix = "system:";

struct Voice {
  std::string id;  // a stock voice's catalogue id, or "system:" + the system voice's name
  std::string name;
  bool system = false;
  std::optional<Gender> gender;
  bool operator==(const Voice&) const = default;
};

// {"id", "name", "gender": "female", "male" or null, "system"}
base::Json to_json(const Voice& voice);

// The stock voices of the tag's language (only with a folder) followed by the system
// voices, each in its own order.
std::vector<Voice> voice_list(std::string_view tag,
                              const std::optional<std::filesystem::path>& folder,
                              const VoiceSources& sources = {});

// Shared by the reading thread and the engine host.
class Cast {
 public:
  // None for fewer than two voices. The lead is the voice of id `chosen`, else the first;
  // after it come stock voices before system voices, and within each those whose gender
  // differs from the lead's (or is unknown) first.
  static std::shared_ptr<Cast> make(std::string_view tag, std::vector<Voice> voices,
                                    const std::optional<std::string>& chosen);

  // Speaker 1 starts on the lead voice, speaker 2 on the next, round the list; a
  // speaker moved on with `next` keeps its voice.
  std::size_t index(std::uint32_t speaker) const;
  const Voice& voice(std::uint32_t speaker) const;
  const Voice& next(std::uint32_t speaker);
  // A text in the tag's language is read with this cast.
  bool reads(std::string_view tag) const;

  const std::vector<Voice>& voices() const { return voices_; }

 private:
  Cast(std::string language, std::vector<Voice> voices)
      : language_(std::move(language)), voices_(std::move(voices)) {}
  std::size_t index_locked(std::uint32_t speaker) const;

  const std::string language_;
  const std::vector<Voice> voices_;
  mutable std::mutex mu_;
  std::map<std::uint32_t, std::size_t> assigned_;
};

}  // namespace lumra::speech
