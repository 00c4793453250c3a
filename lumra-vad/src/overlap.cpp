#include "lumra/vad/overlap.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "lumra/base/lanes.hpp"

namespace lumra::vad {

namespace {

struct Lag {
  std::size_t lag;
  float value;
};

// The best lag of the cumulative-mean normalised difference function over
// `width` samples from `s`; `sample` gives 0 outside the signal.
template <class Sample>
Lag best_lag(Sample&& sample, std::ptrdiff_t s, std::size_t width, std::size_t min_lag,
             std::size_t max_lag) {
  Lag best{min_lag, std::numeric_limits<float>::infinity()};
  float cumulative = 0;
  for (std::size_t k = 1; k <= max_lag; ++k) {
    float d = 0;
    for (std::size_t m = 0; m < width; ++m) {
      const auto at = s + static_cast<std::ptrdiff_t>(m);
      const float diff = sample(at) - sample(at + static_cast<std::ptrdiff_t>(k));
      d += diff * diff;
    }
    cumulative += d;
    if (k < min_lag || !(cumulative > 0)) continue;
    const float normalised = d * static_cast<float>(k) / cumulative;
    if (normalised < best.value) best = {k, normalised};
  }
  return best;
}

// a += (x[0..8) - x[k..k + 8))²
[[gnu::always_inline]] inline void add_square_difference(base::Lanes& a, const float* x,
                                                         std::size_t k) {
  base::Lanes u, v;
  base::load(u, x);
  base::load(v, x + k);
  const base::Lanes e = u - v;
  a += e * e;
}

// d[k - 1] = the squared difference of x[0..width) and x[k..k + width) for k in
// 1..max_lag: the measure's hot loop. Four independent lane sums per lag, so that it
// vectorises and no sum waits on the one before.
LUMRA_LANE_CLONES void differences(const float* x, std::size_t width, std::size_t max_lag,
                                   float* d) {
  constexpr std::size_t kStep = 4 * base::kLanes;
  for (std::size_t k = 1; k <= max_lag; ++k) {
    base::Lanes a0 = {}, a1 = {}, a2 = {}, a3 = {};
    std::size_t m = 0;
    for (; m + kStep <= width; m += kStep) {
      add_square_difference(a0, x + m, k);
      add_square_difference(a1, x + m + base::kLanes, k);
      add_square_difference(a2, x + m + 2 * base::kLanes, k);
      add_square_difference(a3, x + m + 3 * base::kLanes, k);
    }
    float sum = base::sum((a0 + a1) + (a2 + a3));
    for (; m < width; ++m) {
      const float e = x[m] - x[m + k];
      sum += e * e;
    }
    d[k - 1] = sum;
  }
}

// best_lag over a frame held whole in memory.
Lag best_lag_within(const float* x, std::size_t width, std::size_t min_lag, std::size_t max_lag) {
  std::array<float, 256> d;  // every lag up to max_lag is written
  differences(x, width, max_lag, d.data());
  Lag best{min_lag, std::numeric_limits<float>::infinity()};
  float cumulative = 0;
  for (std::size_t k = 1; k <= max_lag; ++k) {
    cumulative += d[k - 1];
    if (k < min_lag || !(cumulative > 0)) continue;
    const float normalised = d[k - 1] * static_cast<float>(k) / cumulative;
    if (normalised < best.value) best = {k, normalised};
  }
  return best;
}

float mean_power(std::span<const float> x, std::size_t n) {
  float sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += x[i] * x[i];
  return sum / static_cast<float>(n);
}

constexpr std::size_t kPowerSpan = 371;
constexpr std::size_t kFrameWidth = 256;
constexpr std::size_t kFrameMinLag = 20;
constexpr std::size_t kFrameMaxLag = 115;
static_assert(kFrameMaxLag <= 256 && kFrameWidth + kFrameMaxLag <= overlap::kFrame);
constexpr std::size_t kHop = 160;

constexpr std::size_t kSplitHalf = 320;
constexpr std::size_t kSplitWidth = 512;
constexpr std::size_t kSplitMinLag = 40;
constexpr std::size_t kSplitMaxLag = 230;

}  // namespace

namespace overlap {

std::vector<float> halve(std::span<const float> x) {
  const std::size_t n = x.size();
  auto at = [&](std::ptrdiff_t i) {
    return i < 0 || static_cast<std::size_t>(i) >= n ? 0.0f : x[static_cast<std::size_t>(i)];
  };
  auto tap = [](float a, float b, float c, float d, float e) {
    return (a + 4 * b + 6 * c + 4 * d + e) * 0.0625f;
  };
  std::vector<float> y(n / 2);
  // Only the ends reach outside the signal; the middle needs no bounds.
  const std::size_t inner_end = n >= 2 ? (n - 2) / 2 : 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const auto c = static_cast<std::ptrdiff_t>(2 * i);
    if (i >= 1 && i < inner_end) {
      const float* p = x.data() + 2 * i - 2;
      y[i] = tap(p[0], p[1], p[2], p[3], p[4]);
    } else {
      y[i] = tap(at(c - 2), at(c - 1), at(c), at(c + 1), at(c + 2));
    }
  }
  return y;
}

namespace {

// Whether a frame of the given mean power (above 0) holds two voices.
bool two_voices(std::span<const float> x, float power) {
  const Lag t1 = best_lag_within(x.data(), kFrameWidth, kFrameMinLag, kFrameMaxLag);

  // Cancelling the dominant period leaves whatever does not repeat with it.
  std::array<float, kFrame> held;  // the first kFrame - lag are written
  const std::span<float> r(held.data(), kFrame - t1.lag);
  for (std::size_t m = 0; m < r.size(); ++m) r[m] = x[m] - x[m + t1.lag];
  const float residual = mean_power(r, kPowerSpan);
  const Lag t2 = best_lag_within(r.data(), kFrameWidth, kFrameMinLag, kFrameMaxLag);

  const double q =
      static_cast<double>(std::max(t1.lag, t2.lag)) / static_cast<double>(std::min(t1.lag, t2.lag));
  return (residual / power) * 0.5f > 0.1f && t2.value < 0.3f &&
         std::fabs(q - std::round(q)) >= 0.06;
}

}  // namespace

FrameMeasure frame(std::span<const float> x) {
  if (x.size() < kFrame) return {};
  const float power = mean_power(x, kPowerSpan);
  if (power <= 0) return {};
  return {power, two_voices(x, power)};
}

}  // namespace overlap

