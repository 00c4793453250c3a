#include "lumra/audio/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace lumra::audio {

namespace {
constexpr std::uint32_t kMaxSide = 2000;
constexpr double kZeroCrossings = 6.0;
}  // namespace

std::optional<Resampler> Resampler::make(std::uint32_t from, std::uint32_t to) {
  if (from == 0 || to == 0) return std::nullopt;
  Resampler r;
  if (from == to) {
    r.filters_ = {{1.0f}};
    return r;
  }
  std::uint32_t g = std::gcd(from, to);
  std::size_t l = to / g;
  std::size_t m = from / g;
  if (l > kMaxSide || m > kMaxSide) return std::nullopt;
  double cutoff = 0.99 * static_cast<double>(std::min(l, m));
  std::size_t half = static_cast<std::size_t>(std::ceil(kZeroCrossings * m / cutoff));
  std::size_t taps = 2 * half + m;
  double scale = cutoff / static_cast<double>(m);
  r.filters_.assign(l, std::vector<float>(taps));
  for (std::size_t p = 0; p < l; ++p) {
    for (std::size_t j = 0; j < taps; ++j) {
      double t = cutoff * ((static_cast<double>(j) - static_cast<double>(half)) / m -
                           static_cast<double>(p) / l);
      t = std::clamp(t, -kZeroCrossings, kZeroCrossings);
      double w = std::cos(std::numbers::pi * t / (2 * kZeroCrossings));
      double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
      r.filters_[p][j] = static_cast<float>(w * w * sinc * scale);
    }
  }
  r.step_ = m;
  r.half_ = half;
  r.taps_ = taps;
  r.input_.assign(half, 0.0f);
  return r;
}

void Resampler::feed(std::span<const float> block) {
  taken_ += block.size();
  input_.insert(input_.end(), block.begin(), block.end());
}

void Resampler::process(std::span<const float> block, std::vector<float>& out) {
  feed(block);
  run(out);
}

void Resampler::run(std::vector<float>& out, std::size_t limit) {
  std::size_t pos = 0;
  const std::size_t pending = input_.size();
  const float* in = input_.data();
  while (pending >= pos + taps_ && made_ < limit) {
    for (const auto& filter : filters_) {
      if (made_ >= limit) break;
      const float* x = in + pos;
      const float* h = filter.data();
      float acc = 0.0f;
      for (std::size_t j = 0; j < taps_; ++j) acc += h[j] * x[j];
      out.push_back(acc);
      ++made_;
    }
    pos += step_;
  }
  input_.erase(input_.begin(),
               input_.begin() + static_cast<std::ptrdiff_t>(std::min(pos, pending)));
}

void Resampler::finish(std::vector<float>& out) {
  input_.insert(input_.end(), step_ + half_, 0.0f);
  std::size_t l = filters_.size();
  // ⌈L × taken ÷ M⌉ without overflow for any realistic stream length
  std::size_t limit = (l * taken_ + step_ - 1) / step_;
  run(out, limit);
  input_.assign(half_, 0.0f);
  taken_ = 0;
  made_ = 0;
}

}  // namespace lumra::audio
