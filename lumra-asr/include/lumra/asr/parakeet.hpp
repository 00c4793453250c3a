#pragma once

// The Parakeet recogniser: a token-and-duration transducer run in ONNX Runtime, with a
// log-mel preprocessor of its own and a greedy decoding loop that may be bent toward
// hinted terms.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/asr/recognizer.hpp"
#include "lumra/asr/term_boost.hpp"
#include "lumra/runtime/runtime.hpp"

namespace lumra::asr {

namespace parakeet {

inline constexpr std::string_view kEncoder = "encoder-model.onnx";
inline constexpr std::string_view kDecoder = "decoder_joint-model.onnx";
inline constexpr std::string_view kEncoderInt8 = "encoder-model.int8.onnx";
inline constexpr std::string_view kDecoderInt8 = "decoder_joint-model.int8.onnx";
// Encoder features per frame, and the values of one decoder state.
inline constexpr std::size_t kEncoderWidth = 1024;
inline constexpr std::size_t kStateValues = 1280;
// Non-blank tokens that one encoder frame may emit while every duration is 0.
inline constexpr std::size_t kMaxTokensPerFrame = 10;
inline constexpr float kFrameSeconds = 0.08f;

struct Vocabulary {
  std::vector<std::string> pieces;  // by id; "▁" already a space
  TokenId blank = 0;
  bool operator==(const Vocabulary&) const = default;
};

// The text of "vocab.txt": "piece id" lines.
[[nodiscard]] std::expected<Vocabulary, Error> parse_vocab(std::string_view text);
[[nodiscard]] std::expected<Vocabulary, Error> read_vocab(const std::filesystem::path& folder);

// The first value of a lengths output; `what` names it in the error.
[[nodiscard]] std::expected<std::int64_t, Error> first(std::span<const std::int64_t> values,
                                                       std::string_view what);

struct Padded {
  std::vector<float> values;
  std::size_t frames = 0;
};
// Features [mels, frames] padded with zero frames to max(min_frames, frames) rounded up
// to a multiple of the bucket.
[[nodiscard]] std::expected<Padded, Error> pad_frames(std::vector<float> features, std::size_t mels,
                                                      std::size_t frames, std::size_t frame_bucket,
                                                      std::size_t min_frames);

// Both 8-bit files are regular files in the folder.
bool has_int8(const std::filesystem::path& folder);

}  // namespace parakeet

class Parakeet final : public Recognizer {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<Parakeet>, Error> load_files(
      const std::filesystem::path& folder, const runtime::Accelerator& accelerator,
      std::string_view encoder_file, std::string_view decoder_file);
  // The 8-bit pair when both files are there, else the full-precision pair.
  [[nodiscard]] static std::expected<std::unique_ptr<Parakeet>, Error> load_int8(
      const std::filesystem::path& folder, const runtime::Accelerator& accelerator);
  // About 1.2 times the model files' sizes; reads sizes only.
  static std::uint64_t gpu_memory_needed(const std::filesystem::path& folder);

  ~Parakeet() override;

  std::string debug_text() const override;
  [[nodiscard]] std::expected<Transcript, Error> recognize(std::span<const float> samples) override;
  [[nodiscard]] std::expected<void, Error> set_language(std::string_view tag) override;
  Speed speed() const override { return Speed::RealTime; }
  bool rough_timing() const override { return false; }
  void set_hints(std::span<const std::string> hints) override;
  void forget() override;
  bool streams() const override { return false; }
  bool repeats() const override { return true; }
  [[nodiscard]] std::expected<Transcript, Error> recognize_at(std::uint64_t position,
                                                              std::span<const float> samples,
                                                              bool partial) override;

  const std::vector<std::string>& vocab() const;
  TokenId blank() const;
  const TermBoost& boost() const;
  // Decoder runs of the latest recognition, for tests and the benchmark.
  std::size_t decoder_steps() const;

  struct State;

 private:
  explicit Parakeet(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lumra::asr
