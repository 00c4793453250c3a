#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lumra/camera/caption.hpp"
#include "lumra/camera/look.hpp"

namespace lumra::camera {
namespace {

using namespace std::chrono_literals;

TEST(Look, ContrastAndBackgroundGiveTheColoursAndOpacity) {
  struct Case {
    const char* contrast;
    double background;
    Look want;
  };
  const Look dark{0.9f, {0xF3, 0xF5, 0xF8}, {0x0C, 0x0E, 0x13}};
  auto with = [](Look l, float o) { return l.opacity = o, l; };
  const Case cases[] = {
      {"white", 0.2, {1.0f, {0xFF, 0xFF, 0xFF}, {0, 0, 0}}},
      {"yellow", 0.6, {1.0f, {0xFF, 0xE1, 0x4D}, {0, 0, 0}}},
      {"auto", 0.2, with(dark, 0.5f)},
      {"auto", 0.75, with(dark, 0.75f)},
      {"auto", 3.0, with(dark, 1.0f)},
      {"auto", std::numeric_limits<double>::quiet_NaN(), dark},
      {"auto", std::numeric_limits<double>::infinity(), dark},
      {"White", 0.7, with(dark, 0.7f)},  // compared exactly
  };
  for (const auto& c : cases)
    EXPECT_EQ(Look::from_settings(c.contrast, c.background), c.want)
        << c.contrast << " " << c.background;
}

TEST(Caption, WordsAreJoinedBySingleSpaces) {
  EXPECT_EQ(normalise_caption("  Hello \t\n world\u3000again  "), "Hello world again");
  EXPECT_EQ(normalise_caption(" \t "), "");
}

TEST(Caption, LivesSixWholeSecondsFromItsLastChange) {
  const base::Instant t0{};
  Caption c;
  EXPECT_FALSE(c.showing(t0));
  c.set("Hello  world", t0);
  EXPECT_EQ(c.showing(t0 + 6999ms), "Hello world");
  EXPECT_FALSE(c.showing(t0 + 7s));
  // The same words again do not bring it back; other words do.
  c.set("Hello world", t0 + 7s);
  EXPECT_FALSE(c.showing(t0 + 7s));
  c.set("Hello there", t0 + 8s);
  EXPECT_EQ(c.showing(t0 + 14s), "Hello there");
  c.clear();
  EXPECT_FALSE(c.showing(t0 + 8s));
  EXPECT_FALSE(c.stamp);
  // After a clear the same words are new again.
  c.set("Hello there", t0 + 20s);
  EXPECT_EQ(c.showing(t0 + 21s), "Hello there");
}

}  // namespace
}  // namespace lumra::camera
