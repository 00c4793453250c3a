#include "lumra/camera/feed.hpp"

#include <gtest/gtest.h>

#include "camera_fixtures.hpp"
#include "lumra/camera/paint.hpp"
#include "lumra/testing/eventually.hpp"

namespace lumra::camera {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// A feed into the in-process sink, with a webcam of generated 1920 × 1080 frames.
struct Rig {
  std::shared_ptr<FrameSink> sink = std::make_shared<FrameSink>(4);
  std::shared_ptr<std::atomic<int>> webcams_alive = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> webcam_opens{0};
  std::atomic<bool> webcam_fails{false};

  FeedOptions options() {
    FeedOptions o;
    o.look = Look::from_settings("white", 1.0);
    o.font = test::caption_font();
    o.sink = FrameSink::opener(sink);
    o.open_webcam =
        [this](const std::optional<std::string>&) -> std::expected<std::unique_ptr<Webcam>, Error> {
      ++webcam_opens;
      if (webcam_fails) return std::unexpected(Error("no webcam"));
      return std::make_unique<test::GeneratedWebcam>(1920, 1080, webcams_alive);
    };
    return o;
  }

  // The next frame that `holds`, taken from the sink.
  template <class P>
  std::optional<Image> frame_where(P holds) {
    std::optional<Image> found;
    const bool ok = eventually([&] {
      auto f = sink->take();
      if (f && holds(*f)) found = std::move(f);
      return found.has_value();
    });
    return ok ? found : std::nullopt;
  }
};

bool is(const std::uint8_t* p, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  return p[0] == b && p[1] == g && p[2] == r && p[3] == 255;
}
bool webcam_picture(const Image& f) { return is(f.pixel(10, 10), 0x30, 0x60, 0x90); }
bool background(const Image& f) { return is(f.pixel(10, 10), 0x14, 0x11, 0x0F); }
// The caption box: the strip's bottom edge is frame row 680, its centre column 640.
bool boxed(const Image& f) { return is(f.pixel(640, 660), 0, 0, 0); }

TEST(Feed, SendsNothingUntilTheCameraIsShown) {
  Rig rig;
  auto feed = Feed::start(rig.options());
  ASSERT_TRUE(feed) << feed.error().message();
  ASSERT_TRUE(eventually([&] { return (*feed)->status().connected; }));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(rig.sink->sent(), 0u);
  EXPECT_EQ(rig.webcam_opens, 0);
  EXPECT_EQ((*feed)->status(), (FeedStatus{std::nullopt, true, false, false}));
}

TEST(Feed, FramesShowTheWebcamWithTheCaptionBoxAtTheBottom) {
  Rig rig;
  rig.sink->set_watched(true);
  auto feed = Feed::start(rig.options());
  ASSERT_TRUE(feed);
  (*feed)->set_caption("Hello   everyone");
  auto frame = rig.frame_where([](const Image& f) { return webcam_picture(f) && boxed(f); });
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->bytes.size(), 1280u * 720 * 4);
  // Everything the caption changed lies in a centred box ending 40 rows above the bottom.
  test::Bounds box;
  for (std::uint32_t y = 0; y < 720; ++y)
    for (std::uint32_t x = 0; x < 1280; ++x)
      if (!is(frame->pixel(x, y), 0x30, 0x60, 0x90)) {
        box.left = std::min(box.left, x), box.right = std::max(box.right, x);
        box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
      }
  EXPECT_NEAR((box.left + box.right + 1) / 2.0, 640, 1.5);
  EXPECT_NEAR(box.bottom, 679, 1);
  EXPECT_NEAR(680 - box.top, kLinePitch + 36, 1.5);  // one line
  // Above the strip and beside the box the webcam shows unchanged.
  EXPECT_TRUE(is(frame->pixel(640, 470), 0x30, 0x60, 0x90));
  EXPECT_TRUE(is(frame->pixel(5, 700), 0x30, 0x60, 0x90));
  EXPECT_TRUE(is(frame->pixel(640, 719), 0x30, 0x60, 0x90));
  EXPECT_TRUE(eventually([&] {
    return (*feed)->status() == FeedStatus{"Generated Cam", true, true, false};
  }));

  (*feed)->clear_caption();
  EXPECT_TRUE(rig.frame_where([](const Image& f) { return webcam_picture(f) && !boxed(f); }));
}