Overlap Overlap::of(std::span<const float> samples) {
  const std::vector<float> y = overlap::halve(samples);
  // Powers first: a frame under the gate is never counted, so its voices need no look.
  std::vector<float> powers;
  for (std::size_t s = 0; s + overlap::kFrame <= y.size(); s += kHop) {
    powers.push_back(mean_power(std::span(y).subspan(s), kPowerSpan));
  }
  float loudest = 0;
  for (float p : powers) loudest = std::fmax(loudest, p);
  const float gate = 0.001f * loudest;
  Overlap out;
  for (std::size_t i = 0; i < powers.size(); ++i) {
    if (!(powers[i] > gate && powers[i] > 0)) continue;
    ++out.counted;
    if (overlap::two_voices(std::span(y).subspan(i * kHop, overlap::kFrame), powers[i])) {
      ++out.overlapping;
    }
  }
  return out;
}

std::pair<std::vector<float>, std::vector<float>> Overlap::split(std::span<const float> samples) {
  const std::size_t n = samples.size();
  std::vector<float> voice(n, 0.0f);
  std::vector<float> rest(n, 0.0f);
  std::vector<float> w(2 * kSplitHalf);
  for (std::size_t k = 0; k < w.size(); ++k)
    w[k] = 0.5f - 0.5f * std::cos(2 * std::numbers::pi_v<float> * static_cast<float>(k) /
                                  static_cast<float>(w.size()));
  auto at = [&](std::ptrdiff_t i) {
    return i < 0 || static_cast<std::size_t>(i) >= n ? 0.0f : samples[static_cast<std::size_t>(i)];
  };

  const std::size_t frames = (n + kSplitHalf - 1) / kSplitHalf + 1;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t c = f * kSplitHalf;
    const auto s = static_cast<std::ptrdiff_t>(c - std::min<std::size_t>(c, 256));
    const Lag t = best_lag(at, s, kSplitWidth, kSplitMinLag, kSplitMaxLag);
    const bool voiced = t.value < 0.35f;
    const auto lag = static_cast<std::ptrdiff_t>(t.lag);
    const std::size_t first = c < kSplitHalf ? 0 : c - kSplitHalf;
    const std::size_t last = std::min(n, c + kSplitHalf);
    for (std::size_t p = first; p < last; ++p) {
      const float wp = w[p + kSplitHalf - c];
      const float x = samples[p];
      if (voiced) {
        const auto ip = static_cast<std::ptrdiff_t>(p);
        const auto a = static_cast<float>(
            (static_cast<double>(at(ip - lag)) + static_cast<double>(at(ip + lag))) * 0.5);
        voice[p] += wp * a;
        rest[p] += wp * (x - a);
      } else {
        voice[p] += wp * x;
      }
    }
  }
  return {std::move(voice), std::move(rest)};
}

}  // namespace lumra::vad
