#include "myspeech/recording.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "lumra/testing/eventually.hpp"

namespace lumra::myspeech {
namespace {

using namespace std::chrono_literals;

// A microphone that gives `frames` frames of `value`, then waits (or ends when `ends`).
struct FakeMicrophone {
  std::size_t frames = 0;
  float value = 0.5f;
  bool ends = false;
  bool opens = true;
  std::shared_ptr<std::atomic<std::size_t>> given = std::make_shared<std::atomic<std::size_t>>(0);

  OpenMicrophone open() {
    return [this](const std::optional<std::string>&) -> std::optional<NextFrame> {
      if (!opens) return std::nullopt;
      return NextFrame([this](std::chrono::milliseconds wait)
                           -> std::expected<std::vector<float>, base::RecvFailure> {
        if (given->load() < frames) {
          ++*given;
          return std::vector<float>(512, value);
        }
        if (ends) return std::unexpected(base::RecvFailure::Disconnected);
        std::this_thread::sleep_for(std::min(wait, 20ms));
        return std::unexpected(base::RecvFailure::Timeout);
      });
    };
  }
};

struct Rig {
  FakeMicrophone mic;
  std::mutex mutex;
  std::vector<Json> events;
  std::unique_ptr<Enrollment> enrollment;
  struct Around final : Enrollment::Surroundings {
    Around(Rig& r, std::chrono::milliseconds hold) : rig(r), open(r.mic.open()), held(hold) {}
    std::optional<NextFrame> microphone(const std::optional<std::string>& name) override {
      return open(name);
    }
    void emit(const Json& j) override {
      std::lock_guard lk(rig.mutex);
      rig.events.push_back(j);
    }
    std::chrono::milliseconds hold() override { return held; }
    Rig& rig;
    OpenMicrophone open;
    std::chrono::milliseconds held;
  };
  explicit Rig(std::chrono::milliseconds hold = 10s) {
    enrollment = std::make_unique<Enrollment>(std::make_shared<Around>(*this, hold));
  }
  std::vector<Json> seen() {
    std::lock_guard lk(mutex);
    return events;
  }
};

TEST(Recording, OneAtATimeAndStopGivesTheSamplesKept) {
  Rig rig;
  rig.mic.frames = 40;
  ASSERT_TRUE(rig.enrollment->start(std::nullopt));
  EXPECT_EQ(rig.enrollment->start(std::nullopt).error(), "recording");
  EXPECT_TRUE(rig.enrollment->recording());
  ASSERT_TRUE(testing::eventually([&] { return rig.mic.given->load() == 40; }));
  ASSERT_TRUE(testing::eventually([&] { return !rig.seen().empty(); }));
  auto samples = rig.enrollment->take();
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->size(), 40u * 512);
  EXPECT_FALSE(rig.enrollment->recording());
  EXPECT_FALSE(rig.enrollment->take());  // nothing left
  const Json first = rig.seen().front();
  EXPECT_EQ(first["state"], "recording");
  EXPECT_NEAR(first["level"].get<double>(), (20 * std::log10(0.5) + 50) / 50, 1e-6);  // −6 dBFS
}

TEST(Recording, AMinuteIsTheMost) {
  Rig rig;
  rig.mic.frames = 2000;  // more than a minute
  ASSERT_TRUE(rig.enrollment->start("Mic"));
  ASSERT_TRUE(
      testing::eventually([&] { return rig.mic.given->load() >= kLongestRecording / 512; }));
  auto samples = rig.enrollment->take();
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->size(), kLongestRecording);
}

TEST(Recording, TheMicrophoneIsNoLongerReadOnceTheMinuteIsFull) {
  // Nobody takes the recording: it ends by itself at the minute, and the hold then drops it.
  Rig rig(300ms);
  rig.mic.frames = kLongestRecording / 512 + 25;
  rig.mic.ends = true;
  ASSERT_TRUE(rig.enrollment->start(std::nullopt));
  ASSERT_TRUE(testing::eventually([&] { return !rig.enrollment->recording(); }));
  EXPECT_EQ(rig.mic.given->load(), kLongestRecording / 512) << "read past the minute";
}

TEST(Recording, AMicrophoneThatWillNotOpenIsToldAndLeavesAnEmptyRecording) {
  Rig rig;
  rig.mic.opens = false;
  ASSERT_TRUE(rig.enrollment->start(std::nullopt));
  ASSERT_TRUE(testing::eventually([&] { return !rig.seen().empty(); }));
  EXPECT_EQ(rig.seen()[0], (Json{{"state", "failed"}, {"code", "microphone"}}));
  EXPECT_EQ(rig.enrollment->start(std::nullopt).error(), "recording");
  auto samples = rig.enrollment->take();
  ASSERT_TRUE(samples);
  EXPECT_TRUE(samples->empty());
}

TEST(Recording, AnEndedRecordingNobodyTakesIsDroppedAfterTheHold) {
  Rig rig(300ms);
  rig.mic.frames = 10;
  rig.mic.ends = true;
  ASSERT_TRUE(rig.enrollment->start(std::nullopt));
  ASSERT_TRUE(testing::eventually([&] { return !rig.enrollment->recording(); }));
  EXPECT_FALSE(rig.enrollment->take());
  // Taken within the hold, it is there.
  Rig soon(10s);
  soon.mic.frames = 10;
  soon.mic.ends = true;
  ASSERT_TRUE(soon.enrollment->start(std::nullopt));
  ASSERT_TRUE(testing::eventually([&] { return soon.mic.given->load() == 10; }));
  auto samples = soon.enrollment->take();
  ASSERT_TRUE(samples);
  EXPECT_EQ(samples->size(), 10u * 512);
}

TEST(Recording, TheLevelSpansMinusFiftyDecibelsToFullScale) {
  EXPECT_EQ(level_of(0.0f), 0.0);
  EXPECT_EQ(level_of(1.0f), 1.0);
  EXPECT_EQ(level_of(2.0f), 1.0);
  EXPECT_NEAR(level_of(0.1f), 0.6, 1e-6);
  EXPECT_EQ(level_of(0.003f), 0.0);
}

}  // namespace
}  // namespace lumra::myspeech