TEST(Feed, WithoutAWebcamTheCaptionIsOnTheDarkBackground) {
  Rig rig;
  rig.webcam_fails = true;
  rig.sink->set_watched(true);
  auto feed = Feed::start(rig.options());
  ASSERT_TRUE(feed);
  (*feed)->set_caption("No camera here");
  EXPECT_TRUE(rig.frame_where([](const Image& f) { return background(f) && boxed(f); }));
  EXPECT_TRUE(eventually([&] {
    return (*feed)->status() == FeedStatus{std::nullopt, true, true, true};
  }));
  // A failed webcam is not tried again while the camera stays shown…
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rig.webcam_opens, 1);
  // …but after it stopped being shown and is shown again.
  rig.sink->set_watched(false);
  ASSERT_TRUE(eventually([&] { return !(*feed)->status().in_use; }));
  rig.webcam_fails = false;
  rig.sink->set_watched(true);
  EXPECT_TRUE(rig.frame_where(webcam_picture));
  EXPECT_EQ(rig.webcam_opens, 2);
}

TEST(Feed, TheWebcamIsClosedWhileNobodyWatchesAndWhenTheFeedEnds) {
  Rig rig;
  rig.sink->set_watched(true);
  auto feed = Feed::start(rig.options());
  ASSERT_TRUE(feed);
  ASSERT_TRUE(rig.frame_where(webcam_picture));
  EXPECT_EQ(*rig.webcams_alive, 1);
  rig.sink->set_watched(false);
  EXPECT_TRUE(eventually([&] { return *rig.webcams_alive == 0; }));
  EXPECT_TRUE(eventually([&] {
    return (*feed)->status() == FeedStatus{std::nullopt, true, false, false};
  }));
  rig.sink->set_watched(true);
  ASSERT_TRUE(eventually([&] { return *rig.webcams_alive == 1; }));
  feed->reset();
  EXPECT_EQ(*rig.webcams_alive, 0);
}

TEST(Feed, ACaptionGoesAfterSixWholeSecondsUnlessItsWordsChange) {
  base::ManualClock clock;
  Rig rig;
  rig.webcam_fails = true;
  rig.sink->set_watched(true);
  auto options = rig.options();
  options.clock = &clock;
  auto feed = Feed::start(std::move(options));
  ASSERT_TRUE(feed);
  (*feed)->set_caption("Still here");
  ASSERT_TRUE(rig.frame_where(boxed));
  clock.advance(6900ms);
  ASSERT_TRUE(rig.frame_where(boxed));
  clock.advance(100ms);
  ASSERT_TRUE(rig.frame_where([](const Image& f) { return !boxed(f); }));
  (*feed)->set_caption("Still   here");  // the same words
  while (rig.sink->take()) {
  }
  for (int i = 0; i < 5; ++i) {
    auto f = rig.frame_where([](const Image&) { return true; });
    ASSERT_TRUE(f);
    EXPECT_FALSE(boxed(*f));
  }
  (*feed)->set_caption("Something new");
  EXPECT_TRUE(rig.frame_where(boxed));
}

TEST(Feed, AFullSinkDropsFramesAndAMissingOneIsLookedForAgain) {
  Rig rig;
  rig.sink->set_present(false);
  rig.sink->set_watched(true);
  auto feed = Feed::start(rig.options());
  ASSERT_TRUE(feed);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE((*feed)->status().connected);
  rig.sink->set_present(true);
  // Nobody reads: the queue fills and later frames are dropped, the feed going on.
  EXPECT_TRUE(eventually([&] { return rig.sink->dropped() >= 5; }));
  EXPECT_EQ(rig.sink->sent(), 4u);
  EXPECT_EQ(rig.sink->opens(), 1u);
  EXPECT_TRUE((*feed)->status().in_use);
}

TEST(Feed, StartsWithTheSystemFontWithoutFontBytes) {
  Rig rig;
  rig.sink->set_watched(true);
  auto options = rig.options();
  options.font.reset();
  auto feed = Feed::start(std::move(options));
  ASSERT_TRUE(feed) << feed.error().message();
  (*feed)->set_caption("System font");
  EXPECT_TRUE(rig.frame_where(boxed));
}

}  // namespace
}  // namespace lumra::camera
