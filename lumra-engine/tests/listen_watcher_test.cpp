#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "lumra/engine/listen/watcher.hpp"
#include "lumra/vad/silero.hpp"

namespace lumra::engine::listen::watcher {
namespace {

using namespace std::chrono_literals;

// Set by a test: the next frame fails to score.
std::atomic<bool> fail_next{false};

// Loud frames are voice, silent frames are not.
class LevelScorer final : public vad::FrameScorer {
 public:
  std::expected<float, vad::Error> probability(std::span<const float> frame) override {
    if (fail_next.exchange(false)) return std::unexpected(vad::Error("scorer broke"));
    return frame.empty() || frame[0] == 0.0f ? 0.01f : 0.99f;
  }
  void clear() override {}
};

vad::Listener scripted_listener() {
  return vad::Listener::with_scorer(std::make_unique<LevelScorer>(), vad::Thresholds{},
                                    vad::kNormalCloseMs, vad::kLongestUnitMs);
}

core::Frame voice() { return core::Frame(512, 0.3f); }
core::Frame quiet() { return core::Frame(512, 0.0f); }

// An input the test feeds one batch at a time, knowing when the watcher took each.
struct Feed {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<core::Batch> batches;
  std::deque<SourceStatus> statuses;
  std::uint64_t asked = 0;  // calls of frames()
  int opened = 0;
  int fail_opens = 0;

  // Hands over one batch and waits until the watcher has worked it through.
  void give(core::Batch batch) {
    std::unique_lock lock(mutex);
    batches.push_back(std::move(batch));
    auto target = asked + 2;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return asked >= target; }));
  }
  void frames(std::vector<core::Frame> frames) { give(core::Batch{std::move(frames), false}); }
};

class FedSource final : public Source {
 public:
  explicit FedSource(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
  core::Batch frames() override {
    std::unique_lock lock(feed_->mutex);
    ++feed_->asked;
    feed_->changed.notify_all();
    if (!feed_->changed.wait_for(lock, 2ms, [&] { return !feed_->batches.empty(); })) return {};
    auto b = std::move(feed_->batches.front());
    feed_->batches.pop_front();
    return b;
  }
  std::optional<SourceStatus> status() override {
    std::lock_guard lock(feed_->mutex);
    if (feed_->statuses.empty()) return std::nullopt;
    auto s = feed_->statuses.front();
    feed_->statuses.pop_front();
    return s;
  }

 private:
  std::shared_ptr<Feed> feed_;
};

struct Fixture {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<Feed> feed = std::make_shared<Feed>();
  std::optional<Watcher> watcher;

  void start(
      Activity activity, std::uint8_t phase, ListenerMaker make = [] {
        return std::expected<vad::Listener, Error>(scripted_listener());
      }) {
    watcher.emplace(Watcher::start_at(
        [feed = feed]() -> std::expected<SourceBox, Error> {
          std::lock_guard lock(feed->mutex);
          ++feed->opened;
          if (feed->fail_opens > 0) {
            --feed->fail_opens;
            return std::unexpected(Error("no audio device found"));
          }
          return std::make_unique<FedSource>(feed);
        },
        activity, phase, std::move(make), clock));
  }
  std::optional<Watch> next(std::chrono::milliseconds wait = 2s) {
    auto w = watcher->reports().recv_timeout(wait);
    if (!w) return std::nullopt;
    return *w;
  }
  // Feeds frames one at a time; the number of frames fed when `want` arrived.
  std::optional<std::size_t> until(const std::vector<core::Frame>& frames, const Watch& want) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      feed->frames({frames[i]});
      while (auto w = watcher->reports().try_recv())
        if (*w == want) return i + 1;
    }
    return std::nullopt;
  }
};

