#include "lumra/camera/frame.hpp"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <random>

#include "camera_fixtures.hpp"
#include "lumra/camera/webcam.hpp"

namespace lumra::camera {
namespace {

using test::coordinates;

struct Sample {
  std::uint32_t x, y, sx, sy;
};
struct CoverCase {
  std::uint32_t w, h;
  std::vector<Sample> samples;
};

TEST(Cover, TakesTheNearestSourcePixelAtOneScaleAroundTheCentre) {
  const CoverCase cases[] = {
      // 1.5 × in both directions: no crop.
      {1920, 1080, {{0, 0, 0, 0}, {1, 1, 2, 2}, {2, 2, 3, 3}, {1279, 719, 1919, 1079}}},
      // 4:3 is cropped at top and bottom: rows 60 … 419 of 480 are shown.
      {640, 480, {{0, 0, 0, 60}, {1, 1, 0, 60}, {2, 2, 1, 61}, {1279, 719, 639, 419}}},
      // A wide source is cropped at the sides.
      {2560, 720, {{0, 0, 640, 0}, {1279, 719, 1919, 719}}},
      // The frame's own size is one to one.
      {1280, 720, {{0, 0, 0, 0}, {517, 301, 517, 301}, {1279, 719, 1279, 719}}},
      // One pixel fills the frame.
      {1, 1, {{0, 0, 0, 0}, {1279, 719, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const Image source = coordinates(c.w, c.h);
    Image frame = Image::background();
    frame.cover_from(source);
    for (const auto& s : c.samples) {
      const std::uint8_t* got = frame.pixel(s.x, s.y);
      const std::uint8_t* want = source.pixel(s.sx, s.sy);
      EXPECT_EQ(got[0], want[0]) << s.x << "," << s.y;
      EXPECT_EQ(got[1], want[1]) << s.x << "," << s.y;
      EXPECT_EQ(got[2], want[2]) << s.x << "," << s.y;
      EXPECT_EQ(got[3], 255);
    }
  }
}

TEST(Cover, AnEmptySourceLeavesTheFrameAsItWas) {
  Image frame = Image::background();
  frame.cover_from(Image{});
  frame.cover_from(Image{{}, 0, 10});
  EXPECT_EQ(frame, Image::background());
}

TEST(Overlay, BlendsPremultipliedPixelsExactly) {
  struct Case {
    std::uint8_t src[4], dst[4], want[4];
  };
  const Case cases[] = {
      {{9, 9, 9, 0}, {10, 20, 30, 40}, {10, 20, 30, 40}},  // transparent: kept
      {{1, 2, 3, 255}, {10, 20, 30, 40}, {1, 2, 3, 40}},   // opaque: replaced, alpha kept
      {{100, 50, 0, 128}, {200, 100, 255, 255}, {200, 100, 127, 255}},
      {{250, 250, 250, 10}, {255, 255, 255, 7}, {255, 255, 255, 7}},  // saturates at 255
  };
  for (const auto& c : cases) {
    Image dst{{c.dst[0], c.dst[1], c.dst[2], c.dst[3]}, 1, 1};
    dst.overlay(Image{{c.src[0], c.src[1], c.src[2], c.src[3]}, 1, 1}, 0, 0);
    EXPECT_EQ(dst.bytes, std::vector<std::uint8_t>(c.want, c.want + 4))
        << int(c.src[3]) << " over " << int(c.dst[0]);
  }
}

TEST(Overlay, IsClippedToTheDestination) {
  Image strip{std::vector<std::uint8_t>(20 * 300 * 4, 0), 20, 300};
  for (std::size_t i = 0; i < strip.bytes.size(); i += 4) strip.bytes[i + 3] = 255;  // black
  struct Case {
    std::uint32_t x, y;
    std::size_t blackened;
  };
  for (const Case c : {Case{1270, 700, 10 * 20}, Case{0, 0, 20 * 300}, Case{1280, 0, 0},
                       Case{5000, 5000, 0}, Case{0, 720, 0}, Case{0, 600, 20 * 120}}) {
    Image frame = Image::background();
    frame.overlay(strip, c.x, c.y);
    std::size_t black = 0;
    for (std::size_t i = 0; i < frame.bytes.size(); i += 4)
      black += frame.bytes[i] == 0 && frame.bytes[i + 1] == 0 && frame.bytes[i + 2] == 0;
    EXPECT_EQ(black, c.blackened) << c.x << "," << c.y;
  }
}

TEST(Compose, CoversTheBaseAndBlendsTheStripFromItsRowDown) {
  const Image base = coordinates(640, 360);  // scaled 2 ×
  Image strip{std::vector<std::uint8_t>(1280 * 240 * 4, 0), 1280, 240};
  std::uint8_t* mark = strip.pixel(640, 10);
  mark[0] = 7, mark[1] = 8, mark[2] = 9, mark[3] = 255;

  const Image frame = compose(base, &strip, kStripRow);
  ASSERT_EQ(frame.width, 1280u);
  ASSERT_EQ(frame.height, 720u);
  EXPECT_EQ(frame.pixel(640, 490)[0], 7);
  EXPECT_EQ(frame.pixel(640, 490)[2], 9);
  // Transparent strip pixels and everything above the strip show the base.
  for (auto [x, y] : {std::pair{641u, 490u}, {0u, 479u}, {1279u, 719u}, {100u, 200u}}) {
    EXPECT_EQ(frame.pixel(x, y)[0], base.pixel(x / 2, y / 2)[0]) << x << "," << y;
    EXPECT_EQ(frame.pixel(x, y)[1], base.pixel(x / 2, y / 2)[1]) << x << "," << y;
    EXPECT_EQ(frame.pixel(x, y)[3], 255);
  }
  EXPECT_EQ(compose(Image{}, nullptr, kStripRow), Image::background());
}

TEST(Rows, PaddedRowsArePackedOpaqueAndShortStridesRefused) {
  // Two rows of two pixels, 4 bytes of padding after each.
  const std::vector<std::uint8_t> rows = {1, 2, 3, 0, 4,  5,  6,  0, 99, 99, 99, 99,
                                          7, 8, 9, 0, 10, 11, 12, 0, 99, 99, 99, 99};
  auto packed = read_rows(rows, 2, 2, 12);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->bytes,
            (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
  // The last row needs no padding after it.
  EXPECT_TRUE(read_rows(std::span(rows).first(20), 2, 2, 12));
  EXPECT_FALSE(read_rows(std::span(rows).first(19), 2, 2, 12));
  EXPECT_FALSE(read_rows(rows, 2, 2, 7));  // below width × 4
  EXPECT_FALSE(read_rows(rows, 0, 2, 12));
  EXPECT_FALSE(read_rows(rows, 2, 0, 12));
}

TEST(Rows, FourTwoTwoFramesRoundTripAndDecodeKnownColours) {
  // Limited-range white, black and grey decode to themselves.
  const std::vector<std::uint8_t> yuyv = {235, 128, 16, 128, 126, 128, 126, 128};
  auto img = read_yuyv_rows(yuyv, 2, 2, 4);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixel(0, 0)[0], 255);
  EXPECT_EQ(img->pixel(1, 0)[1], 0);
  EXPECT_NEAR(img->pixel(0, 1)[2], 128, 1);
  EXPECT_FALSE(read_yuyv_rows(yuyv, 3, 2, 6));  // odd widths have no chroma pair
  EXPECT_FALSE(read_yuyv_rows(yuyv, 2, 2, 3));

  // Flat colours survive the way out to a meeting application and back.
  for (std::array<std::uint8_t, 3> bgr : {std::array<std::uint8_t, 3>{0x14, 0x11, 0x0F},
                                          {255, 255, 255},
                                          {0, 0, 255},
                                          {40, 200, 90}}) {
    Image flat{std::vector<std::uint8_t>(8 * 2 * 4), 8, 2};
    for (std::size_t i = 0; i < flat.bytes.size(); i += 4)
      flat.bytes[i] = bgr[0], flat.bytes[i + 1] = bgr[1], flat.bytes[i + 2] = bgr[2],
      flat.bytes[i + 3] = 255;
    const auto out = to_yuyv(flat);
    ASSERT_EQ(out.size(), 8u * 2 * 2);
    auto back = read_yuyv_rows(out, 8, 2, 16);
    ASSERT_TRUE(back);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back->pixel(5, 1)[k], bgr[k], 3) << k;
  }
}

// Frames of any size, stride and length from a device: a picture exactly when its rows
// fit, never a read past the bytes.
TEST(Rows, RandomDeviceFramesAreReadOnlyWhenTheirRowsFit) {
  std::mt19937 rng(62);
  const std::uint32_t formats[] = {V4L2_PIX_FMT_BGR32, V4L2_PIX_FMT_YUYV, 0x47504A4D, 0};
  for (int run = 0; run < 3000; ++run) {
    const std::uint32_t w = rng() % 40, h = rng() % 40;
    const std::uint32_t fourcc = formats[rng() % 4];
    const std::size_t bpp = fourcc == V4L2_PIX_FMT_YUYV ? 2 : 4;
    const std::size_t stride = rng() % (w * 5 + 8);
    const std::size_t length = rng() % (stride * h + 16);
    std::vector<std::uint8_t> data(length);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const auto got = decode_frame(fourcc, data, w, h, stride);
    const bool fits = w > 0 && h > 0 && stride >= w * bpp && (h - 1) * stride + w * bpp <= length &&
                      (bpp == 4 || w % 2 == 0);
    const bool known = fourcc == V4L2_PIX_FMT_BGR32 || fourcc == V4L2_PIX_FMT_YUYV;
    ASSERT_EQ(got.has_value(), known && fits)
        << w << "x" << h << " stride " << stride << " len " << length << " fourcc " << fourcc;
    if (got) {
      ASSERT_EQ(got->bytes.size(), std::size_t{w} * h * 4);
      for (std::size_t i = 3; i < got->bytes.size(); i += 4) ASSERT_EQ(got->bytes[i], 255);
    }
  }
  // A whole 720p frame from a webcam.
  std::vector<std::uint8_t> frame(1280 * 720 * 2, 128);
  auto big = decode_frame(V4L2_PIX_FMT_YUYV, frame, 1280, 720, 2560);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 1280u);
}

}  // namespace
}  // namespace lumra::camera
