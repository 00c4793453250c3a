#pragma once

// The Korean codec-model voice: a talker that predicts each 80 ms frame's first codec
// code over key/value caches, a code predictor for the other fifteen, and a decoder that
// turns groups of 25 frames into 24 000 Hz audio while the next frames are made. The own
// voice is the same model driven by a speaker vector.
//
//   auto voice = korean::Voice::load(folder);              // stock speaker, measured
//   voice->speak_paced(text, [](Speech s) { play(s); });  // pieces in order

#include <onnxruntime_cxx_api.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumra/runtime/runtime.hpp"
#include "lumra/speech/neural.hpp"
#include "lumra/speech/speech.hpp"

namespace lumra::speech::korean {

class Tokenizer;

inline constexpr std::uint32_t kRate = 24000;
inline constexpr std::size_t kFrameSamples = 1920;
inline constexpr std::size_t kPieceFrames = 25;
inline constexpr std::size_t kCodebooks = 16;
inline constexpr std::size_t kWidth = 1024;
// The talker's code that ends the speech.
inline constexpr std::int64_t kStop = 2150;

// The files the voice needs, in the order they are looked up ("code_predictor_cache.onnx"
// is not among them).
extern const std::array<std::string_view, 8> kFiles;

// A device here runs the voice without the cached predictor: never in this build, which
// has no CUDA support.
bool runs_here();
// runs_here(), or the folder holds "code_predictor_cache.onnx".
bool runs_in(const std::filesystem::path& folder);
// Every one of kFiles is a regular file in the folder.
bool installed(const std::filesystem::path& folder);

// A codec speaker id, or a speaker vector of 1024 values.
using Speaker = std::variant<std::int64_t, std::vector<float>>;

// The codes of 25 frames, frame after frame; `skip` leading frames were delivered
// before, the `take` after them are new.
struct Piece {
  std::vector<std::int64_t> codes;
  std::size_t skip = 0;
  std::size_t take = 0;
  // frames[b .. n) with new frames e .. n - 1, filled up with copies of the last.
  static Piece of(const std::vector<std::array<std::int64_t, kCodebooks>>& frames, std::size_t n,
                  std::size_t e);
  bool operator==(const Piece&) const = default;
};

struct Frames {
  std::size_t frames = 0;
  double seconds_per_frame = 0;
};
// Called after every frame (with a piece when one is due) and at the end.
using PieceCallback = std::function<std::expected<void, Error>(std::optional<Piece>)>;

// One loaded voice; one thread at a time.
class Voice final : public KoreanVoice {
 public:
  // The stock Korean voice on the CPU, measured.
  [[nodiscard]] static std::expected<std::unique_ptr<Voice>, Error> load(
      const std::filesystem::path& folder);
  // Any speaker, not measured (pace 0).
  [[nodiscard]] static std::expected<std::unique_ptr<Voice>, Error> load_speaker(
      const std::filesystem::path& folder, const runtime::Accelerator& accelerator, Speaker speaker,
      std::int64_t language, std::string_view warm_up);
  ~Voice() override;

  [[nodiscard]] std::expected<Pace, Error> speak_paced(std::string_view text,
                                                       const SpeechSink& sink) override;
  [[nodiscard]] std::expected<Speech, Error> synthesize(std::string_view text);
  // Renders the warm-up text twice and keeps the second render's pace.
  [[nodiscard]] std::expected<void, Error> measure();
  double pace() const override { return pace_; }
  std::string accelerator() const override { return runtime::display_text(accelerator_); }

  [[nodiscard]] std::expected<Frames, Error> make_frames(std::span<const std::int64_t> ids,
                                                         const PieceCallback& on_piece);
  std::vector<std::int64_t> encode(std::string_view text) const;
  // Number of talker cache tensors.
  std::size_t cache_count() const { return talker_in_.size() - 3; }

 private:
  struct Sessions;
  Voice() = default;
  [[nodiscard]] static std::expected<std::unique_ptr<Voice>, Error> load_parts(
      const std::filesystem::path& folder, const runtime::Accelerator& accelerator, Speaker speaker,
      std::int64_t language, std::string_view warm_up);
  [[nodiscard]] std::expected<Frames, Error> frames_of(std::span<const std::int64_t> ids,
                                                       const PieceCallback& on_piece);
  struct Step {
    std::vector<float> logits;
    std::vector<float> hidden;
  };
  [[nodiscard]] std::expected<Step, Error> talk(std::span<const float> rows, std::int64_t first,
                                                std::vector<Ort::Value>& cache);
  [[nodiscard]] std::expected<void, Error> predict(std::span<const float> hidden,
                                                   std::array<std::int64_t, kCodebooks>& frame);

  std::unique_ptr<Tokenizer> tokenizer_;
  std::unique_ptr<Sessions> sessions_;
  std::vector<std::string> talker_in_, talker_out_;
  std::vector<std::string> predictor_cache_;  // empty: the plain predictor
  std::vector<std::string> predictor_out_;
  Speaker speaker_ = std::int64_t{0};
  runtime::Accelerator accelerator_ = runtime::Cpu{};
  std::string_view warm_up_;
  std::uint64_t state_ = 0x4C554D5241;
  double pace_ = 0;
  std::int64_t language_ = 0;
};

}  // namespace lumra::speech::korean
