#pragma once

// What the renderer, the voice list and the service need of the neural voices: the
// stock ONNX voices and the Korean codec-model voice, found in the voice model folder
// and loaded only when a text asks for them. Where neither is installed, the system
// voices read everything.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/speech/speech.hpp"

namespace lumra::speech {

using SpeechSink = std::function<void(Speech)>;

// How fast one paced call of the Korean voice worked.
struct Pace {
  std::uint64_t frames = 0;
  double seconds_per_frame = 0;
  double seconds_per_piece = 0;
};

// The Korean voice, loaded and measured; used by one thread at a time.
class KoreanVoice {
 public:
  virtual ~KoreanVoice() = default;
  // Speaks at 24 000 Hz, handing each piece to `sink` on the calling thread, in order.
  [[nodiscard]] virtual std::expected<Pace, Error> speak_paced(std::string_view text,
                                                               const SpeechSink& sink) = 0;
  // Seconds of work per 80 ms frame, as measured at load.
  virtual double pace() const = 0;
  // Where it runs, as shown to people ("CPU").
  virtual std::string accelerator() const = 0;
};

// One loaded stock voice of one language; used by one thread at a time.
class StockVoice {
 public:
  virtual ~StockVoice() = default;
  // Makes another voice of the language current; none: the language's basic voice.
  [[nodiscard]] virtual std::expected<void, Error> use_voice(
      const std::optional<std::string>& wanted) = 0;
  [[nodiscard]] virtual std::expected<Speech, Error> synthesize(std::string_view text,
                                                                double speed) = 0;
};

class NeuralVoices {
 public:
  using Path = std::filesystem::path;
  virtual ~NeuralVoices() = default;

  // The stock-voice language code of a tag ("en", "es", "ja", "zh"), if it has one.
  virtual std::optional<std::string> stock_language(std::string_view tag) const;
  // The tag's stock voice (Korean: the Korean voice) is fully installed in the folder.
  virtual bool installed(const Path& folder, std::string_view tag) const;
  // The voice ids that can be chosen for the tag, in their fixed order.
  virtual std::vector<std::string> installed_voices(const Path& folder, std::string_view tag) const;
  virtual std::string display_name(std::string_view id) const;
  [[nodiscard]] virtual std::expected<std::unique_ptr<StockVoice>, Error> load_stock(
      const Path& folder, std::string_view code, bool prefer_full,
      const std::optional<std::string>& wanted);

  // The Korean voice's files are in the folder, and it can run with them here.
  virtual bool korean_installed(const Path& folder) const;
  virtual bool korean_runs_in(const Path& folder) const;
  // Loads and measures the stock Korean voice; blocks for the whole of it.
  [[nodiscard]] virtual std::expected<std::unique_ptr<KoreanVoice>, Error> load_korean(
      const Path& folder);
};

// The process's neural voices.
std::shared_ptr<NeuralVoices> neural_voices();

}  // namespace lumra::speech
