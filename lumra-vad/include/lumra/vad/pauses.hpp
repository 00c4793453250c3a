#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace lumra::vad::pauses {

// The voice scores of the last 16 s, one per 512-sample frame, for pause searches.
class Scores {
 public:
  static constexpr std::size_t kCapacity = 500;

  Scores();

  void push(float probability);
  void clear();

  // The middle of the longest run of low scores (at least two frames) that overlaps
  // [from, to); the earliest wins between equal lengths.
  std::optional<std::uint64_t> pause_near(std::uint64_t from, std::uint64_t to, float level) const;
  // The middle of the latest finished run of low scores, at least `least` samples and
  // two frames long, lying inside [from, to].
  std::optional<std::uint64_t> pause_within(std::uint64_t from, std::uint64_t to,
                                            std::uint64_t least, float level) const;

  std::uint64_t base() const { return base_; }
  std::size_t size() const { return size_; }
  // Score i, oldest first.
  float at(std::size_t i) const { return probabilities_[(head_ + i) % kCapacity]; }

 private:
  struct Run {
    std::uint64_t begin;
    std::uint64_t end;
    bool ongoing;
  };
  template <class F>
  void each_run(float level, F&& f) const;

  std::vector<float> probabilities_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::uint64_t base_ = 0;
};

}  // namespace lumra::vad::pauses
