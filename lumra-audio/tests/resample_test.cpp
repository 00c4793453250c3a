#include "lumra/audio/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

namespace lumra::audio {
namespace {

std::vector<float> sine(double freq, double rate, std::size_t n, double amp = 0.5) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * i / rate));
  return out;
}

double rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += double(v[i]) * v[i];
  return std::sqrt(s / double(to - from));
}

TEST(Resampler, RefusesRatesItCannotHandle) {
  EXPECT_FALSE(Resampler::make(0, 16000));
  EXPECT_FALSE(Resampler::make(48000, 0));
  EXPECT_FALSE(Resampler::make(48000, 16001));
  // A side of the reduced ratio may be 2000 but not 2001.
  EXPECT_TRUE(Resampler::make(32000000, 16000));   // 2000 : 1
  EXPECT_FALSE(Resampler::make(32016, 16000));     // 2001 : 1000
  EXPECT_TRUE(Resampler::make(16000, 32000000));   // 1 : 2000
  EXPECT_FALSE(Resampler::make(16000, 32016));     // 1000 : 2001
  EXPECT_TRUE(Resampler::make(8000, 16000));
  EXPECT_TRUE(Resampler::make(192000, 16000));
  EXPECT_TRUE(Resampler::make(11025, 16000));
}

TEST(Resampler, FilterBankShape) {
  auto r = Resampler::make(44100, 16000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->phases(), 160u);
  EXPECT_EQ(r->taps(), 475u);
  EXPECT_EQ(r->step(), 441u);
  auto d = Resampler::make(48000, 16000);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->phases(), 1u);
  EXPECT_EQ(d->step(), 3u);
  EXPECT_EQ(d->half(), 19u);  // ⌈6 × 3 ÷ 0.99⌉
  EXPECT_EQ(d->taps(), 41u);
}

TEST(Resampler, SameRatePassesThrough) {
  auto r = Resampler::make(16000, 16000);
  ASSERT_TRUE(r);
  auto in = sine(440, 16000, 1000);
  std::vector<float> out;
  r->process(in, out);
  EXPECT_EQ(out, in);
  r->finish(out);
  EXPECT_EQ(out.size(), in.size());
}

TEST(Resampler, FinishGivesExactLength) {
  struct Case {
    std::uint32_t from, to;
    std::size_t n;
  };
  for (Case c : {Case{48000, 16000, 1}, Case{48000, 16000, 1000}, Case{48000, 16000, 1001},
                 Case{44100, 16000, 44100}, Case{44100, 16000, 7}, Case{8000, 16000, 333},
                 Case{22050, 16000, 5000}, Case{16000, 16000, 17}, Case{48000, 16000, 0}}) {
    auto r = Resampler::make(c.from, c.to);
    ASSERT_TRUE(r);
    std::vector<float> out;
    auto in = sine(300, c.from, c.n);
    r->process(in, out);
    r->finish(out);
    std::size_t g = std::gcd(c.from, c.to), l = c.to / g, m = c.from / g;
    EXPECT_EQ(out.size(), (l * c.n + m - 1) / m) << c.from << " " << c.n;
    // Ready for a new stream: the same input gives the same output again.
    std::vector<float> again;
    r->process(in, again);
    r->finish(again);
    EXPECT_EQ(again, out);
  }
}

// Every output is the inner product of its phase's whole filter with the input (history
// of `half` zeros first), up to the rounding of a reordered float sum.
TEST(Resampler, OutputsAreTheFiltersInnerProducts) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  for (std::uint32_t from : {8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 16000u}) {
    auto r = Resampler::make(from, 16000);
    ASSERT_TRUE(r);
    std::vector<float> in(from / 2);
    for (auto& x : in) x = noise(rng);
    std::vector<float> out;
    r->process(in, out);
    std::vector<float> padded(r->half(), 0.0f);
    padded.insert(padded.end(), in.begin(), in.end());
    const std::size_t l = r->phases();
    ASSERT_FALSE(out.empty());
    for (std::size_t k = 0; k < out.size(); ++k) {
      const auto& h = r->filters()[k % l];
      const std::size_t pos = k / l * r->step();
      ASSERT_LE(pos + h.size(), padded.size());
      double exact = 0, scale = 0;
      for (std::size_t j = 0; j < h.size(); ++j) {
        exact += double(h[j]) * padded[pos + j];
        scale += std::abs(double(h[j]) * padded[pos + j]);
      }
      ASSERT_NEAR(out[k], exact, 1e-6 * scale + 1e-30) << from << " output " << k;
    }
  }
}

TEST(Resampler, BlockSizesDoNotChangeTheOutput) {
  auto in = sine(1000, 44100, 20000);
  auto whole = Resampler::make(44100, 16000);
  std::vector<float> a;
  whole->process(in, a);
  auto pieces = Resampler::make(44100, 16000);
  std::vector<float> b;
  for (std::size_t at = 0; at < in.size();) {
    std::size_t n = std::min<std::size_t>(1 + (at * 7) % 613, in.size() - at);
    pieces->process(std::span<const float>(in).subspan(at, n), b);
    at += n;
  }
  EXPECT_EQ(a, b);
}

TEST(Resampler, ToneKeepsFrequencyAmplitudeAndTiming) {
  for (std::uint32_t from : {8000u, 22050u, 44100u, 48000u, 96000u, 192000u}) {
    auto r = Resampler::make(from, 16000);
    std::vector<float> out;
    r->process(sine(1000, from, from), out);
    r->finish(out);
    ASSERT_EQ(out.size(), 16000u);
    // Output k lies at input time k ÷ 16000 s: compare with the ideal tone.
    auto ideal = sine(1000, 16000, 16000);
    double err = 0;
    for (std::size_t k = 200; k < 15800; ++k)
      err = std::max(err, double(std::abs(out[k] - ideal[k])));
    EXPECT_LT(err, 0.01) << from;
  }
}

TEST(Resampler, AttenuatesWhatWouldAlias) {
  for (std::uint32_t from : {44100u, 48000u}) {
    auto r = Resampler::make(from, 16000);
    std::vector<float> out;
    r->process(sine(11000, from, from), out);
    EXPECT_LT(rms(out, 200, out.size() - 200), 0.5 / std::sqrt(2.0) * 0.01) << from;  // < -40 dB
  }
}

}  // namespace
}  // namespace lumra::audio
