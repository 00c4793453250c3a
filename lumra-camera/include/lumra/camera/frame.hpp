#pragma once

// The camera's pictures: packed blue, green, red, alpha bytes, rows top to bottom, and
// the arithmetic that makes a frame of them (cover scaling, blending a premultiplied
// strip, composing).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumra::camera {

inline constexpr std::uint32_t kFrameWidth = 1280;
inline constexpr std::uint32_t kFrameHeight = 720;
// Where the caption strip goes: its 240 rows cover the bottom third.
inline constexpr std::uint32_t kStripRow = 480;
// The dark background, blue, green, red, alpha in memory.
inline constexpr std::uint8_t kBackground[4] = {0x14, 0x11, 0x0F, 0xFF};

struct Image {
  std::vector<std::uint8_t> bytes;  // width × height × 4
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // A picture of the background colour.
  static Image filled(std::uint32_t width, std::uint32_t height);
  static Image background() { return filled(kFrameWidth, kFrameHeight); }

  std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) {
    return bytes.data() + (std::size_t{y} * width + x) * 4;
  }
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return bytes.data() + (std::size_t{y} * width + x) * 4;
  }

  // Fills this picture with the centre of `source` at one scale, nearest sample, the
  // excess of the longer side cropped; alpha 255. An empty source changes nothing.
  void cover_from(const Image& source);
  // Blends the premultiplied `source` with its top-left corner at (x, y), clipped to
  // this picture; this picture's alpha stays.
  void overlay(const Image& source, std::uint32_t x, std::uint32_t y);

  bool operator==(const Image&) const = default;
};

// A new frame: the background, `base` scaled to cover it, then `strip` blended at `row`.
Image compose(const Image& base, const Image* strip, std::uint32_t row);

// Packs rows of blue, green, red, unused bytes (`stride` bytes apart) into an opaque
// picture; nothing when a size is 0, the stride is below width × 4, or a row reaches
// past the data.
std::optional<Image> read_rows(std::span<const std::uint8_t> data, std::uint32_t width,
                               std::uint32_t height, std::size_t stride);

// The same for rows of 4:2:2 luma and chroma pairs (Y0 U Y1 V), limited range; the
// width is even; a stride below width × 2 or rows past the data give nothing.
std::optional<Image> read_yuyv_rows(std::span<const std::uint8_t> data, std::uint32_t width,
                                    std::uint32_t height, std::size_t stride);

// The picture as 4:2:2 luma and chroma pairs, limited range, width × 2 bytes a row (the
// form meeting applications read from a camera). The width is even.
std::vector<std::uint8_t> to_yuyv(const Image& image);

}  // namespace lumra::camera
