#include "phones/floor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "lumra/base/clock.hpp"
#include "phones/phones.hpp"
#include "phones/server.hpp"

namespace lumra::phones {
namespace {

using namespace std::chrono_literals;

const base::Instant t0{};

std::vector<float> tone(std::size_t n, float amplitude) { return std::vector<float>(n, amplitude); }

// A session's feed: all or nothing, at most 320 000 pending, drained as the test says.
struct FakeFeed {
  std::size_t pending = 0;
  std::vector<std::pair<std::uint32_t, std::size_t>> taken;  // source, count
  bool refuse_all = false;

  Feed feed() {
    return [this](std::uint32_t source, std::span<const float> samples) {
      if (refuse_all || pending + samples.size() > kWaitingBuffer) return false;
      pending += samples.size();
      taken.emplace_back(source, samples.size());
      return true;
    };
  }
  std::size_t from(std::uint32_t source) const {
    std::size_t n = 0;
    for (auto [s, c] : taken) n += s == source ? c : 0;
    return n;
  }
};

TEST(Floor, LevelIsMeanPowerInDecibels) {
  for (float a : {1.0f, 0.1f, 0.01f, 0.0031623f}) {
    EXPECT_NEAR(level_of(tone(1600, a)), 20 * std::log10(a), 0.01) << a;
  }
  EXPECT_FLOAT_EQ(level_of(tone(100, 0)), -100);
}

TEST(Floor, TalkQueuesTurnsAndCapsWhatWaits) {
  Floor floor;
  EXPECT_EQ(floor.talk(1, {}, false, t0), Position::Idle) << "no samples, no turn";
  EXPECT_EQ(floor.talk(1, tone(100, 0.1f), false, t0), Position::On);
  EXPECT_EQ(floor.talk(2, tone(25 * 16000, 0.1f), false, t0), Position::Wait);
  EXPECT_EQ(floor.turns()[1].samples.size(), kWaitingBuffer) << "20 s of 25 kept";
  EXPECT_TRUE(floor.turns()[1].open);
  EXPECT_EQ(floor.talk(1, {}, true, t0), Position::On);
  EXPECT_FALSE(floor.turns()[0].open) << "an empty piece with the end flag ends the turn";
  EXPECT_EQ(floor.talk(1, tone(10, 0.1f), true, t0), Position::On);
  EXPECT_EQ(floor.turns().size(), 3u) << "a phone speaking again queues at the back";
}

TEST(Floor, GoesOnAirAtTheStartBufferWithAGapBetweenSpeakers) {
  Floor floor;
  FakeFeed sink;
  floor.talk(1, tone(kStartBuffer - 1, 0.1f), false, t0);
  floor.tick(t0, sink.feed());
  EXPECT_FALSE(floor.on_air());
  floor.talk(1, tone(1, 0.1f), true, t0);
  floor.talk(2, tone(kStartBuffer, 0.2f), true, t0);
  floor.talk(1, tone(500, 0.1f), true, t0);
  floor.tick(t0 + 40ms, sink.feed());
  std::vector<std::pair<std::uint32_t, std::size_t>> want{
      {1, kStartBuffer}, {0, kSilenceGap}, {2, kStartBuffer}, {1, 0}};
  want.pop_back();
  want.emplace_back(0, kSilenceGap);
  want.emplace_back(1, 500);
  EXPECT_EQ(sink.taken, want);
  EXPECT_TRUE(floor.turns().empty());
}

TEST(Floor, TurnsEndAtSixtySecondsAndAfterTwoSilentSeconds) {
  Floor floor;
  FakeFeed sink;
  sink.refuse_all = true;
  floor.talk(1, tone(kStartBuffer, 0.1f), false, t0);
  floor.tick(t0, sink.feed());
  ASSERT_EQ(floor.on_air(), 1u) << "on air, its audio not yet taken";
  floor.talk(1, tone(kTurnLength, 0.1f), false, t0);
  EXPECT_EQ(floor.turns()[0].total, kTurnLength) << "the turn on air is not capped at 20 s";
  EXPECT_FALSE(floor.turns()[0].open);
  sink.refuse_all = false;
  floor.talk(1, tone(10, 0.1f), false, t0);
  EXPECT_EQ(floor.turns().size(), 2u);
  Floor idle;
  idle.talk(3, tone(10, 0.1f), false, t0);
  idle.tick(t0 + 1999ms, sink.feed());
  EXPECT_TRUE(idle.turns()[0].open);
  idle.tick(t0 + 2s, sink.feed());
  EXPECT_TRUE(idle.turns().empty()) << "ended, then fed whole";
}

TEST(Floor, ForgettingTheSpeakerOnAirOwesTheGap) {
  Floor floor;
  FakeFeed sink;
  floor.talk(1, tone(kStartBuffer, 0.1f), false, t0);
  floor.tick(t0, sink.feed());
  ASSERT_EQ(floor.on_air(), 1u);
  floor.forget(1);
  EXPECT_EQ(floor.last_fed(), 1u);
  floor.talk(2, tone(kStartBuffer, 0.1f), true, t0);
  sink.taken.clear();
  floor.tick(t0 + 40ms, sink.feed());
  ASSERT_FALSE(sink.taken.empty());
  EXPECT_EQ(sink.taken[0], (std::pair<std::uint32_t, std::size_t>{0, kSilenceGap}));
}

// The session stops taking audio for 45 s (a restart, a model load) while a phone holds
// the button: once it drains again, the phone's audio goes on.
TEST(Floor, AudioResumesAfterTheFeedRefusedForAWhile) {
  Floor floor;
  FakeFeed sink;
  sink.pending = kWaitingBuffer;
  base::Instant now = t0;
  for (int ms = 0; ms <= 60'000; ms += 40) {
    now = t0 + std::chrono::milliseconds(ms);
    if (ms % 250 == 0) floor.talk(1, tone(4000, 0.1f), false, now);
    if (ms >= 45'000) sink.pending -= std::min<std::size_t>(sink.pending, 640);
    floor.tick(now, sink.feed());
  }
  EXPECT_GT(sink.from(1), 200'000u) << "the buffered audio drains in pieces";
  ASSERT_FALSE(floor.turns().empty());
  EXPECT_LE(floor.turns()[0].samples.size(), kTurnLength);
}

TEST(Floor, ASingleHandsFreePhoneOpensAndClosesItsGate) {
  Floor floor;
  FakeFeed sink;
  base::Instant now = t0;
  // 0.25 s chunks: loud (-20 dB), then quiet (-60 dB).
  for (int i = 0; i < 4; ++i) {
    floor.hear(1, tone(4000, 0.1f), now);
    now += 250ms;
    floor.tick(now, sink.feed());
  }
  EXPECT_TRUE(floor.passing(1));
  for (int i = 0; i < 6; ++i) {
    floor.hear(1, tone(4000, 0.001f), now);
    now += 250ms;
    floor.tick(now, sink.feed());
  }
  EXPECT_FALSE(floor.passing(1)) << "0.8 s of quiet closes it";
  floor.tick(now + 1s, sink.feed());
  EXPECT_TRUE(floor.turns().empty());
  EXPECT_GE(sink.from(1), 4u * 4000u) << "the quiet tail went into the turn as it was";
}

TEST(Floor, TheGateLetsTheClearlyLoudestPhoneThrough) {
  struct Case {
    const char* what;
    float a1, a2;
    bool one, two;
  } cases[] = {
      {"10 dB apart", 0.1f, 0.0316f, true, false},
      {"within 6 dB: both rise from nothing", 0.1f, 0.08f, false, false},
      {"both quiet", 0.002f, 0.001f, false, false},
  };
  for (const auto& c : cases) {
    Floor floor;
    FakeFeed sink;
    floor.hear(1, tone(1600, c.a1), t0);
    floor.hear(2, tone(1600, c.a2), t0 + 50ms);
    floor.tick(t0 + 400ms, sink.feed());
    EXPECT_EQ(floor.passing(1), c.one) << c.what;
    EXPECT_EQ(floor.passing(2), c.two) << c.what;
  }
}

TEST(Floor, AnOnsetOpensAClosedGateWhileTheOtherStaysLevel) {
  Floor floor;
  FakeFeed sink;
  base::Instant now = t0;
  // Both at the same level for a while: neither opens after the first chunks' rise.
  for (int i = 0; i < 3; ++i) {
    floor.hear(1, tone(1600, 0.001f), now);
    floor.hear(2, tone(1600, 0.05f), now + 10ms);
    now += 100ms;
  }
  floor.tick(now + 400ms, sink.feed());
  bool two_open = floor.passing(2);
  // Phone 1 rises by 30 dB while phone 2 stays level within 6 dB of it.
  now += 500ms;
  floor.hear(1, tone(1600, 0.04f), now);
  floor.hear(2, tone(1600, 0.05f), now + 10ms);
  floor.tick(now + 400ms, sink.feed());
  EXPECT_TRUE(floor.passing(1));
  EXPECT_EQ(floor.passing(2), two_open) << "an open gate within 6 dB stays open";
}

TEST(Pump, ReportsAtFirstThenOnceForEachJoinOrLeaveAndNeverWhileNothingChanges) {
  base::ManualClock clock;
  Shared shared("secret", "10.0.0.2:51234", Labels::or_english({}), Room("en", "ko"));
  shared.clock = &clock;
  std::mutex mu;
  std::vector<Json> reports;
  std::jthread pumping([&](std::stop_token stop) {
    pump(stop, shared, [&](const Json& phones) {
      std::lock_guard lk(mu);
      reports.push_back(phones);
    });
  });
  auto seen = [&] {
    std::lock_guard lk(mu);
    return reports;
  };
  // Each round ends with the pump asleep again, so what it reported is all there is.
  auto rounds = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(clock.wait_for_sleepers(1));
      clock.advance(kPumpPeriod);
    }
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  };
  rounds(0);
  ASSERT_EQ(seen().size(), 1u) << "the first round reports";
  EXPECT_EQ(seen()[0], Json::array());
  rounds(5);
  EXPECT_EQ(seen().size(), 1u) << "nothing changed";

  const Reply joined = join(shared, "lang=ko", "Ana", clock.now());
  const Json phone = Json::parse(joined.body);
  rounds(5);
  ASSERT_EQ(seen().size(), 2u);
  ASSERT_EQ(seen()[1].size(), 1u);
  EXPECT_EQ(seen()[1][0]["name"], "Ana");

  (void)leave(shared, "d=" + phone["token"].get<std::string>(), clock.now());
  rounds(5);
  ASSERT_EQ(seen().size(), 3u);
  EXPECT_EQ(seen()[2], Json::array());
}

}  // namespace
}  // namespace lumra::phones
