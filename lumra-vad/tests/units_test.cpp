#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <vector>

#include "lumra/vad/units.hpp"

namespace lumra::vad {
namespace {

// Frames whose samples carry their own position, so cuts can be checked exactly.
struct Feed {
  Segmenter seg{1000, 12000};
  std::uint64_t pos = 0;
  std::optional<std::uint64_t> pause;

  std::optional<Unit> push(std::optional<Boundary> b = std::nullopt, std::size_t n = 512) {
    std::vector<float> frame(n);
    std::iota(frame.begin(), frame.end(), static_cast<float>(pos));
    pos += n;
    return seg.push_near_pause(frame, b, [this](std::uint64_t, std::uint64_t) { return pause; });
  }
};

void expect_positions(const Unit& u) {
  for (std::size_t i = 0; i < u.samples.size(); i += 97)
    ASSERT_EQ(u.samples[i], static_cast<float>(u.start + i)) << i;
}

TEST(Segmenter, PrerollKeepsTheLastThreeFramesBeforeTheUnitOpens) {
  Feed f;
  for (int i = 0; i < 6; ++i) f.push();
  EXPECT_EQ(f.seg.preroll().size(), 1536u);
  EXPECT_GE(f.seg.preroll().capacity(), 2048u);
  f.push(Boundary::start(6 * 512 - 1600));
  EXPECT_EQ(f.seg.start(), 3u * 512);
  EXPECT_EQ(f.seg.speech().size(), 4u * 512);
  EXPECT_TRUE(f.seg.preroll().empty());
  // Odd-sized pushes keep exactly 1536 samples.
  Feed g;
  g.push(std::nullopt, 1000);
  g.push(std::nullopt, 1000);
  EXPECT_EQ(g.seg.preroll().size(), 1536u);
  EXPECT_EQ(g.seg.preroll().front(), 464.0f);
}

TEST(Segmenter, StartWhileEndedKeepsTheUnitGoing) {
  Feed f;
  f.push(Boundary::start(0));
  f.push(Boundary::end(0));
  EXPECT_EQ(f.seg.ended(), std::optional<std::size_t>(0));
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(f.push());
  EXPECT_EQ(f.seg.ended(), std::optional<std::size_t>(20));
  f.push(Boundary::start(0));
  EXPECT_FALSE(f.seg.ended());
  EXPECT_TRUE(f.seg.speaking());
  for (int i = 0; i < 40; ++i) EXPECT_FALSE(f.push());
  EXPECT_EQ(f.seg.speech().size(), 63u * 512);
}

TEST(Segmenter, TooLongUnitIsCutOnlyInsideItself) {
  struct Case {
    std::optional<std::uint64_t> pause;
    std::size_t kept;  // samples of the closed unit
  };
  // 375 frames = 192000 samples.
  for (Case c : {Case{100000, 100000}, Case{std::nullopt, 192000}, Case{0, 192000},
                 Case{192000, 192000}, Case{191999, 191999}}) {
    Feed f;
    f.pause = c.pause;
    f.push(Boundary::start(0));
    std::optional<Unit> u;
    for (int i = 1; i < 375; ++i) {
      u = f.push();
      if (u) break;
    }
    ASSERT_TRUE(u);
    EXPECT_EQ(f.pos, 192000u);
    EXPECT_EQ(u->start, 0u);
    EXPECT_EQ(u->samples.size(), c.kept);
    expect_positions(*u);
    EXPECT_EQ(f.seg.start(), c.kept);
    EXPECT_EQ(f.seg.speech().size(), 192000 - c.kept);
    if (!f.seg.speech().empty()) {
      EXPECT_EQ(f.seg.speech().front(), static_cast<float>(c.kept));
    }
  }
}

TEST(Segmenter, CutAndTakeOpen) {
  Feed f;
  f.push(Boundary::start(0));
  for (int i = 0; i < 9; ++i) f.push();
  EXPECT_FALSE(f.seg.cut(0));
  EXPECT_FALSE(f.seg.cut(5121));
  auto a = f.seg.cut(1000);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->start, 0u);
  EXPECT_EQ(a->samples.size(), 1000u);
  EXPECT_EQ(f.seg.start(), 1000u);
  EXPECT_TRUE(f.seg.speaking());
  auto b = f.seg.cut(5120);  // exactly the end: the whole unit, an empty open one
  ASSERT_TRUE(b);
  EXPECT_EQ(b->start, 1000u);
  EXPECT_EQ(b->samples.size(), 4120u);
  expect_positions(*b);
  EXPECT_TRUE(f.seg.speech().empty());
  EXPECT_EQ(f.seg.start(), 5120u);

  EXPECT_FALSE(f.seg.take_open());
  f.push(Boundary::end(0));
  auto c = f.seg.take_open();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->start, 5120u);
  EXPECT_FALSE(f.seg.ended());
  EXPECT_EQ(f.seg.start(), f.seg.total());

  f.seg.reset();
  EXPECT_EQ(f.seg.total(), 0u);
  EXPECT_FALSE(f.seg.speaking());
  EXPECT_EQ(f.seg.close_ms(), 1000u);
  EXPECT_EQ(f.seg.max_ms(), 12000u);
}

}  // namespace
}  // namespace lumra::vad
