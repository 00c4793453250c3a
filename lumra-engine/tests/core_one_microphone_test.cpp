#include <gtest/gtest.h>

#include <thread>

#include "core_support.hpp"
#include "lumra/engine/core/one_microphone.hpp"
#include "lumra/testing/eventually.hpp"

namespace lumra::engine::core {
namespace {

using namespace std::chrono_literals;
using lumra::testing::eventually;

// Names a language by how much audio it hears; may take a while doing so.
class Identifier final : public asr::Recognizer {
 public:
  struct Script {
    std::mutex mutex;
    std::optional<asr::LanguageGuess> tail = asr::LanguageGuess{"en", 0.9f};
    std::optional<asr::LanguageGuess> whole = asr::LanguageGuess{"en", 0.9f};
    bool fails = false;
    asr::Speed speed = asr::Speed::RealTime;
    std::shared_ptr<base::ManualClock> clock;  // advanced by `takes` on each identify
    std::chrono::nanoseconds takes{0};
    std::chrono::nanoseconds really_takes{0};
    std::atomic<bool> held{false};  // recognitions wait (really) while this is set
    std::atomic<int> identified{0};
    std::atomic<int> recognized{0};
  };
  explicit Identifier(std::shared_ptr<Script> s) : script_(std::move(s)) {}
  std::string debug_text() const override { return "Identifier"; }
  std::expected<asr::Transcript, asr::Error> recognize(std::span<const float>) override {
    ++script_->recognized;
    if (script_->really_takes.count()) std::this_thread::sleep_for(script_->really_takes);
    EXPECT_TRUE(lumra::testing::eventually([&] { return !script_->held.load(); }));
    return asr::Transcript{};
  }
  std::expected<std::optional<asr::LanguageGuess>, asr::Error> identify(
      std::span<const float> samples) override {
    ++script_->identified;
    if (script_->clock) script_->clock->advance(script_->takes);
    std::lock_guard lock(script_->mutex);
    if (script_->fails) return std::unexpected(asr::Error::plain("identify failed"));
    return samples.size() <= 48000 ? script_->tail : script_->whole;
  }
  asr::Speed speed() const override { return script_->speed; }
  bool repeats() const override { return true; }

 private:
  std::shared_ptr<Script> script_;
};

struct Arrangement {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  SharedMicrophone lender = SharedMicrophone::make(clock);
  SharedMicrophone asker = lender;
  std::shared_ptr<Identifier::Script> script = std::make_shared<Identifier::Script>();
  RecognizerBox lent;

