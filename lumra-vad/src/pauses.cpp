#include "lumra/vad/pauses.hpp"

#include <algorithm>

namespace lumra::vad::pauses {

namespace {
constexpr std::uint64_t kFrame = 512;
constexpr std::uint64_t kShortestPause = 1024;
}  // namespace

Scores::Scores() : probabilities_(kCapacity, 0.0f) {}

void Scores::push(float probability) {
  if (size_ == kCapacity) {
    head_ = (head_ + 1) % kCapacity;
    --size_;
    base_ += kFrame;
  }
  probabilities_[(head_ + size_) % kCapacity] = probability;
  ++size_;
}

void Scores::clear() {
  head_ = 0;
  size_ = 0;
  base_ = 0;
}

template <class F>
void Scores::each_run(float level, F&& f) const {
  std::optional<std::size_t> run;
  for (std::size_t i = 0; i <= size_; ++i) {
    // A NaN score is not below the level.
    const bool low = i < size_ && at(i) < level;
    if (low && !run) run = i;
    if (!low && run) {
      f(Run{base_ + kFrame * *run, base_ + kFrame * i, i == size_});
      run.reset();
    }
  }
}

std::optional<std::uint64_t> Scores::pause_near(std::uint64_t from, std::uint64_t to,
                                                float level) const {
  std::optional<Run> best;
  each_run(level, [&](const Run& r) {
    const std::uint64_t len = r.end - r.begin;
    if (len < kShortestPause || r.begin >= to || r.end <= from) return;
    if (!best || len > best->end - best->begin) best = r;
  });
  if (!best) return std::nullopt;
  return best->begin + (best->end - best->begin) / 2;
}

std::optional<std::uint64_t> Scores::pause_within(std::uint64_t from, std::uint64_t to,
                                                  std::uint64_t least, float level) const {
  std::optional<Run> latest;
  const std::uint64_t shortest = std::max(least, kShortestPause);
  each_run(level, [&](const Run& r) {
    if (r.ongoing) return;
    if (r.end - r.begin < shortest || r.begin < from || r.end > to) return;
    latest = r;
  });
  if (!latest) return std::nullopt;
  return latest->begin + (latest->end - latest->begin) / 2;
}

}  // namespace lumra::vad::pauses
