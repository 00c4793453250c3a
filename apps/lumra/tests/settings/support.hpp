#pragma once

// Model folders and recordings that settings tests point their keys at.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::settings::test {

// A RIFF WAV file of the given samples.
inline std::string wav_bytes(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                             const std::vector<std::int16_t>& samples, std::uint16_t format = 1) {
  auto u32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto u16 = [](std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  };
  std::string data;
  for (auto v : samples) {
    if (bits == 8)
      data += static_cast<char>(static_cast<std::uint8_t>((v >> 8) + 128));
    else
      u16(data, static_cast<std::uint16_t>(v));
  }
  std::string out = "RIFF";
  u32(out, static_cast<std::uint32_t>(36 + data.size()));
  out += "WAVEfmt ";
  u32(out, 16);
  u16(out, format);
  u16(out, channels);
  u32(out, rate);
  u32(out, rate * channels * bits / 8);
  u16(out, static_cast<std::uint16_t>(channels * bits / 8));
  u16(out, bits);
  out += "data";
  u32(out, static_cast<std::uint32_t>(data.size()));
  return out + data;
}

// A models folder with the folders and files a test names.
struct Models {
  testing::TempDir dir{"lumra-models"};
  std::filesystem::path path() const { return dir.path(); }
  std::filesystem::path folder(const std::string& name) const {
    std::filesystem::create_directories(dir / name);
    return dir / name;
  }
  std::filesystem::path file(const std::string& name, std::string_view bytes = "x") const {
    auto p = dir / name;
    std::filesystem::create_directories(p.parent_path());
    testing::write_file(p, bytes);
    return p;
  }
};

}  // namespace lumra::settings::test
