#include "lumra/testing/tone.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>

namespace lumra::testing {
namespace {

// A 16-bit stereo WAV file of `seconds`, each frame's sample (-1 to 1) from `sample(i)`.
template <class Sample>
void write_wav(const std::filesystem::path& file, double seconds, std::uint32_t rate,
               Sample sample) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  const std::uint32_t data = frames * 4;
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(data);
  for (std::uint32_t i = 0; i < frames; ++i) {
    auto s = static_cast<std::int16_t>(std::lround(32767 * std::clamp(sample(i), -1.0, 1.0)));
    u16(static_cast<std::uint16_t>(s));
    u16(static_cast<std::uint16_t>(s));
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

void write_tone_wav(const std::filesystem::path& file, double freq, double seconds,
                    std::uint32_t rate) {
  write_wav(file, seconds, rate, [&](std::uint32_t i) {
    return 0.5 * std::sin(2 * std::numbers::pi * freq * i / rate);
  });
}

void write_noise_wav(const std::filesystem::path& file, double rms, double seconds,
                     std::uint32_t rate) {
  std::mt19937 random(7);
  std::normal_distribution<double> white(0, 1);
  write_wav(file, seconds, rate, [&](std::uint32_t i) {
    const double t = static_cast<double>(i) / rate;
    const double db = 2 * std::sin(2 * std::numbers::pi * 0.7 * t) +
                      1.5 * std::sin(2 * std::numbers::pi * 1.9 * t + 1);
    return rms * std::pow(10.0, db / 20) * white(random);
  });
}

}  // namespace lumra::testing
