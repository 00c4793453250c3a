#pragma once

#include <span>
#include <vector>

namespace lumra::vad {

// Brings the loudest part of the recent signal near half of full scale, whatever the
// microphone's gain, before the voice model sees it.
class Normalizer {
 public:
  static constexpr double kInitialLevel = 0.05;

  explicit Normalizer(double level = kInitialLevel) : level_(level) {}

  // Changes the frame in place.
  void apply(std::span<float> samples);

  double level() const { return level_; }
  void set_level(double level) { level_ = level; }

 private:
  std::vector<float> scratch_;
  double level_;
};

}  // namespace lumra::vad
