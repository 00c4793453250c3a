// Real speech (eSpeak NG) with stationary noise mixed in by sox: the separator with our
// model must leave the voice clearer than it came in.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "lumra/separate/separate.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::separate {
namespace {

using lumra::testing::TempDir;

const std::vector<std::string> kRaw = {
    "-t", "raw", "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32"};

void run_ok(std::vector<std::string> argv) {
  const auto result = lumra::testing::run(argv);
  ASSERT_TRUE(result.ok()) << argv[0] << ": " << result.err;
}

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<float> read_samples(const std::filesystem::path& path) {
  const std::string bytes = lumra::testing::read_file(path);
  std::vector<float> x(bytes.size() / sizeof(float));
  std::memcpy(x.data(), bytes.data(), x.size() * sizeof(float));
  return x;
}

double energy(std::span<const float> x) {
  double e = 0;
  for (float v : x) e += static_cast<double>(v) * v;
  return e;
}

// SNR of y against the clean signal at the best scale, so that level changes do not count.
double snr_db(std::span<const float> clean, std::span<const float> y) {
  double cross = 0;
  for (std::size_t k = 0; k < clean.size(); ++k) cross += static_cast<double>(clean[k]) * y[k];
  const double scale = cross / energy(y);
  double error = 0;
  for (std::size_t k = 0; k < clean.size(); ++k) {
    const double d = clean[k] - scale * y[k];
    error += d * d;
  }
  return 10 * std::log10(energy(clean) / error);
}

class Speech : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const auto wav = *dir_ / "speech.wav";
    run_ok({"espeak-ng", "-v", "en-us", "-s", "150", "-w", wav.string(),
            "The meeting starts at nine. Please share the slides with everyone before lunch, "
            "and remember that the budget review moved to Thursday afternoon."});
    run_ok(join(join({"sox", wav.string()}, kRaw),
                {(*dir_ / "clean.f32").string(), "rate", "16000", "pad", "0.8", "0.8"}));
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
};
TempDir* Speech::dir_ = nullptr;

TEST_F(Speech, SeparationRaisesTheSnrOfNoisySpeech) {
  const auto clean = read_samples(*dir_ / "clean.f32");
  ASSERT_GT(clean.size(), 16000u * 5);
  const std::string seconds = std::to_string(static_cast<double>(clean.size()) / 16000);
  struct Case {
    const char* noise;
    double snr;
  };
  const Case cases[] = {
      {"whitenoise", 10}, {"whitenoise", 20}, {"pinknoise", 10}, {"pinknoise", 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.noise << " at " << c.snr << " dB");
    const auto noise_file = *dir_ / (std::string(c.noise) + ".f32");
    run_ok(join(join({"sox", "-R", "-n"}, kRaw), {noise_file.string(), "synth", seconds, c.noise}));
    auto noise = read_samples(noise_file);
    noise.resize(clean.size());
    const double volume = std::sqrt(energy(clean) / energy(noise) / std::pow(10.0, c.snr / 10));
    const auto mixed_file = *dir_ / "mixed.f32";
    run_ok(join(join(join(join(join({"sox", "-m", "-v", "1"}, kRaw),
                               {(*dir_ / "clean.f32").string(), "-v", std::to_string(volume)}),
                          kRaw),
                     {noise_file.string()}),
                join(kRaw, {mixed_file.string()})));
    auto mixed = read_samples(mixed_file);
    mixed.resize(clean.size());

    auto separator = Separator::builtin();
    ASSERT_TRUE(separator) << separator.error().message();
    std::vector<float> out;
    for (std::size_t at = 0; at + 512 <= mixed.size(); at += 512) {
      auto part = separator->push(std::span(mixed).subspan(at, 512));
      ASSERT_TRUE(part) << part.error().message();
      out.insert(out.end(), part->begin(), part->end());
    }
    auto rest = separator->finish();
    ASSERT_TRUE(rest);
    out.insert(out.end(), rest->begin(), rest->end());
    const std::size_t n = mixed.size() / 512 * 512;
    ASSERT_EQ(out.size(), n);

    const auto clean_part = std::span(clean).first(n);
    const double before = snr_db(clean_part, std::span(mixed).first(n));
    const double after = snr_db(clean_part, out);
    RecordProperty(
        std::string(c.noise) + "_" + std::to_string(static_cast<int>(c.snr)) + "_gain_db",
        std::to_string(after - before));
    std::printf("%s at %.0f dB: input SNR %.2f dB, output %.2f dB, gain %.2f dB\n", c.noise, c.snr,
                before, after, after - before);
    EXPECT_NEAR(before, c.snr, 0.5);
    EXPECT_GT(after, before + 1.0);
  }
}

}  // namespace
}  // namespace lumra::separate
