#include "lumra/camera/frame.hpp"

#include <algorithm>
#include <cstring>

namespace lumra::camera {
namespace {

// Alpha 255 in a pixel read as one little-endian word.
constexpr std::uint32_t kOpaque = 0xFF000000u;

std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Whether `height` rows of `row_bytes`, `stride` apart, lie within `size` bytes.
bool rows_fit(std::size_t size, std::uint32_t height, std::size_t stride, std::size_t row_bytes) {
  if (height == 0) return false;
  const std::size_t last = std::size_t{height} - 1;
  if (stride != 0 && last > (SIZE_MAX - row_bytes) / stride) return false;
  return last * stride + row_bytes <= size;
}

}  // namespace

Image Image::filled(std::uint32_t width, std::uint32_t height) {
  Image out{std::vector<std::uint8_t>(std::size_t{width} * height * 4), width, height};
  std::uint32_t px;
  std::memcpy(&px, kBackground, 4);
  for (std::size_t i = 0; i < out.bytes.size(); i += 4) std::memcpy(&out.bytes[i], &px, 4);
  return out;
}

void Image::cover_from(const Image& source) {
  const std::uint64_t W = width, H = height, w = source.width, h = source.height;
  if (w == 0 || h == 0 || W == 0 || H == 0) return;
  const bool wider = h * W < w * H;
  const std::uint64_t e = wider ? h : w, f = wider ? H : W;
  const std::uint64_t x0 = (w * f - W * e) / (2 * f);
  const std::uint64_t y0 = (h * f - H * e) / (2 * f);
  std::vector<std::uint32_t> columns(width);
  for (std::uint64_t x = 0; x < W; ++x)
    columns[x] = static_cast<std::uint32_t>(std::min(w - 1, x0 + (x * e + e / 2) / f));
  std::uint32_t previous = UINT32_MAX;
  for (std::uint64_t y = 0; y < H; ++y) {
    const auto sy = static_cast<std::uint32_t>(std::min(h - 1, y0 + (y * e + e / 2) / f));
    std::uint8_t* out = pixel(0, static_cast<std::uint32_t>(y));
    if (sy == previous) {  // an enlarged source repeats rows
      std::memcpy(out, out - std::size_t{width} * 4, std::size_t{width} * 4);
      continue;
    }
    previous = sy;
    const std::uint8_t* row = source.pixel(0, sy);
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint32_t px;
      std::memcpy(&px, row + std::size_t{columns[x]} * 4, 4);
      px |= kOpaque;
      std::memcpy(out + std::size_t{x} * 4, &px, 4);
    }
  }
}

void Image::overlay(const Image& source, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t cols = x > width ? 0 : std::min(width - x, source.width);
  const std::uint32_t rows = y > height ? 0 : std::min(height - y, source.height);
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint8_t* in = source.pixel(0, r);
    std::uint8_t* out = pixel(x, y + r);
    for (std::uint32_t c = 0; c < cols; ++c, in += 4, out += 4) {
      const unsigned a = in[3];
      if (a == 0) continue;
      for (int k = 0; k < 3; ++k)
        out[k] =
            static_cast<std::uint8_t>(std::min(255u, in[k] + (out[k] * (255 - a) + 127) / 255));
    }
  }
}

Image compose(const Image& base, const Image* strip, std::uint32_t row) {
  // A source covers every pixel, so the background is only painted when there is none.
  Image frame = base.width && base.height
                    ? Image{std::vector<std::uint8_t>(std::size_t{kFrameWidth} * kFrameHeight * 4),
                            kFrameWidth, kFrameHeight}
                    : Image::background();
  frame.cover_from(base);
  if (strip) frame.overlay(*strip, 0, row);
  return frame;
}

std::optional<Image> read_rows(std::span<const std::uint8_t> data, std::uint32_t width,
                               std::uint32_t height, std::size_t stride) {
  if (width == 0 || stride / 4 < width) return std::nullopt;
  const std::size_t row_bytes = std::size_t{width} * 4;
  if (!rows_fit(data.size(), height, stride, row_bytes)) return std::nullopt;
  Image out{std::vector<std::uint8_t>(row_bytes * height), width, height};
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint8_t* in = data.data() + r * stride;
    std::uint8_t* o = out.pixel(0, r);
    for (std::uint32_t c = 0; c < width; ++c, in += 4, o += 4) {
      o[0] = in[0];
      o[1] = in[1];
      o[2] = in[2];
      o[3] = 255;
    }
  }
  return out;
}

std::optional<Image> read_yuyv_rows(std::span<const std::uint8_t> data, std::uint32_t width,
                                    std::uint32_t height, std::size_t stride) {
  if (width == 0 || width % 2 != 0 || stride / 2 < width) return std::nullopt;
  const std::size_t row_bytes = std::size_t{width} * 2;
  if (!rows_fit(data.size(), height, stride, row_bytes)) return std::nullopt;
  Image out{std::vector<std::uint8_t>(std::size_t{width} * 4 * height), width, height};
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint8_t* in = data.data() + r * stride;
    std::uint8_t* o = out.pixel(0, r);
    for (std::uint32_t c = 0; c < width; c += 2, in += 4) {
      const int d = in[1] - 128, e = in[3] - 128;
      for (int k = 0; k < 2; ++k, o += 4) {
        const int y = 298 * (in[k * 2] - 16);
        o[0] = clamp_byte((y + 516 * d + 128) >> 8);
        o[1] = clamp_byte((y - 100 * d - 208 * e + 128) >> 8);
        o[2] = clamp_byte((y + 409 * e + 128) >> 8);
        o[3] = 255;
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> to_yuyv(const Image& image) {
  std::vector<std::uint8_t> out(std::size_t{image.width} * image.height * 2);
  for (std::uint32_t r = 0; r < image.height; ++r) {
    const std::uint8_t* p = image.pixel(0, r);
    std::uint8_t* o = out.data() + std::size_t{r} * image.width * 2;
    for (std::uint32_t c = 0; c + 1 < image.width; c += 2, p += 8, o += 4) {
      const int b0 = p[0], g0 = p[1], r0 = p[2], b1 = p[4], g1 = p[5], r1 = p[6];
      // Each luma in 16 … 235 and each chroma in 16 … 240 for any 8-bit input; the pair
      // shares the mean of its two chromas (the sums are shifted by one more bit).
      o[0] = static_cast<std::uint8_t>(((66 * r0 + 129 * g0 + 25 * b0 + 128) >> 8) + 16);
      o[1] = static_cast<std::uint8_t>(
          ((-38 * (r0 + r1) - 74 * (g0 + g1) + 112 * (b0 + b1) + 256) >> 9) + 128);
      o[2] = static_cast<std::uint8_t>(((66 * r1 + 129 * g1 + 25 * b1 + 128) >> 8) + 16);
      o[3] = static_cast<std::uint8_t>(
          ((112 * (r0 + r1) - 94 * (g0 + g1) - 18 * (b0 + b1) + 256) >> 9) + 128);
    }
  }
  return out;
}

}  // namespace lumra::camera
