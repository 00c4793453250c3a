#pragma once

// The Whisper recogniser: an encoder-decoder model folder run in ONNX Runtime, with a
// log-mel preprocessor of its own, short encoder windows and the decoder's output
// projection rewritten at load where that helps.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/asr/recognizer.hpp"
#include "lumra/asr/whisper_decode.hpp"
#include "lumra/asr/whisper_text.hpp"
#include "lumra/runtime/runtime.hpp"

namespace lumra::asr {

namespace whisper {

// Whether encoders that this thread loads on the CPU are rewritten for short windows.
bool short_windows();
void set_short_windows(bool on);

// The encoder and decoder file names, in that order.
using FilePair = std::pair<std::string, std::string>;

}  // namespace whisper

// Runs the work with short windows switched on for this thread, and puts the previous
// setting back when it returns or unwinds.
template <class Work>
decltype(auto) with_short_windows(Work&& work) {
  struct Restore {
    bool previous = whisper::short_windows();
    ~Restore() { whisper::set_short_windows(previous); }
  } restore;
  whisper::set_short_windows(true);
  return std::forward<Work>(work)();
}

class Whisper final : public Recognizer {
 public:
  // How often each model ran, for diagnostics and the benchmark.
  struct Runs {
    std::size_t preprocessor = 0;
    std::size_t encoder = 0;
    std::size_t decoder_steps = 0;
    bool operator==(const Runs&) const = default;
  };

  // Loads the folder for the language, the encoder and decoder on their accelerators.
  // No weight rewrite of the 8-bit files is asked for.
  [[nodiscard]] static std::expected<std::unique_ptr<Whisper>, Error> load_unsaturated(
      const std::filesystem::path& folder, std::string_view language,
      const runtime::Accelerator& encoder_on, const runtime::Accelerator& decoder_on);

  // The 8-bit pair on the CPU when both files exist, else the half-precision pair.
  static whisper::FilePair files(const std::filesystem::path& folder,
                                 const runtime::Accelerator& accelerator);
  static Speed speed(const std::filesystem::path& folder, const runtime::Accelerator& accelerator);
  // Device memory of a load with both parts on a GPU, and of one whose decoder stays on
  // the CPU.
  static std::uint64_t gpu_memory_needed(const std::filesystem::path& folder);
  static std::uint64_t gpu_memory_needed_split(const std::filesystem::path& folder);

  ~Whisper() override;

  std::string debug_text() const override;
  [[nodiscard]] std::expected<Transcript, Error> recognize(std::span<const float> samples) override;
  [[nodiscard]] std::expected<void, Error> check() override;
  [[nodiscard]] std::expected<std::optional<LanguageGuess>, Error> identify(
      std::span<const float> samples) override;
  [[nodiscard]] std::expected<std::optional<LanguageGuess>, Error> identify_among(
      std::span<const float> samples, std::span<const std::string> candidates) override;
  [[nodiscard]] std::expected<void, Error> set_language(std::string_view tag) override;
  Speed speed() const override;
  bool rough_timing() const override { return true; }
  void set_hints(std::span<const std::string> hints) override;
  void set_context(std::string_view language, std::string_view text) override;
  void forget() override;
  bool streams() const override { return false; }
  bool repeats() const override { return true; }
  [[nodiscard]] std::expected<Transcript, Error> recognize_at(std::uint64_t position,
                                                              std::span<const float> samples,
                                                              bool partial) override;

  // One window of at most 30 s, decoded and judged, without the silence test.
  [[nodiscard]] std::expected<whisper::Decoded, Error> transcribe(std::span<const float> samples);

  // Read-only views, for diagnostics and tests.
  const std::array<std::int64_t, 3>& prompt() const;
  const whisper::Prompts& prompts() const;
  const whisper::Rules& rules() const;
  const std::vector<std::string>& pieces() const;
  // Width of the positional table when the encoder hears short windows.
  std::optional<std::size_t> window_width() const;
  bool has_encoding() const;
  const runtime::Accelerator& accelerator() const;
  Runs runs() const;

  // Everything the recogniser holds, private to its sources.
  struct State;

 private:
  explicit Whisper(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lumra::asr