std::vector<core::Frame> repeated(core::Frame frame, std::size_t n) {
  return std::vector<core::Frame>(n, frame);
}
std::vector<core::Frame> operator+(std::vector<core::Frame> a, const std::vector<core::Frame>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Activity kApp{1500, 4000, 60000};

TEST(Watcher, SpeechIsReportedOnTheFortySeventhFrameInSpeech) {
  // Which frames the listener counts as in speech.
  auto frames = repeated(voice(), 120);
  auto listener = scripted_listener();
  std::size_t in_speech = 0, at = 0;
  for (std::size_t i = 0; i < frames.size() && !at; ++i) {
    ASSERT_TRUE(listener.push(frames[i]));
    if (listener.triggered() && ++in_speech == 47) at = i + 1;
  }
  ASSERT_NE(at, 0u);

  Fixture f;
  f.start(kApp, 0);
  EXPECT_EQ(f.until(frames, report::Speech{}), at);
  EXPECT_EQ(f.watcher->phase(), 1);
}

TEST(Watcher, AShortWordIsNotSpeech) {
  Fixture f;
  f.start(kApp, 0);
  EXPECT_EQ(f.until(repeated(voice(), 15) + repeated(quiet(), 120), report::Speech{}),
            std::nullopt);
  EXPECT_EQ(f.watcher->phase(), 0);
}

TEST(Watcher, QuietAfterSpeechIsReportedOnceAndWatchingStartsAgain) {
  Fixture f;
  f.start({1500, 4000, 320}, 0);  // 10 quiet frames
  ASSERT_TRUE(f.until(repeated(voice(), 80), report::Speech{}));
  EXPECT_EQ(f.until(repeated(quiet(), 40), report::Quiet{}).has_value(), true);
  EXPECT_EQ(f.watcher->phase(), 0);
  EXPECT_EQ(f.until(repeated(quiet(), 40), report::Quiet{}), std::nullopt) << "once";
}

TEST(Watcher, PhasesSetFromOutside) {
  struct Case {
    const char* name;
    std::uint8_t phase;
    std::optional<Told> told;
  };
  const Case cases[] = {{"started while a session runs", 1, std::nullopt},
                        {"told a session started", 0, Told::Started}};
  for (const auto& c : cases) {
    Fixture f;
    f.start({1500, 4000, 320}, c.phase);
    if (c.told) {
      ASSERT_TRUE(f.watcher->controls().started());
      f.feed->frames({quiet()});
    }
    EXPECT_EQ(f.watcher->phase(), 1) << c.name;
    EXPECT_EQ(f.until(repeated(voice(), 100), report::Speech{}), std::nullopt) << c.name;
    EXPECT_TRUE(f.until(repeated(quiet(), 60), report::Quiet{})) << c.name;
    EXPECT_EQ(f.watcher->phase(), 0) << c.name;
  }
}

TEST(Watcher, AfterAStopByHandItWaitsForQuietBeforeWatchingAgain) {
  Fixture f;
  f.start({1500, 4000, 320}, 1);
  ASSERT_TRUE(f.watcher->controls().stopped());
  f.feed->frames({voice()});
  EXPECT_EQ(f.watcher->phase(), 2);
  EXPECT_EQ(f.until(repeated(voice(), 150), report::Speech{}), std::nullopt);
  // Quiet for the quiet time: watching again, silently.
  EXPECT_EQ(f.until(repeated(quiet(), 40), report::Quiet{}), std::nullopt);
  EXPECT_EQ(f.watcher->phase(), 0);
  EXPECT_TRUE(f.until(repeated(voice(), 150), report::Speech{}));
}

TEST(Watcher, AQuietTimeOfZeroEndsTheActivePhaseOnOneSilentFrame) {
  Fixture f;
  f.start({1500, 4000, 0}, 1);
  EXPECT_EQ(f.until({quiet()}, report::Quiet{}), 1u);
}

TEST(Watcher, AnInputThatCannotOpenIsRetriedEverySecond) {
  Fixture f;
  f.feed->fail_opens = 2;
  f.start(kApp, 0);
  EXPECT_EQ(f.next(), Watch(report::Problem{"no audio device found"}));
  EXPECT_FALSE(f.next(50ms)) << "nothing before the second has passed";
  ASSERT_TRUE(f.clock->wait_for_sleepers(1));
  f.clock->advance(1s);
  EXPECT_EQ(f.next(), Watch(report::Problem{"no audio device found"}));
  ASSERT_TRUE(f.clock->wait_for_sleepers(1));
  f.clock->advance(1s);
  f.feed->frames({quiet()});
  std::lock_guard lock(f.feed->mutex);
  EXPECT_EQ(f.feed->opened, 3);
}

TEST(Watcher, StatusesAndAnInputThatRunsDry) {
  Fixture f;
  {
    std::lock_guard lock(f.feed->mutex);
    f.feed->statuses = {status::Opened{"Built-in Microphone", 1, 48000},
                        status::Permission{false, false}, status::Stopped{"unplugged"},
                        status::AppAudio{"x", false, false}};
  }
  f.start(kApp, 0);
  f.feed->frames({quiet()});
  EXPECT_EQ(f.next(), Watch(report::Opened{"Built-in Microphone"}));
  EXPECT_EQ(f.next(), Watch(report::Problem{"waiting for permission to record (Mic)"}));
  EXPECT_EQ(f.next(), Watch(report::Problem{"unplugged"}));

  {
    std::lock_guard lock(f.feed->mutex);
    f.feed->batches.push_back(core::Batch{{}, true});
  }
  EXPECT_EQ(f.next(), Watch(report::Problem{"audio capture stopped; restarting it"}));
  ASSERT_TRUE(f.clock->wait_for_sleepers(1));
  f.clock->advance(1s);
  f.feed->frames({quiet()});
  std::lock_guard lock(f.feed->mutex);
  EXPECT_EQ(f.feed->opened, 2);
}

TEST(Watcher, ListenerFailures) {
  Fixture f;
  f.start(kApp, 0,
          [] { return std::expected<vad::Listener, Error>(std::unexpected(Error("no model"))); });
  EXPECT_EQ(f.next(), Watch(report::Failed{"no model"}));

  // A frame the listener fails on counts as unvoiced and a new listener takes over;
  // when that one cannot be made the watcher ends.
  Fixture g;
  auto made = std::make_shared<std::atomic<int>>(0);
  g.start({32, 32, 60000}, 0, [made]() -> std::expected<vad::Listener, Error> {
    if (made->fetch_add(1) >= 2) return std::unexpected(Error("no second model"));
    return scripted_listener();
  });
  fail_next = true;
  g.feed->frames({voice()});
  EXPECT_EQ(made->load(), 2);
  EXPECT_EQ(g.until(repeated(voice(), 3), report::Speech{}).has_value(), true);
  fail_next = true;
  {
    std::lock_guard lock(g.feed->mutex);  // the watcher ends on it: nobody asks again
    g.feed->batches.push_back(core::Batch{{voice()}, false});
  }
  EXPECT_EQ(g.next(), Watch(report::Failed{"no second model"}));
}

TEST(Watcher, DroppingStopsItEvenWhileItPausesAndAGoneOwnerEndsIt) {
  Fixture f;
  f.feed->fail_opens = 100;
  f.start(kApp, 0);
  EXPECT_TRUE(f.next());
  f.watcher.reset();  // wakes the 1 s pause
  SUCCEED();
}

}  // namespace
}  // namespace lumra::engine::listen::watcher
