#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lumra/vad/cuts.hpp"
#include "lumra/vad/error.hpp"
#include "lumra/vad/normalize.hpp"
#include "lumra/vad/pauses.hpp"
#include "lumra/vad/silero.hpp"
#include "lumra/vad/turn.hpp"
#include "lumra/vad/units.hpp"

namespace lumra::vad {

struct Thresholds {
  float threshold = 0.5f;
  std::uint32_t min_silence_ms = 300;
  std::uint32_t speech_pad_ms = 100;
};

inline constexpr std::uint32_t kNormalCloseMs = 1000;
inline constexpr std::uint32_t kLongestUnitMs = 12000;
inline constexpr std::uint32_t kSoonerCloseMs = 700;
inline constexpr std::uint32_t kTurnGoesOnCloseMs = 1800;

// The result of one frame.
struct Outcome {
  std::optional<Boundary> boundary;
  std::optional<Unit> unit;
  float probability = 0;
  // Set on the one frame where the end-of-turn model failed and was switched off.
  std::optional<std::string> turn_error;
};

// Scores every frame for voice and cuts speech into units at pauses.
class Listener {
 public:
  [[nodiscard]] static std::expected<Listener, Error> create(Thresholds thresholds,
                                                             std::uint32_t close_ms,
                                                             std::uint32_t max_ms);
  // The same listener over another scorer (scripted scores in tests).
  static Listener with_scorer(std::unique_ptr<FrameScorer> scorer, Thresholds thresholds,
                              std::uint32_t close_ms, std::uint32_t max_ms);

  Listener(Listener&&) noexcept = default;
  Listener& operator=(Listener&&) noexcept = default;

  // One frame of exactly 512 samples.
  [[nodiscard]] std::expected<Outcome, Error> push(std::span<const float> frame);
  void reset();

  std::optional<std::uint64_t> pause_near(std::uint64_t from, std::uint64_t to) const;
  std::optional<std::uint64_t> pause_within(std::uint64_t from, std::uint64_t to,
                                            std::uint64_t least) const;
  void close_sooner(std::uint32_t ms);

  [[nodiscard]] std::expected<void, Error> enable_turns(const std::filesystem::path& path);
  // Installs a running `Turns`, stopping the previous one.
  void set_turns(Turns turns);
  void use_turns(bool on);

  Segmenter& segmenter() { return segmenter_; }
  const Segmenter& segmenter() const { return segmenter_; }
  const std::vector<float>& speech() const { return segmenter_.speech(); }
  std::uint64_t start() const { return segmenter_.start(); }
  std::uint64_t total() const { return segmenter_.total(); }
  bool triggered() const { return triggered_; }
  std::uint32_t close_ms() const { return segmenter_.close_ms(); }
  std::uint32_t normal_close_ms() const { return normal_close_ms_; }
  bool turns_in_use() const { return use_turns_; }
  const Turns* turns() const { return turns_ ? &*turns_ : nullptr; }
  const Normalizer& normalizer() const { return normalizer_; }
  const pauses::Scores& scores() const { return scores_; }

 private:
  Listener(std::unique_ptr<FrameScorer> scorer, Thresholds thresholds, std::uint32_t close_ms,
           std::uint32_t max_ms);
  float low_level() const { return thresholds_.threshold - 0.15f; }
  std::optional<Boundary> detect(float p);

  Segmenter segmenter_;
  std::optional<Turns> turns_;
  Normalizer normalizer_;
  std::unique_ptr<FrameScorer> scorer_;
  std::vector<float> scratch_;
  pauses::Scores scores_;
  std::uint64_t temp_end_ = 0;
  std::uint64_t current_ = 0;
  bool triggered_ = false;
  Thresholds thresholds_;
  std::uint32_t normal_close_ms_;
  bool use_turns_ = true;
};

// A listener as the phone path's `Cuts`; it owns the listener alone.
class ListenerCuts final : public Cuts {
 public:
  explicit ListenerCuts(Listener listener) : listener_(std::move(listener)) {}
  [[nodiscard]] std::expected<std::optional<Span>, Error> push(
      std::span<const float> frame) override;
  std::optional<std::uint64_t> open() const override;

  Listener& listener() { return listener_; }

 private:
  Listener listener_;
};

// Makes `Cuts` over a new listener with the usual settings.
CutsFactory listener_cuts();

}  // namespace lumra::vad
