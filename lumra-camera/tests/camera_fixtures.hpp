#pragma once

// What the camera's tests share: the pages' caption font, a webcam of generated
// frames, and the bounds of what a strip painted.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumra/camera/frame.hpp"
#include "lumra/camera/webcam.hpp"

namespace lumra::camera::test {

inline std::vector<std::uint8_t> caption_font() {
  const std::filesystem::path path = std::filesystem::path(LUMRA_NPM_MODULES) /
                                     "pretendard/dist/web/variable/woff2/PretendardVariable.woff2";
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture whose every pixel tells where it came from.
inline Image coordinates(std::uint32_t w, std::uint32_t h) {
  Image out{std::vector<std::uint8_t>(std::size_t{w} * h * 4), w, h};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = out.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4));
      p[3] = 0;  // the cover must not keep a source's alpha
    }
  return out;
}

// A webcam whose frames are made here: one colour each, written with a padded stride
// and packed as a device's rows would be.
class GeneratedWebcam final : public Webcam {
 public:
  GeneratedWebcam(std::uint32_t w, std::uint32_t h, std::shared_ptr<std::atomic<int>> alive)
      : w_(w), h_(h), alive_(std::move(alive)) {
    ++*alive_;
  }
  ~GeneratedWebcam() override { --*alive_; }
  const std::string& name() const override { return name_; }
  std::optional<Image> take() override {
    const std::size_t stride = std::size_t{w_} * 4 + 12;
    std::vector<std::uint8_t> rows(stride * h_, 0xEE);
    for (std::uint32_t y = 0; y < h_; ++y)
      for (std::uint32_t x = 0; x < w_; ++x) {
        std::uint8_t* p = rows.data() + y * stride + x * 4;
        p[0] = 0x30;
        p[1] = 0x60;
        p[2] = 0x90;
        p[3] = 0;
      }
    return read_rows(rows, w_, h_, stride);
  }

 private:
  std::uint32_t w_, h_;
  std::string name_ = "Generated Cam";
  std::shared_ptr<std::atomic<int>> alive_;
};

// The rows and columns a strip's painted (non-transparent) pixels span.
struct Bounds {
  std::uint32_t left = UINT32_MAX, right = 0, top = UINT32_MAX, bottom = 0;
  bool empty() const { return left == UINT32_MAX; }
};
inline Bounds painted(const Image& strip) {
  Bounds b;
  for (std::uint32_t y = 0; y < strip.height; ++y)
    for (std::uint32_t x = 0; x < strip.width; ++x)
      if (strip.pixel(x, y)[3] != 0) {
        b.left = std::min(b.left, x);
        b.right = std::max(b.right, x);
        b.top = std::min(b.top, y);
        b.bottom = std::max(b.bottom, y);
      }
  return b;
}

}  // namespace lumra::camera::test
