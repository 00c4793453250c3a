#include "setup/app_icon.hpp"

#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <random>

#include <gtest/gtest.h>

#include "lumra/testing/env.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"

namespace lumra::setup::app_icon {
namespace {

namespace fs = std::filesystem;

// A PNG of any kind libpng writes: `samples` holds each row's bytes as the type packs them.
struct Png {
  std::uint32_t w = 1, h = 1;
  int type = PNG_COLOR_TYPE_RGB_ALPHA;
  int depth = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> samples;
  std::vector<png_color> palette;
  std::vector<png_byte> trns;
};

void append(png_structp p, png_bytep d, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(d), n);
}

std::string write(const Png& img) {
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  std::string out;
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_write_struct(&p, &info);
    return {};
  }
  png_set_write_fn(p, &out, append, nullptr);
  png_set_IHDR(p, info, img.w, img.h, img.depth, img.type,
               img.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!img.palette.empty())
    png_set_PLTE(p, info, img.palette.data(), static_cast<int>(img.palette.size()));
  if (!img.trns.empty())
    png_set_tRNS(p, info, img.trns.data(), static_cast<int>(img.trns.size()), nullptr);
  png_write_info(p, info);
  const std::size_t row = img.samples.size() / img.h;
  std::vector<png_bytep> rows(img.h);
  for (std::uint32_t y = 0; y < img.h; ++y)
    rows[y] = const_cast<png_bytep>(img.samples.data() + y * row);
  png_write_image(p, rows.data());
  png_write_end(p, nullptr);
  png_destroy_write_struct(&p, &info);
  return out;
}

Image solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> px) {
  Image im{w, h, {}};
  for (std::size_t i = 0; i < std::size_t(w) * h; ++i)
    im.rgba.insert(im.rgba.end(), px.begin(), px.end());
  return im;
}

std::array<std::uint8_t, 4> pixel(const Image& im, std::size_t x, std::size_t y) {
  const std::size_t at = (y * im.width + x) * 4;
  return {im.rgba[at], im.rgba[at + 1], im.rgba[at + 2], im.rgba[at + 3]};
}

std::string unbase64(const std::string& s) {
  std::string out(s.size(), '\0');
  int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<std::size_t>(n) - std::count(s.end() - 2, s.end(), '='));
  return out;
}

TEST(AppIcon, SizesAreKeptOrBoxAveragedToThirtyTwo) {
  EXPECT_EQ(fit(solid(16, 16, {1, 2, 3, 4}))->width, 16u);
  EXPECT_EQ(fit(solid(32, 32, {1, 2, 3, 4}))->width, 32u);
  auto big = fit(solid(33, 33, {9, 9, 9, 9}));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 32u);
  EXPECT_EQ(big->height, 32u);
  EXPECT_EQ(pixel(*big, 31, 31), (std::array<std::uint8_t, 4>{9, 9, 9, 9}));

  // 64 × 32: each pixel averages two neighbours of a row; colour and alpha apart.
  Image wide{64, 32, {}};
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      const std::uint8_t v = x % 2 ? 201 : 100;
      wide.rgba.insert(wide.rgba.end(), {v, 0, static_cast<std::uint8_t>(y),
                                         static_cast<std::uint8_t>(x % 2 ? 255 : 0)});
    }
  auto squeezed = fit(wide);
  ASSERT_TRUE(squeezed);
  EXPECT_EQ(pixel(*squeezed, 5, 7), (std::array<std::uint8_t, 4>{150, 0, 7, 127}));

  // 1024 × 1024: every target pixel is the mean of a 32 × 32 box.
  Image huge{1024, 1024, std::vector<std::uint8_t>(1024 * 1024 * 4)};
  for (std::size_t y = 0; y < 1024; ++y)
    for (std::size_t x = 0; x < 1024; ++x) {
      const std::size_t at = (y * 1024 + x) * 4;
      huge.rgba[at] = (x / 32 + y / 32) % 2 ? 255 : 0;
      huge.rgba[at + 1] = static_cast<std::uint8_t>(x % 32 < 16 ? 10 : 20);
      huge.rgba[at + 3] = 255;
    }
  auto boxed = fit(huge);
  ASSERT_TRUE(boxed);
  EXPECT_EQ(pixel(*boxed, 0, 0), (std::array<std::uint8_t, 4>{0, 15, 0, 255}));
  EXPECT_EQ(pixel(*boxed, 1, 0), (std::array<std::uint8_t, 4>{255, 15, 0, 255}));

  EXPECT_FALSE(fit(Image{0, 0, {}}));
  EXPECT_FALSE(fit(Image{4, 4, std::vector<std::uint8_t>(10)}));
}

