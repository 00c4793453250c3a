#include "lumra/testing/tone.hpp"

#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace lumra::testing {

void write_tone_wav(const std::filesystem::path& file, double freq, double seconds,
                    std::uint32_t rate) {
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
    auto s = static_cast<std::int16_t>(16384 * std::sin(2 * std::numbers::pi * freq * i / rate));
    u16(static_cast<std::uint16_t>(s));
    u16(static_cast<std::uint16_t>(s));
  }
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace lumra::testing
