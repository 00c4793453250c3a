#include "lumra/testing/contrast.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumra::testing {
namespace {

using nlohmann::json;

// A picture of `width` × `height` in one colour.
ScreenImage flat(int width, int height, ScreenImage::Rgb c) {
  ScreenImage img;
  img.width = width;
  img.height = height;
  for (int i = 0; i < width * height; ++i)
    img.rgb.insert(img.rgb.end(), {std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b)});
  return img;
}

void paint(ScreenImage& img, int x0, int y0, int x1, int y1, ScreenImage::Rgb c) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const std::size_t i = (std::size_t(y) * img.width + x) * 3;
      img.rgb[i] = std::uint8_t(c.r);
      img.rgb[i + 1] = std::uint8_t(c.g);
      img.rgb[i + 2] = std::uint8_t(c.b);
    }
}

// A text as the page tells it; the page's own idea of what is behind it is white, as a
// translucent page over a light canvas would say.
json text(const char* words, std::vector<double> colour, std::vector<double> box) {
  return {{"words", words},
          {"where", "#t"},
          {"colour", colour},
          {"behind", {255, 255, 255}},
          {"box", box}};
}

// What is behind a text is what the picture shows there, not what the page's colours say:
// light words on a dark glass read well whatever the page takes for its canvas, and the
// strokes of the words do not count as their ground.
TEST(ContrastOnPixels, TextIsReadAgainstThePixelsBehindIt) {
  ScreenImage shot = flat(200, 100, {255, 255, 255});
  paint(shot, 10, 10, 110, 40, {0x2a, 0x2b, 0x30});
  // Strokes in the text's colour over a third of its box.
  for (int x = 12; x < 108; x += 3) paint(shot, x, 12, x + 1, 38, {0xf4, 0xf5, 0xf7});
  EXPECT_EQ(low_contrast_on(shot, 1,
                            json::array({text("light", {0xf4, 0xf5, 0xf7, 1}, {10, 10, 110, 40})})),
            std::vector<std::string>{});
  EXPECT_EQ(low_contrast_on(shot, 1,
                            json::array({text("quiet", {0x80, 0x85, 0x8f, 1}, {10, 10, 110, 40})})),
            std::vector<std::string>{"contrast 3.81: quiet in #t"});
  // A translucent colour is laid over what the picture shows.
  EXPECT_EQ(low_contrast_on(shot, 1,
                            json::array({text("faded", {255, 255, 255, 0.4}, {10, 10, 110, 40})})),
            std::vector<std::string>{"contrast 3.57: faded in #t"});
  // The same words on the white part of the picture.
  EXPECT_EQ(low_contrast_on(
                shot, 1, json::array({text("light", {0xf4, 0xf5, 0xf7, 1}, {120, 50, 190, 90})})),
            std::vector<std::string>{"contrast 1.09: light in #t"});
}

// The page's boxes are in CSS pixels: at twice the text size the picture holds them at
// twice the place; a box the picture does not hold is left out.
TEST(ContrastOnPixels, BoxesAreScaledToThePictureAndThoseOutsideItLeftOut) {
  ScreenImage shot = flat(200, 100, {0x2a, 0x2b, 0x30});
  paint(shot, 100, 50, 200, 100, {255, 255, 255});
  const json words = json::array({text("light", {0xf4, 0xf5, 0xf7, 1}, {50, 25, 100, 50})});
  EXPECT_EQ(low_contrast_on(shot, 1, words), std::vector<std::string>{});
  EXPECT_EQ(low_contrast_on(shot, 2, words),
            std::vector<std::string>{"contrast 1.09: light in #t"});
  EXPECT_EQ(low_contrast_on(shot, 1,
                            json::array({text("off", {0xf4, 0xf5, 0xf7, 1}, {300, 10, 400, 40})})),
            std::vector<std::string>{});
  EXPECT_EQ(low_contrast_on(shot, 1, json::array()), std::vector<std::string>{});
}

// A text counts where two pictures taken one after the other show its box alike: one the
// window painted between them (a line coming in, a bubble fading) is of no one moment,
// while a caret blinking in a field leaves the field's words to read.
TEST(ContrastOnPixels, OnlyBoxesTwoPicturesShowAlikeAreRead) {
  const ScreenImage first = flat(200, 100, {0xe1, 0xe1, 0xe3});
  const json words = json::array({text("still", {0x65, 0x6a, 0x73, 1}, {10, 10, 110, 40}),
                                  text("coming", {0x65, 0x6a, 0x73, 1}, {10, 50, 110, 90}),
                                  text("field", {0x65, 0x6a, 0x73, 1}, {120, 10, 190, 40})});
  ScreenImage second = first;
  // Half of one box painted meanwhile; a caret's 1 × 26 pixels in another.
  paint(second, 10, 50, 60, 90, {0xd7, 0xd7, 0xd9});
  paint(second, 150, 12, 151, 38, {0x15, 0x17, 0x1b});
  auto names = [](const json& texts) {
    std::vector<std::string> out;
    for (const json& t : texts) out.push_back(t.at("words"));
    return out;
  };
  EXPECT_EQ(names(alike_in(first, second, 1, words)), (std::vector<std::string>{"still", "field"}));
  EXPECT_EQ(names(alike_in(first, first, 1, words)),
            (std::vector<std::string>{"still", "coming", "field"}));
  // More than a caret: a fifth of the field's box changed, though the most of it did not.
  paint(second, 120, 12, 134, 38, {0x15, 0x17, 0x1b});
  EXPECT_EQ(names(alike_in(first, second, 1, words)), (std::vector<std::string>{"still"}));
  // Pictures of two sizes are of two layouts; a box the pictures do not hold is left out.
  EXPECT_EQ(names(alike_in(first, flat(100, 100, {0xe1, 0xe1, 0xe3}), 1, words)),
            std::vector<std::string>{});
  EXPECT_EQ(names(alike_in(first, first, 1,
                           json::array({text("off", {0, 0, 0, 1}, {300, 10, 400, 40})}))),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace lumra::testing
