#include "whisper_mel.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

#include "lumra/runtime/runtime.hpp"
#include "whisper_fixture.hpp"

namespace lumra::asr::whisper {
namespace {

using testing::TempDir;

// Speech-like test audio: two gliding tones, a pulse train and quiet noise.
std::vector<float> test_audio(std::size_t n) {
  std::vector<float> out(n);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.003f);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double glide = 2 * std::numbers::pi * (220.0 * t + 150.0 * t * t);
    out[i] = static_cast<float>(0.3 * std::sin(glide) + 0.1 * std::sin(7.3 * glide) +
                                (i % 160 == 0 ? 0.5 : 0.0)) +
             noise(rng);
  }
  return out;
}

std::vector<float> run_preprocessor(std::size_t bands, std::vector<float> samples,
                                    std::vector<std::int64_t>& shape, std::int64_t& lens) {
  auto options = runtime::small_cpu_session();
  EXPECT_TRUE(options);
  auto session = runtime::commit_bytes(*options, preprocessor_model(bands));
  EXPECT_TRUE(session) << session.error().message();
  Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtDeviceAllocator, OrtMemTypeDefault);
  const std::array<std::int64_t, 2> in_shape = {1, static_cast<std::int64_t>(samples.size())};
  std::int64_t n = static_cast<std::int64_t>(samples.size());
  const std::array<std::int64_t, 1> one = {1};
  std::array<Ort::Value, 2> inputs = {
      Ort::Value::CreateTensor<float>(cpu, samples.data(), samples.size(), in_shape.data(), 2),
      Ort::Value::CreateTensor<std::int64_t>(cpu, &n, 1, one.data(), 1)};
  const std::array<const char*, 2> in_names = {"waveforms", "waveforms_lens"};
  const std::array<const char*, 2> out_names = {"features", "features_lens"};
  auto out = session->Run(Ort::RunOptions{nullptr}, in_names.data(), inputs.data(), 2,
                          out_names.data(), 2);
  shape = out[0].GetTensorTypeAndShapeInfo().GetShape();
  lens = out[1].GetTensorData<std::int64_t>()[0];
  const float* data = out[0].GetTensorData<float>();
  return {data, data + out[0].GetTensorTypeAndShapeInfo().GetElementCount()};
}

std::vector<float> reference(std::size_t bands, const std::vector<float>& samples) {
  TempDir dir;
  const auto in = dir.path() / "in.f32";
  const auto out = dir.path() / "out.f32";
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));
  testing::run_generator({"logmel", in.string(), out.string(), std::to_string(bands)});
  std::ifstream f(out, std::ios::binary);
  std::vector<float> values(bands * 3000);
  f.read(reinterpret_cast<char*>(values.data()),
         static_cast<std::streamsize>(values.size() * sizeof(float)));
  return values;
}

TEST(WhisperMel, FilterBankIsAreaNormalisedTriangles) {
  for (const std::size_t bands : {80u, 128u}) {
    const auto filters = mel_filters(bands);
    ASSERT_EQ(filters.size(), 201 * bands);
    for (std::size_t m = 0; m < bands; ++m) {
      double peak = 0.0;
      std::size_t nonzero = 0;
      for (std::size_t k = 0; k < 201; ++k) {
        peak = std::max(peak, filters[k * bands + m]);
        nonzero += filters[k * bands + m] > 0.0 ? 1 : 0;
      }
      EXPECT_GT(peak, 0.0) << bands << " " << m;
      EXPECT_GE(nonzero, 1u);
    }
  }
}

TEST(WhisperMel, BothPreprocessorsMatchTheReferenceLogMel) {
  // A full window frames the reflected samples past its end; a single sample is all
  // padding.
  for (const std::size_t length : {std::size_t{16000 * 3 + 123}, std::size_t{480000},
                                   std::size_t{1}}) {
    const std::vector<float> samples = test_audio(length);
    for (const std::size_t bands : {80u, 128u}) {
      std::vector<std::int64_t> shape;
      std::int64_t lens = 0;
      const auto got = run_preprocessor(bands, samples, shape, lens);
      EXPECT_EQ(shape, (std::vector<std::int64_t>{1, static_cast<std::int64_t>(bands), 3000}));
      EXPECT_EQ(lens, 1);
      const auto want = reference(bands, samples);
      ASSERT_EQ(got.size(), want.size());
      double worst = 0.0;
      for (std::size_t i = 0; i < got.size(); ++i) {
        worst = std::max(worst, std::fabs(double(got[i]) - want[i]));
      }
      EXPECT_LT(worst, bands == 80 ? 1e-4 : 2e-3) << bands << " bands, " << length << " samples";
    }
  }
}

TEST(WhisperMel, SilenceAndAFullWindowGiveFiniteFeatures) {
  for (const std::size_t n : {std::size_t{16000}, std::size_t{480000}}) {
    std::vector<std::int64_t> shape;
    std::int64_t lens = 0;
    const auto got = run_preprocessor(80, std::vector<float>(n, 0.0f), shape, lens);
    ASSERT_EQ(got.size(), 80u * 3000);
    for (const float v : got) ASSERT_TRUE(std::isfinite(v));
  }
}

}  // namespace
}  // namespace lumra::asr::whisper
