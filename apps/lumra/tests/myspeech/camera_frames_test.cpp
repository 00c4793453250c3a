// The camera as my speech drives it, down to the frames: the camera control with the
// camera library's feed into its in-process sink, fed by a my-speech run's events. The
// desktop's sink, a v4l2loopback device, needs a kernel module; this sink takes the same
// frames.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "lumra/camera/feed.hpp"
#include "lumra/testing/eventually.hpp"
#include "myspeech/camera.hpp"
#include "support.hpp"

namespace lumra::myspeech {
namespace {

using namespace std::chrono_literals;
namespace cam = lumra::camera;

std::vector<std::uint8_t> caption_font() {
  std::ifstream in(std::filesystem::path(LUMRA_NPM_MODULES) /
                       "pretendard/dist/web/variable/woff2/PretendardVariable.woff2",
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// No webcam here: the captions go on the dark background.
// Captions never grow old on this clock: only my speech's events change them.
const base::ManualClock& still_clock() {
  static const base::ManualClock clock;
  return clock;
}

cam::FeedOptions options(std::shared_ptr<cam::FrameSink> sink, const camera::Look& look,
                         std::optional<std::vector<std::uint8_t>> font) {
  cam::FeedOptions o;
  o.clock = &still_clock();
  o.look = cam::Look::from_settings(look.contrast, look.background);
  o.font = std::move(font);
  o.sink = cam::FrameSink::opener(std::move(sink));
  o.open_webcam = [](const std::optional<std::string>&)
      -> std::expected<std::unique_ptr<cam::Webcam>, cam::Error> {
    return std::unexpected(cam::Error("no webcam"));
  };
  return o;
}

class SinkFeed final : public camera::Feed {
 public:
  explicit SinkFeed(std::unique_ptr<cam::Feed> feed) : feed_(std::move(feed)) {}
  void set_caption(const std::string& text) override { feed_->set_caption(text); }
  void clear_caption() override { feed_->clear_caption(); }
  camera::FeedStatus status() const override {
    const auto s = feed_->status();
    return {s.in_use, s.webcam, s.no_webcam};
  }

 private:
  std::unique_ptr<cam::Feed> feed_;
};

// The camera library's feed into an in-process sink that a meeting application shows.
class SinkDevice final : public camera::Device {
 public:
  std::shared_ptr<cam::FrameSink> sink = std::make_shared<cam::FrameSink>(4);
  SinkDevice() { sink->set_watched(true); }
  camera::Activation state(std::chrono::milliseconds) override {
    return {camera::Activation::Kind::Active, {}};
  }
  camera::Activation activate(std::chrono::milliseconds) override { return state(0ms); }
  std::expected<std::unique_ptr<camera::Feed>, Error> start(
      std::optional<std::string>, camera::Look look,
      std::optional<std::vector<std::uint8_t>> font) override {
    LUMRA_TRY(feed, cam::Feed::start(options(sink, look, std::move(font))), base::passed_on<Error>);
    return std::make_unique<SinkFeed>(std::move(*feed));
  }
};

// The frame a feed of the same look paints for `caption` (none: no caption), from a feed
// of its own.
cam::Image painted(const camera::Look& look, const std::optional<std::string>& caption) {
  auto sink = std::make_shared<cam::FrameSink>(4);
  sink->set_watched(true);
  auto feed = cam::Feed::start(options(sink, look, caption_font()));
  EXPECT_TRUE(feed);
  if (!feed) return {};
  if (caption) (*feed)->set_caption(*caption);
  std::optional<cam::Image> frame;
  // The first frames may come before the caption was set.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(testing::eventually([&] { return (frame = sink->take()).has_value(); }));
  return frame ? *frame : cam::Image{};
}

Json draft(std::uint64_t id, const std::string& target, int masked) {
  return Json{
      {"kind", "draft"}, {"id", id}, {"source", "s"}, {"target", target}, {"masked", masked}};
}
Json line(std::uint64_t id, const std::string& target) {
  return Json{{"kind", "line"}, {"id", id}, {"source", "s"}, {"target", target}};
}

TEST(CameraFrames, EachFrameHoldsTheCurrentCaptionOfMySpeechInItsBottomBox) {
  const camera::Look look{"white", 0.9};
  auto device = std::make_shared<SinkDevice>();
  struct Shown final : Camera::Surroundings {
    explicit Shown(camera::Look l) : look_(std::move(l)) {}
    bool enabled() override { return true; }
    std::optional<std::string> webcam() override { return std::nullopt; }
    camera::Look look() override { return look_; }
    std::optional<std::vector<std::uint8_t>> font() override { return caption_font(); }
    camera::Look look_;
  };
  auto control = std::make_shared<Camera>(device, std::make_shared<Shown>(look));
  // Each caption stays long enough for frames of it to be seen on a busy machine.
  const std::vector<ScriptStep> script = {
      {Json{{"kind", "state"}, {"state", "listening"}}, 0},
      {draft(1, "Good morning every one", 1), 1500},
      {line(1, "  Good morning,   everyone. "), 1500},
      {line(2, "좋은 아침입니다, 여러분. Let us begin."), 1500},
  };
  struct Scripted final : Quiet<> {
    explicit Scripted(std::vector<ScriptStep> steps) : steps_(std::move(steps)) {}
    bool preview() override { return true; }
    std::vector<ScriptStep> script() override { return steps_; }
    std::vector<ScriptStep> steps_;
  };
  MySpeech speech(std::make_shared<Scripted>(script), control);

  ASSERT_EQ(control->command("on")["on"], true);
  const std::vector<std::optional<std::string>> shown = {std::nullopt, "Good morning every",
                                                         "Good morning, everyone.",
                                                         "좋은 아침입니다, 여러분. Let us begin."};
  std::vector<cam::Image> want;
  for (const auto& caption : shown) want.push_back(painted(look, caption));
  ASSERT_NE(want[0].bytes, want[1].bytes);
  // The captions change only the box at the bottom: the rows above it are the same.
  const std::size_t row = std::size_t{1280} * 4;
  for (std::size_t k = 1; k < want.size(); ++k)
    EXPECT_TRUE(std::equal(want[0].bytes.begin(), want[0].bytes.begin() + 480 * row,
                           want[k].bytes.begin()));

  // The frames go through the captions in turn, and never back to an earlier one.
  speech.start_for("speak");
  std::size_t at = 0;
  std::vector<bool> seen(want.size(), false);
  std::vector<std::string> wrong;
  const bool through = testing::eventually(
      [&] {
        auto frame = device->sink->take();
        if (!frame) return false;
        for (std::size_t k = 0; k < want.size(); ++k)
          if (frame->bytes == want[k].bytes) {
            if (k < at) wrong.push_back("back to caption " + std::to_string(k));
            at = std::max(at, k);
            seen[k] = true;
            return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
          }
        wrong.push_back("a frame of no caption shown");
        return false;
      },
      60s);
  EXPECT_TRUE(through) << "reached caption " << at;
  EXPECT_TRUE(wrong.empty()) << wrong.front();
  EXPECT_EQ(control->status(true)["in_use"], true);

  // The speak window closing pauses my speech: the box goes (captions do not expire on
  // the feed's clock).
  speech.leave("speak");
  EXPECT_TRUE(testing::eventually([&] {
    auto frame = device->sink->take();
    return frame && frame->bytes == want[0].bytes;
  }));
  control->off();
}

}  // namespace
}  // namespace lumra::myspeech
