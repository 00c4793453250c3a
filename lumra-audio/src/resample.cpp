#include "lumra/audio/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

#include "lumra/base/lanes.hpp"

namespace lumra::audio {

namespace {
constexpr std::uint32_t kMaxSide = 2000;
constexpr double kZeroCrossings = 6.0;
using base::kLanes;
using base::Lanes;

// a += h[0..8) × x[0..8)
[[gnu::always_inline]] inline void multiply_add(Lanes& a, const float* h, const float* x) {
  Lanes hv, xv;
  base::load(hv, h);
  base::load(xv, x);
  a += hv * xv;
}

// Independent lanes instead of one serial chain, so the sum vectorises; the order of
// the additions differs from a plain loop only within float rounding.
LUMRA_LANE_CLONES float dot(const float* h, const float* x, std::size_t n) {
  Lanes a = {}, b = {};
  std::size_t j = 0;
  for (; j + 2 * kLanes <= n; j += 2 * kLanes) {
    multiply_add(a, h + j, x + j);
    multiply_add(b, h + j + kLanes, x + j + kLanes);
  }
  if (j + kLanes <= n) {
    multiply_add(a, h + j, x + j);
    j += kLanes;
  }
  a += b;
  float sum = base::sum(a);
  for (; j < n; ++j) sum += h[j] * x[j];
  return sum;
}
}  // namespace

std::optional<Resampler> Resampler::make(std::uint32_t from, std::uint32_t to) {
  if (from == 0 || to == 0) return std::nullopt;
  Resampler r;
  if (from == to) {
    r.filters_ = {{1.0f}};
    r.pack();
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
  r.pack();
  return r;
}

// Most taps of every phase lie where the window has reached zero (475 of which about
// 34 are non-zero from 44.1 kHz): keep one run per phase that covers its non-zero
// taps, the same width for every phase, so the inner product skips the rest.
void Resampler::pack() {
  std::size_t width = 1;
  std::vector<std::size_t> first(filters_.size(), 0);
  for (std::size_t p = 0; p < filters_.size(); ++p) {
    const auto& f = filters_[p];
    auto nonzero = [](float c) { return c != 0.0f; };
    auto lo = std::find_if(f.begin(), f.end(), nonzero);
    if (lo == f.end()) continue;
    auto hi = std::find_if(f.rbegin(), f.rend(), nonzero).base();
    first[p] = static_cast<std::size_t>(lo - f.begin());
    width = std::max(width, static_cast<std::size_t>(hi - lo));
  }
  width = std::min(taps_, (width + kLanes - 1) / kLanes * kLanes);
  width_ = width;
  offsets_.resize(filters_.size());
  packed_.assign(filters_.size() * width, 0.0f);
  for (std::size_t p = 0; p < filters_.size(); ++p) {
    offsets_[p] = std::min(first[p], taps_ - width);
    std::copy_n(filters_[p].begin() + static_cast<std::ptrdiff_t>(offsets_[p]), width,
                packed_.begin() + static_cast<std::ptrdiff_t>(p * width));
  }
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
  const std::size_t phases = offsets_.size();
  if (pending >= taps_) {
    const std::size_t needed = out.size() + ((pending - taps_) / step_ + 1) * phases;
    if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
  }
  while (pending >= pos + taps_ && made_ < limit) {
    for (std::size_t p = 0; p < phases && made_ < limit; ++p) {
      out.push_back(dot(packed_.data() + p * width_, in + pos + offsets_[p], width_));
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