TEST(AppIcon, EveryKindOfPngBecomesRgba) {
  // Greyscale with alpha keeps its alpha, with three equal colour channels.
  Png ga{2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {40, 200, 90, 7}, {}, {}};
  auto im = decode_png(write(ga));
  ASSERT_TRUE(im);
  EXPECT_EQ(im->rgba, (std::vector<std::uint8_t>{40, 40, 40, 200, 90, 90, 90, 7}));
  // A palette with a transparency chunk.
  Png pal{2, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1}, {{10, 20, 30}, {40, 50, 60}}, {128}};
  im = decode_png(write(pal));
  ASSERT_TRUE(im);
  EXPECT_EQ(im->rgba, (std::vector<std::uint8_t>{10, 20, 30, 128, 40, 50, 60, 255}));
  // One bit per sample widens to 8; 16 bits narrow to 8.
  Png bits{8, 1, PNG_COLOR_TYPE_GRAY, 1, false, {0b10000001}, {}, {}};
  im = decode_png(write(bits));
  ASSERT_TRUE(im);
  EXPECT_EQ(pixel(*im, 0, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(pixel(*im, 1, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  Png deep{1, 1, PNG_COLOR_TYPE_RGB, 16, false, {0x12, 0x34, 0xab, 0xcd, 0xff, 0x00}, {}, {}};
  im = decode_png(write(deep));
  ASSERT_TRUE(im);
  EXPECT_EQ(im->rgba, (std::vector<std::uint8_t>{0x12, 0xab, 0xff, 255}));
  // Interlaced images are put back together.
  Png inter{3, 3, PNG_COLOR_TYPE_RGB, 8, true, {}, {}, {}};
  for (int i = 0; i < 27; ++i) inter.samples.push_back(static_cast<std::uint8_t>(i * 9));
  im = decode_png(write(inter));
  ASSERT_TRUE(im);
  EXPECT_EQ(pixel(*im, 2, 2), (std::array<std::uint8_t, 4>{216, 225, 234, 255}));

  EXPECT_FALSE(decode_png(""));
  EXPECT_FALSE(decode_png("\x89PNG\r\n\x1a\n not really"));
}

TEST(AppIcon, TheDataUrlHoldsTheFittedImage) {
  Png rgba{64, 64, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {}};
  for (int i = 0; i < 64 * 64; ++i) rgba.samples.insert(rgba.samples.end(), {255, 0, 0, 255});
  auto url = data_url_of_png(write(rgba));
  ASSERT_TRUE(url);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(url->starts_with(prefix));
  auto back = decode_png(unbase64(url->substr(prefix.size())));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 32u);
  EXPECT_EQ(pixel(*back, 10, 10), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

TEST(AppIcon, RandomAndLargePngsNeverBreakTheDecoder) {
  Png noise{200, 200, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {}};
  std::mt19937 rng(107);
  for (int i = 0; i < 200 * 200 * 4; ++i) noise.samples.push_back(static_cast<std::uint8_t>(rng()));
  const std::string large = write(noise);
  ASSERT_GT(large.size(), 100'000u);
  auto im = decode_png(large);
  ASSERT_TRUE(im);
  EXPECT_EQ(fit(*im)->width, 32u);
  Png small{9, 7, PNG_COLOR_TYPE_PALETTE, 4, true, {}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {}};
  for (int i = 0; i < 7 * 5; ++i)
    small.samples.push_back(static_cast<std::uint8_t>(rng() % 3 * 0x11));
  const std::string good = write(small);
  for (int round = 0; round < 1000; ++round) {
    std::string bad = good;
    for (int k = 0; k < 1 + static_cast<int>(rng() % 5); ++k)
      bad[rng() % bad.size()] = static_cast<char>(rng());
    if (rng() % 3 == 0) bad.resize(rng() % bad.size());
    if (auto d = decode_png(bad)) {
      EXPECT_EQ(d->rgba.size(), std::size_t(d->width) * d->height * 4);
    }
  }
}

// An icon theme and a desktop entry of the test's own, where the system looks for them.
TEST(AppIcon, TheSystemIconOfAnApplication) {
  testing::TempDir data;
  const fs::path theme = data.path() / "icons/hicolor";
  setup::test::put(theme / "index.theme",
                   "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\n"
                   "Type=Fixed\n");
  Png green{48, 48, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {}};
  for (int i = 0; i < 48 * 48; ++i) green.samples.insert(green.samples.end(), {0, 200, 0, 255});
  setup::test::put(theme / "48x48/apps/lumra-test-player.png", write(green));
  const fs::path program = data.path() / "bin/lumra-test-player";
  setup::test::put(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_all);  // an entry whose program cannot run is void
  const fs::path entry = data.path() / "applications/lumra-test-player.desktop";
  setup::test::put(entry, "[Desktop Entry]\nType=Application\nName=Test Player\nExec=" +
                              program.string() + " %U\nIcon=lumra-test-player\n");
  const std::string dirs = data.path().string() + ":/usr/share";
  testing::ScopedEnv env("XDG_DATA_DIRS", dirs.c_str());
  testing::ScopedEnv home("XDG_DATA_HOME", data.path().c_str());

  for (const fs::path& p : {program, entry}) {
    auto url = data_url(p.string());
    ASSERT_TRUE(url) << p;
    auto im = decode_png(unbase64(url->substr(22)));
    ASSERT_TRUE(im);
    EXPECT_LE(im->width, 32u);
    EXPECT_EQ(im->width, im->height);
    EXPECT_EQ(pixel(*im, 5, 5), (std::array<std::uint8_t, 4>{0, 200, 0, 255})) << p;
  }
  // A path the system does not know, not even valid text, still gets the generic icon.
  if (fs::exists("/usr/share/icons/Adwaita/index.theme")) {
    auto generic = data_url("/no/such/\xff\xfe-app");
    ASSERT_TRUE(generic);
    EXPECT_TRUE(generic->starts_with("data:image/png;base64,"));
  }
}

}  // namespace
}  // namespace lumra::setup::app_icon
