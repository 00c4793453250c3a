#pragma once

// The user's own voice: enrolment turns a recording into a speaker vector with the
// own-voice model's speaker encoder, kept as a voice print ("LRVP", version 1), which
// the Korean voice's code then speaks with.
//
//   auto print = own_voice::enroll(folder, samples, 16000);
//   store(print->to_bytes());  ...  auto back = VoicePrint::from_bytes(stored);
//   auto voice = OwnVoice::load_on(folder, *back, true, runtime::Cpu{});
//   voice->measure(); voice->speak(text, play);

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lumra/runtime/runtime.hpp"
#include "lumra/speech/korean.hpp"
#include "lumra/speech/neural.hpp"
#include "lumra/speech/speech.hpp"

namespace lumra::speech::own_voice {

// The model whose speaker encoder makes the prints, as a print names it.
inline constexpr std::string_view kModel = "qwen3-tts-12hz-0.6b-base";

// Exactly 1024 finite values.
class VoicePrint {
 public:
  // 4 128 bytes for a 1024-value print.
  std::vector<std::uint8_t> to_bytes() const;
  [[nodiscard]] static std::expected<VoicePrint, Error> from_bytes(
      std::span<const std::uint8_t> bytes);
  const std::vector<float>& values() const { return values_; }

 private:
  friend std::expected<VoicePrint, Error> enroll(const std::filesystem::path&,
                                                 std::span<const float>, std::uint32_t);
  explicit VoicePrint(std::vector<float> values) : values_(std::move(values)) {}
  std::vector<float> values_;
};

// The Korean voice's files and "speaker_encoder.onnx" are regular files in the folder.
bool installed(const std::filesystem::path& folder);

// At least 5 s of speech (at most the first 60 s are heard) at `rate` Hz.
[[nodiscard]] std::expected<VoicePrint, Error> enroll(const std::filesystem::path& folder,
                                                      std::span<const float> samples,
                                                      std::uint32_t rate);

// The Korean voice on a voice print; one thread at a time.
class OwnVoice {
 public:
  // Korean or English; not measured (pace 0).
  [[nodiscard]] static std::expected<OwnVoice, Error> load_on(
      const std::filesystem::path& folder, const VoicePrint& print, bool korean,
      const runtime::Accelerator& accelerator);

  // Hands each piece of audio to `on_speech` as it is made.
  [[nodiscard]] std::expected<void, Error> speak(std::string_view text,
                                                 const SpeechSink& on_speech);
  // Renders the warm-up text twice and keeps the second render's pace.
  [[nodiscard]] std::expected<void, Error> measure();
  double pace() const { return voice_->pace(); }
  bool korean() const { return korean_; }

 private:
  OwnVoice(std::unique_ptr<korean::Voice> voice, bool korean)
      : voice_(std::move(voice)), korean_(korean) {}
  std::unique_ptr<korean::Voice> voice_;
  bool korean_;
};

}  // namespace lumra::speech::own_voice