  explicit Arrangement(bool on = true) {
    asker.lends = false;
    lent = lender.lend(std::make_unique<Identifier>(script));
    lender.set_on(on);
  }
  Heard hear(std::size_t samples, std::string language = "en-US",
             std::chrono::nanoseconds wait = 1s, bool skip = false) {
    return asker.hear(std::vector<float>(samples), language, wait, skip);
  }
};

TEST(SharedMicrophone, LendOnlyWhenTheHandleLends) {
  auto microphone = SharedMicrophone::make();
  microphone.lends = false;
  auto [recognizer, script] = asr::FakeRecognizer::make();
  auto* raw = recognizer.get();
  EXPECT_EQ(microphone.lend(std::move(recognizer)).get(), raw);
  EXPECT_FALSE(microphone.is_lent());
  microphone.lends = true;
  auto lent = microphone.lend(asr::FakeRecognizer::make().first);
  EXPECT_EQ(lent->debug_text(), "Lent");
  EXPECT_TRUE(microphone.is_lent());
  lent.reset();
  EXPECT_FALSE(microphone.is_lent());
}

TEST(SharedMicrophone, HearAnswers) {
  using S = Identifier::Script;
  struct Case {
    const char* name;
    std::size_t samples;
    void (*set)(S&);
    Heard want;
  };
  const Case cases[] = {
      {"too short", 15999, [](S&) {}, Heard::NoAnswer},
      {"one second", 16000, [](S&) {}, Heard::Same},
      {"other language", 16000,
       [](S& s) {
         s.tail = asr::LanguageGuess{"ko", 0.8f};
       },
       Heard::Other},
      {"unsure", 16000,
       [](S& s) {
         s.tail = asr::LanguageGuess{"ko", 0.79f};
       },
       Heard::Unsure},
      {"no guess", 16000, [](S& s) { s.tail.reset(); }, Heard::Unsure},
      {"failed", 16000, [](S& s) { s.fails = true; }, Heard::Unsure},
      {"confirmed", 60000, [](S&) {}, Heard::Same},
      {"not confirmed", 60000,
       [](S& s) {
         s.whole = asr::LanguageGuess{"ko", 0.9f};
       },
       Heard::Unsure},
      {"not real time", 16000, [](S& s) { s.speed = asr::Speed::Limited; }, Heard::NoAnswer},
  };
  for (const auto& c : cases) {
    Arrangement a;
    c.set(*a.script);
    EXPECT_EQ(a.hear(c.samples), c.want) << c.name;
  }
  Arrangement skipped;
  skipped.script->whole = asr::LanguageGuess{"ko", 0.9f};
  EXPECT_EQ(skipped.hear(60000, "en", 1s, true), Heard::Same);
  EXPECT_EQ(skipped.script->identified, 1);

  Arrangement off(false);
  EXPECT_EQ(off.hear(16000), Heard::NoAnswer);
  off.lent.reset();
  off.lender.set_on(true);
  EXPECT_EQ(off.hear(16000), Heard::NoAnswer);
}

TEST(SharedMicrophone, ASlowCheckSilencesHearForTwentySeconds) {
  Arrangement a;
  a.script->clock = a.clock;
  a.script->takes = 1600ms;
  EXPECT_EQ(a.hear(16000), Heard::Same);
  EXPECT_TRUE(a.asker.slow());
  a.script->takes = 0ms;
  EXPECT_EQ(a.hear(16000), Heard::NoAnswer);
  a.clock->advance(19s);
  EXPECT_EQ(a.hear(16000), Heard::NoAnswer);
  a.clock->advance(1s);
  EXPECT_EQ(a.hear(16000), Heard::Same);
}

TEST(SharedMicrophone, AZeroWaitAsksOnceAndLeavesNoWaiterBehind) {
  // The waiting count must come back to zero on every path; a count left raised (or
  // wrapped below zero) would make every later lent operation give way for a second.
  Arrangement a;
  EXPECT_EQ(a.hear(16000, "en", 0s), Heard::Same);
  EXPECT_EQ(a.lender.arrangement()->waiting.load(), 0u);

  const int before = a.script->recognized;
  a.script->held = true;
  std::jthread lender([&] {
    // Holds the recogniser's lock through a long recognition.
    (void)a.lent->recognize(std::vector<float>(10));
  });
  EXPECT_TRUE(eventually([&] { return a.script->recognized > before; }));
  EXPECT_EQ(a.hear(16000, "en", 0s), Heard::NoAnswer);
  EXPECT_EQ(a.lender.arrangement()->waiting.load(), 0u);
  a.script->held = false;
  lender.join();
  EXPECT_EQ(a.hear(16000, "en", 0s), Heard::Same);
  EXPECT_EQ(a.lender.arrangement()->waiting.load(), 0u);
}

TEST(SharedMicrophone, ATimedOutWaitLowersTheCountOnce) {
  Arrangement a;
  a.script->held = true;
  std::jthread lender([&] { (void)a.lent->recognize(std::vector<float>(10)); });
  EXPECT_TRUE(eventually([&] { return a.script->recognized > 0; }));
  std::jthread asker([&] { EXPECT_EQ(a.hear(16000, "en", 20ms), Heard::NoAnswer); });
  EXPECT_TRUE(a.clock->wait_for_sleepers(1));
  EXPECT_EQ(a.lender.arrangement()->waiting.load(), 1u);
  a.clock->advance(30ms);
  asker.join();
  a.script->held = false;
  lender.join();
  EXPECT_EQ(a.lender.arrangement()->waiting.load(), 0u);
}

TEST(SharedMicrophone, LenderAndAskerTakeTurnsUnderRealThreads) {
  auto microphone = SharedMicrophone::make();
  auto asker = microphone;
  asker.lends = false;
  auto script = std::make_shared<Identifier::Script>();
  script->really_takes = 2ms;
  auto lent = microphone.lend(std::make_unique<Identifier>(script));
  microphone.set_on(true);
  std::atomic<bool> done{false};
  std::jthread lender([&] {
    while (!done) (void)lent->recognize(std::vector<float>(10));
  });
  EXPECT_TRUE(eventually([&] { return script->recognized >= 3; }));
  std::vector<Heard> answers;
  // The wait only turns a lender that never gives way into a failure.
  for (int i = 0; i < 20; ++i) {
    answers.push_back(asker.hear(std::vector<float>(16000), "en", 60s, false));
    std::this_thread::sleep_for(1ms);
  }
  int before = script->recognized;
  EXPECT_TRUE(eventually([&] { return script->recognized >= before + 3; }));
  done = true;
  lender.join();
  for (auto h : answers) EXPECT_EQ(h, Heard::Same);
  EXPECT_EQ(microphone.arrangement()->waiting.load(), 0u);
}

TEST(SharedMicrophone, LentIdentifyAmongFiltersByPrimarySubtag) {
  auto microphone = SharedMicrophone::make();
  auto [recognizer, script] = asr::FakeRecognizer::make();
  script->identify_answer(std::optional(asr::LanguageGuess{"en-US", 0.9f}));
  auto lent = microphone.lend(std::move(recognizer));
  std::vector<std::string> none;
  EXPECT_EQ((*lent->identify_among({}, none))->language, "en-US");
  std::vector<std::string> english = {"en"};
  EXPECT_TRUE(*lent->identify_among({}, english));
  std::vector<std::string> korean = {"ko"};
  EXPECT_FALSE(*lent->identify_among({}, korean));
  EXPECT_FALSE(lent->repeats());
  EXPECT_FALSE(lent->streams());
}

TEST(SharedMicrophone, LanguageComparisons) {
  EXPECT_TRUE(same_language("en-US", "EN_gb"));
  EXPECT_FALSE(same_language("en", "eng"));
  EXPECT_TRUE(names_at({"ko", 0.8f}, "ko-KR", 0.8f));
  EXPECT_FALSE(names_at({"ko", 0.79f}, "ko", 0.8f));
  auto [recognizer, script] = asr::FakeRecognizer::make();
  script->identify_answer(std::optional(asr::LanguageGuess{"ja", 0.95f}));
  auto test =
      speaks_at(std::shared_ptr<asr::Recognizer>(std::move(recognizer)), {"ko", "ja"}, 0.9f);
  EXPECT_EQ(test(std::vector<float>(10)), "ja");
}

TEST(ExpectedWhisper, DroppingTheGuardWithdrawsTheExpectation) {
  auto microphone = SharedMicrophone::make();
  kept::Key key{"/models/whisper", "ko", runtime::DirectMl{0}, std::nullopt};
  auto number = microphone.pool().expect(key);
  ASSERT_TRUE(number);
  {
    ExpectedWhisper guard(microphone.arrangement(), *number);
    EXPECT_TRUE(microphone.pool().has_or_loads(key));
  }
  EXPECT_FALSE(microphone.pool().has_or_loads(key));
}

}  // namespace
}  // namespace lumra::engine::core
