#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "lumra/engine/listen/check.hpp"
#include "lumra/testing/eventually.hpp"

namespace lumra::engine::listen::check {
namespace {

using namespace std::chrono_literals;

// A check recogniser whose guesses, costs and failures the test decides. Each call
// moves the manual clock by its cost, so the check measures that time.
struct Script {
  std::mutex mutex;
  std::condition_variable opened;
  bool gate_open = true;
  std::shared_ptr<base::ManualClock> clock;
  std::function<std::optional<asr::LanguageGuess>(std::size_t samples)> guess = [](std::size_t) {
    return std::optional<asr::LanguageGuess>{{"ko", 0.95f}};
  };
  std::function<asr::Transcript(std::size_t samples)> heard = [](std::size_t) {
    return asr::Transcript{{{" 안녕", -0.1f, 0.0f}}, -0.1f};
  };
  Duration cost{};
  bool explode = false;
  std::vector<std::size_t> identified, recognized;
  std::vector<std::string> languages;
  std::vector<std::string> hints;

  void close() {
    std::lock_guard lock(mutex);
    gate_open = false;
  }
  void open() {
    std::lock_guard lock(mutex);
    gate_open = true;
    opened.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    opened.wait(lock, [&] { return gate_open; });
    if (explode) throw std::runtime_error("the check model crashed");
  }
};

class Scripted final : public asr::Recognizer {
 public:
  explicit Scripted(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  std::string debug_text() const override { return "scripted check"; }
  std::expected<asr::Transcript, asr::Error> recognize(std::span<const float> a) override {
    s_->pass();
    {
      std::lock_guard lock(s_->mutex);
      s_->recognized.push_back(a.size());
    }
    return s_->heard(a.size());
  }
  std::expected<std::optional<asr::LanguageGuess>, asr::Error> identify(
      std::span<const float> a) override {
    s_->pass();
    if (s_->cost > Duration::zero()) s_->clock->advance(s_->cost);
    std::lock_guard lock(s_->mutex);
    s_->identified.push_back(a.size());
    return s_->guess(a.size());
  }
  std::expected<void, asr::Error> set_language(std::string_view tag) override {
    std::lock_guard lock(s_->mutex);
    s_->languages.emplace_back(tag);
    return {};
  }
  void set_hints(std::span<const std::string> hints) override {
    s_->hints.assign(hints.begin(), hints.end());
  }
  bool repeats() const override { return true; }

 private:
  std::shared_ptr<Script> s_;
};

struct Fixture {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::unique_ptr<Reverse> reverse;

  explicit Fixture(RunsOn runs_on = RunsOn::Gpu, CheckKind kind = CheckKind::Pair) {
    script->clock = clock;
    reverse = std::make_unique<Reverse>(std::make_unique<Scripted>(script), *core::pack("ko-en"),
                                        runs_on, clock);
    reverse->kind = kind;
  }
  std::size_t identifications() {
    std::lock_guard lock(script->mutex);
    return script->identified.size();
  }
};

std::vector<float> audio(std::size_t n, float mark = 0.25f) {
  std::vector<float> a(n, 0.1f);
  if (n) a[0] = mark;
  return a;
}

TEST(OtherSide, WhatHearsAnswersBeforeAnyCheck) {
  {
    Fixture f;
    EXPECT_EQ(f.reverse->hears(audio(15999)), Hearing::unknown()) << "under a second";
    EXPECT_EQ(f.reverse->hears(audio(16000)), Hearing::other("ko"));
  }
  {
    Fixture f;
    Turns turns;
    f.reverse->turns = turns.flag();
    EXPECT_EQ(f.reverse->hears(audio(10)), Hearing::no());
    turns.set_reverse(true);
    EXPECT_EQ(f.reverse->hears(audio(10)), Hearing::other("ko"));
    EXPECT_TRUE(f.reverse->hears_open(audio(10), 1));
  }
  {
    Fixture f(RunsOn::Gpu, CheckKind::IdentifyOnly);
    EXPECT_EQ(f.reverse->hears(audio(40000)), Hearing::no());
    EXPECT_EQ(f.identifications(), 0u) << "no worker is asked";
  }
  for (auto cpu : {RunsOn::Cpu, RunsOn::CpuBeside}) {
    Fixture f(cpu);
    EXPECT_EQ(f.reverse->hears(audio(40000)), Hearing::unknown());
  }
}

TEST(OtherSide, ThreeDistinctNotAnswersForgetTheOtherSide) {
  Fixture f;
  ASSERT_EQ(f.reverse->hears(audio(16000)), Hearing::other("ko"));
  EXPECT_TRUE(f.reverse->recently_heard(f.clock->now()));
  f.script->guess = [](std::size_t) { return std::optional<asr::LanguageGuess>{{"en", 0.99f}}; };
  EXPECT_EQ(f.reverse->hears(audio(16000, 0.5f)), Hearing::no());
  // The same audio again through a garbled check is not a new "not".
  EXPECT_EQ(f.reverse->hears_garbled(audio(16000, 0.5f)), std::nullopt);
  EXPECT_EQ(f.reverse->hears(audio(16000, 0.6f)), Hearing::no());
  EXPECT_TRUE(f.reverse->recently_heard(f.clock->now()));
  EXPECT_EQ(f.reverse->hears(audio(16000, 0.7f)), Hearing::no());
  EXPECT_FALSE(f.reverse->recently_heard(f.clock->now()));
}

TEST(OtherSide, ASlowQuestionPausesQuestionsForTwentySeconds) {
  struct Case {
    Duration cost;
    bool paused;
  };
  for (auto c : {Case{1600ms, true}, Case{1500ms, false}}) {
    Fixture f;
    f.script->cost = c.cost;
    auto started = f.clock->now();
    (void)f.reverse->hears(audio(16000));
    // The check outlasts the one-second wait, so its answer may come just after the wait
    // ends, as in a real run: the next questions take it late.
    EXPECT_TRUE(lumra::testing::eventually([&] {
      if (f.reverse->paused_until() || f.identifications() >= 2) return true;
      (void)f.reverse->hears(audio(16000, 0.5f));
      return false;
    }));
    EXPECT_EQ(f.reverse->paused_until().has_value(), c.paused);
    if (c.paused) {
      EXPECT_EQ(*f.reverse->paused_until(), started + c.cost + 20s);
      EXPECT_EQ(f.reverse->hears(audio(16000, 0.9f)), Hearing::unknown());
    }
  }
}

TEST(OtherSide, TheBudgetRefillsAtFivePercent) {
  Budget b{1.0, {}};
  b.seconds -= 0.6;
  EXPECT_NEAR(b.seconds, 0.4, 1e-9);
  EXPECT_TRUE(b.allows(Instant{} + 8s));
  EXPECT_NEAR(b.seconds, 0.8, 1e-9);
  EXPECT_TRUE(b.allows(Instant{} + 100s));
  EXPECT_NEAR(b.seconds, 1.0, 1e-9) << "at most a second";

  Budget low{-0.3, Instant{}};
  EXPECT_FALSE(low.allows(Instant{} + 6s));
  EXPECT_TRUE(low.allows(Instant{} + 6s + 1ms));
  EXPECT_EQ(low.refilled, Instant{} + 6s + 1ms);
  (void)low.allows(Instant{} + 1s);
  EXPECT_EQ(low.refilled, Instant{} + 6s + 1ms) << "the refill time never goes back";
}

TEST(OtherSide, UnheardQuestionsAreChargedToTheBudget) {
  Fixture f(RunsOn::Gpu, CheckKind::Automatic);
  f.script->cost = 600ms;
  f.script->guess = [](std::size_t) { return std::optional<asr::LanguageGuess>{}; };
  f.script->close();
  EXPECT_EQ(f.reverse->hears(audio(16000)), Hearing::unknown()) << "not awaited for an automatic pack";
  EXPECT_TRUE(f.reverse->asking());
  f.script->open();
  EXPECT_EQ(f.reverse->hears_garbled(audio(16000)), std::nullopt) << "the same question's answer";
  EXPECT_NEAR(f.reverse->budget().seconds, 0.4, 1e-9);
}

TEST(OtherSide, AnOpenUtteranceIsAskedAgainOnlyAfterOneAndAHalfSeconds) {
  Fixture f;
  ASSERT_EQ(f.reverse->hears(audio(16000, 0.9f)), Hearing::other("ko"));
  auto before = f.identifications();
  EXPECT_TRUE(f.reverse->hears_open(audio(20000), 7));
  auto asked = f.identifications();
  EXPECT_GT(asked, before);
  EXPECT_TRUE(f.reverse->hears_open(audio(43999), 7));
  EXPECT_EQ(f.identifications(), asked);
  EXPECT_TRUE(f.reverse->hears_open(audio(44000), 7));
  EXPECT_GT(f.identifications(), asked);
}

TEST(OtherSide, HintsAndContextReachTheCheckRecognizer) {
  Fixture f;
  std::vector<std::string> hints{"Lumra"};
  f.reverse->set_hints(hints);
  EXPECT_EQ(f.script->hints, hints);
  f.reverse->listen_for({*core::pack("ko-en"), *core::pack("ja-en"), *core::pack("zh-en")});
  EXPECT_EQ(f.reverse->check_languages(), (std::vector<std::string>{"ko", "ja", "zh"}));
}

TEST(OtherSide, AWorkerThatDiesTakesTheRecognizerWithIt) {
  Fixture f;
  f.script->explode = true;
  EXPECT_EQ(f.reverse->hears(audio(16000)), Hearing::unknown());
  EXPECT_TRUE(f.reverse->checker_died());
}

// ---- deferred checks ----

TEST(OtherSide, ShortOrDoubtfulLinesWaitingTogetherAreAskedAsOneBatch) {
  Fixture f;
  f.script->close();
  auto busy = f.reverse->defer(audio(32000, 0.1f), 0.9f);  // out at the worker
  auto a = f.reverse->defer(audio(16000, 0.2f), 0.6f);
  auto b = f.reverse->defer(audio(16000, 0.3f), 0.6f);
  EXPECT_EQ(f.reverse->queued(), 2u);
  f.script->open();
  auto results = f.reverse->deferred(true);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].first, busy);
  EXPECT_EQ(results[1].first, a);
  auto* batch = std::get_if<deferred::Batch>(&results[1].second);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->ids, std::vector<std::uint64_t>{b});
  EXPECT_EQ(batch->language, "ko");
  std::lock_guard lock(f.script->mutex);
  EXPECT_EQ(f.script->identified.back(), 40000u) << "0.5 s of silence between the two";
}

TEST(OtherSide, AJoinedBatchNotSurelyTheOtherSideIsSplitIntoItsLines) {
  Fixture f;
  f.script->close();
  (void)f.reverse->defer(audio(32000, 0.1f), 0.9f);
  auto a = f.reverse->defer(audio(16000, 0.2f), 0.6f);
  auto b = f.reverse->defer(audio(16000, 0.3f), 0.6f);
  // The whole is only 0.7 sure; each part alone is sure enough for its threshold.
  f.script->guess = [](std::size_t n) {
    return std::optional<asr::LanguageGuess>{{"ko", n == 40000 ? 0.7f : 0.65f}};
  };
  f.script->open();
  auto results = f.reverse->deferred(true);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1].first, a);
  EXPECT_EQ(results[2].first, b);
  EXPECT_TRUE(std::holds_alternative<deferred::Heard>(results[1].second));
  EXPECT_TRUE(std::holds_alternative<deferred::Heard>(results[2].second));
}

TEST(OtherSide, WhatIsNeverJoined) {
  Fixture f;
  f.script->close();
  (void)f.reverse->defer(audio(32000, 0.1f), 0.9f);
  (void)f.reverse->defer(audio(32000, 0.2f), 0.9f);  // 2 s and sure: alone
  (void)f.reverse->defer(audio(16000, 0.3f), 0.6f);
  // Grows up to 28 s: 12 s + 0.5 + 12 s + 0.5 + 3 s fits; the next one does not.
  (void)f.reverse->defer(audio(192000, 0.4f), 0.6f);
  (void)f.reverse->defer(audio(192000, 0.5f), 0.6f);
  (void)f.reverse->defer(audio(48000, 0.6f), 0.6f);
  (void)f.reverse->defer(audio(48000, 0.7f), 0.6f);
  f.script->guess = [](std::size_t) { return std::optional<asr::LanguageGuess>{}; };
  f.script->open();
  auto results = f.reverse->deferred(true);
  EXPECT_EQ(results.size(), 7u);
  std::lock_guard lock(f.script->mutex);
  std::vector<std::size_t> asked(f.script->identified.begin(), f.script->identified.end());
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked[0], 32000u);
  EXPECT_EQ(asked[1], 32000u);
  // A doubtful 1 s line starts a batch that grows while it stays within 28 s.
  EXPECT_EQ(asked[2], 16000u + 8000 + 192000 + 8000 + 192000);
  // Not surely the other side: each of its lines is identified alone.
  EXPECT_EQ(asked[3], 16000u);
  ASSERT_GE(asked.size(), 7u);
  EXPECT_EQ(asked[6], 48000u + 8000 + 48000) << "the next line starts the next question";
}

TEST(OtherSide, ALineDeferredAheadIsClaimedByItsLine) {
  Fixture f(RunsOn::CpuBeside);
  auto early = audio(32000, 0.4f);
  ASSERT_TRUE(f.reverse->defer_ahead(early, 0.8f));
  EXPECT_FALSE(f.reverse->defer_ahead(early, 0.8f)) << "one at a time";
  auto id = f.reverse->defer(early, 0.8f);
  EXPECT_EQ(f.reverse->queued(), 0u);
  auto results = f.reverse->deferred(true);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, id);

  Fixture g(RunsOn::CpuBeside);
  ASSERT_TRUE(g.reverse->defer_ahead(early, 0.8f));
  auto other = g.reverse->defer(audio(32000, 0.5f), 0.8f);
  auto got = g.reverse->deferred(true);
  ASSERT_EQ(got.size(), 1u) << "the earlier id's result is dropped";
  EXPECT_EQ(got[0].first, other);
}

TEST(OtherSide, CloudSentencesArePaddedAndPicked) {
  Fixture f;
  asr::Transcript cloud{{{" 안녕하세요", std::nullopt, 0.0f}}, std::nullopt};
  auto id = f.reverse->defer_over_cloud("ko", audio(32000), cloud);
  auto results = f.reverse->deferred(true);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].first, id);
  std::lock_guard lock(f.script->mutex);
  EXPECT_EQ(f.script->recognized.back(), 304000u);
  auto* heard = std::get_if<deferred::Heard>(&results[0].second);
  ASSERT_TRUE(heard && heard->result && *heard->result);
  EXPECT_EQ((*heard->result)->text(), "안녕") << "the device was sure at -0.1";
}

TEST(OtherSide, OverCloudKeepsTheDevicesWordsFromMinusThreeTenths) {
  struct Case {
    float score;
    const char* device;
    const char* want;
  };
  const Case cases[] = {
      {-0.3f, " 다른 말", "다른 말"},
      {-0.31f, " 다른 말", "원래 말"},
      {-2.0f, " 원래 말!", "원래 말"},
      {-0.1f, " ...", "원래 말"},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::string device = c.device;
    float score = c.score;
    f.script->heard = [device, score](std::size_t) {
      return asr::Transcript{{{device, score, 0.0f}}, score};
    };
    asr::Transcript cloud{{{" 원래 말", std::nullopt, 0.0f}}, std::nullopt};
    EXPECT_EQ(f.reverse->over_cloud("ko", audio(32000), cloud).text(), c.want) << c.score;
  }
  Fixture cpu(RunsOn::Cpu);
  asr::Transcript cloud{{{" 그대로", std::nullopt, 0.0f}}, std::nullopt};
  EXPECT_EQ(cpu.reverse->over_cloud("ko", audio(32000), cloud), cloud);
  std::lock_guard lock(cpu.script->mutex);
  EXPECT_TRUE(cpu.script->recognized.empty());
}

TEST(OtherSide, AfterTheWorkerDiedEveryQueuedLineIsNotDone) {
  Fixture f;
  f.script->close();
  f.script->explode = true;
  (void)f.reverse->defer(audio(32000, 0.1f), 0.9f);
  auto a = f.reverse->defer(audio(32000, 0.2f), 0.9f);
  auto c = f.reverse->defer_over_cloud("ko", audio(16000), asr::Transcript{{{" 구름", std::nullopt, 0}}, {}});
  f.script->open();
  std::vector<std::pair<std::uint64_t, Deferred>> results;
  for (int i = 0; i < 200 && results.size() < 3; ++i) {
    auto more = f.reverse->deferred(false);
    results.insert(results.end(), more.begin(), more.end());
    if (results.size() < 3) std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(f.reverse->checker_died());
  EXPECT_EQ(results[1].first, a);
  EXPECT_TRUE(std::holds_alternative<deferred::NotHeard>(results[1].second));
  EXPECT_EQ(results[2].first, c);
  auto* heard = std::get_if<deferred::Heard>(&results[2].second);
  ASSERT_TRUE(heard && heard->result && *heard->result);
  EXPECT_EQ((*heard->result)->text(), "구름") << "the cloud's words";
}

TEST(OtherSide, HeldKeepsTheThreeNewestForAMinute) {
  Held held;
  Instant t0{};
  EXPECT_FALSE(held.hold(audio(15999), {}, 0, t0)) << "under a second";
  for (std::uint64_t id = 1; id <= 4; ++id) EXPECT_TRUE(held.hold(audio(48000), {}, id, t0 + id * 1s));
  auto kept = held.take(t0 + 62s);
  ASSERT_EQ(kept.size(), 3u) << "id 1 was dropped; id 2, heard exactly 60 s before, counts";
  EXPECT_EQ(kept[0].id, 2u);
  EXPECT_TRUE(kept[0].wordless);
  EXPECT_TRUE(held.take(t0 + 62s).empty());
  for (std::uint64_t id = 2; id <= 4; ++id) (void)held.hold(audio(48000), {}, id, t0 + id * 1s);
  auto later = held.take(t0 + 63s);
  ASSERT_EQ(later.size(), 2u) << "heard 61 s before";
  EXPECT_EQ(later[0].id, 3u);
}

TEST(OtherSide, NamedLanguagesOfTheCloud) {
  Fixture f;
  f.reverse->listen_for({*core::pack("ja-en")});
  EXPECT_EQ(f.reverse->named("ko-KR", "en"), "ko");
  EXPECT_EQ(f.reverse->named("ja", "en"), "ja");
  EXPECT_EQ(f.reverse->named("en", "en-US"), std::nullopt);
  EXPECT_EQ(f.reverse->named("es", "en"), std::nullopt);
}

// ---- judging the main recogniser's words ----

std::vector<asr::Token> tokens(std::vector<std::tuple<std::string, std::optional<float>, float>> list) {
  std::vector<asr::Token> out;
  for (auto& [text, score, at] : list) out.push_back({text, score, at});
  return out;
}

TEST(Judging, TokenAndWordTests) {
  EXPECT_TRUE(unclear({}));
  EXPECT_TRUE(unclear(tokens({{" ...", -0.1f, 0}, {"!", -0.1f, 0.1f}})));
  EXPECT_FALSE(unclear(tokens({{" clear", -0.1f, 0}})));
  EXPECT_FALSE(token_test(tokens({{" a", -2.0f, 0}, {" b", -2.0f, 0}})));
  EXPECT_TRUE(token_test(tokens({{" a", -0.1f, 0}, {" b", -0.1f, 0}, {" c", -0.6f, 0}})));
  auto word = tokens({{" wor", -0.1f, 0}, {"d", -0.9f, 0}, {" next", -0.1f, 0}, {".", -3.0f, 0}});
  EXPECT_EQ(scored_words(word, -0.5f), (std::pair<std::uint64_t, std::uint64_t>{2, 1}));
  EXPECT_EQ(words(word), 2u);
  EXPECT_FALSE(wordless(tokens({{" ...", {}, 0}}), 2.9));
  EXPECT_TRUE(wordless(tokens({{" ...", {}, 0}}), 3.0));
  EXPECT_TRUE(doubted_unheard(tokens({{" word", -0.25f, 0}}), "en"));
  EXPECT_FALSE(doubted_unheard(tokens({{" word", -0.25f, 0}}), "ko"));
  EXPECT_FALSE(doubted_unheard(tokens({{" word", -0.25f, 0}}), "en-US")) << "only exactly en";
}

TEST(Judging, ReplyCutAndPartlyUnclear) {
  EXPECT_EQ(reply_cut(tokens({{" bad", -2.0f, 0.0f}, {" good", -0.1f, 1.61f}, {" fine", -0.1f, 2.0f}}), 3.8),
            std::nullopt)
      << "first confident word before 1.62 s, last less than 1.9 s before the end";
  auto leading = reply_cut(tokens({{" bad", -2.0f, 0.0f}, {" good", -0.1f, 1.7f}, {" fine", -0.1f, 2.0f}}), 3.0);
  ASSERT_TRUE(leading);
  EXPECT_NEAR(*leading, 1.58f, 1e-5);
  auto trailing = reply_cut(tokens({{" good", -0.1f, 0.0f}, {" fine", -0.1f, 0.5f}, {" bad", -2.0f, 1.0f}}), 3.0);
  ASSERT_TRUE(trailing);
  EXPECT_NEAR(*trailing, 0.9f, 1e-5);

  auto clear = tokens({{" one", -0.1f, 0.1f}, {" two", -0.1f, 0.5f}, {" three", -0.1f, 1.2f},
                       {" four", -0.1f, 1.5f}});
  EXPECT_FALSE(partly_unclear(clear, 1.0f, 2.0f)) << "both clear";
  EXPECT_FALSE(partly_unclear({}, 1.0f, 2.0f)) << "both doubtful";
  EXPECT_TRUE(partly_unclear(clear, 1.0f, 6.0f)) << "the second part is too long for its words";
}

TEST(Judging, WrittenUnlike) {
  for (auto language : {"ko", "ja", "zh", "yue"})
    EXPECT_FALSE(written_unlike(tokens({{" hello there", -0.1f, 0}}), language)) << language;
  EXPECT_TRUE(written_unlike(tokens({{" 안녕하세요", -0.1f, 0}}), "en"));
  EXPECT_FALSE(written_unlike(tokens({{" hello there", -0.1f, 0}}), "en"));
  EXPECT_FALSE(surely_written_unlike(tokens({{" hello 안녕 there", -0.1f, 0}}), "en"));
  EXPECT_TRUE(surely_written_unlike(tokens({{" 안녕 hello 세상", -0.1f, 0}}), "en"));
}

TEST(Judging, ReverseJudgments) {
  Fixture f;
  auto clear = tokens({{" 안녕", -0.1f, 0}, {" 세상", -0.1f, 0.3f}, {" 사람", -0.1f, 0.6f}});
  EXPECT_TRUE(f.reverse->plain_words(clear, "안녕 세상 사람", 32000));
  EXPECT_FALSE(f.reverse->plain_words(clear, "안녕 세상 사람", 15999));
  EXPECT_FALSE(f.reverse->would_identify(Hearing::other("ko"), clear, "", 32000));
  EXPECT_FALSE(f.reverse->doubts(clear, 2.0)) << "on the GPU the words are trusted";
  Fixture cpu(RunsOn::Cpu);
  EXPECT_TRUE(cpu.reverse->doubts(clear, 4.0)) << "four seconds for three words, into English";
  EXPECT_TRUE(f.reverse->names_neither(asr::LanguageGuess{"fr", 0.9f}, {"en"}));
  EXPECT_FALSE(f.reverse->names_neither(asr::LanguageGuess{"ko", 0.9f}, {"en"}))
      << "the check language is not neither";
  EXPECT_FALSE(f.reverse->names_neither(asr::LanguageGuess{"fr", 0.79f}, {"en"}));
  f.reverse->other_side_ended = 48000;
  EXPECT_EQ(f.reverse->hears_continued(Hearing::unknown(), 48000, audio(16000)), Hearing::other("ko"));
  EXPECT_EQ(f.reverse->hears_continued(Hearing::unknown(), 48001, audio(16000)), Hearing::unknown());
}

}  // namespace
}  // namespace lumra::engine::listen::check

namespace lumra::engine::listen::check {
namespace {

class NoPauses final : public Pauses {
 public:
  std::optional<std::uint64_t> within(std::uint64_t, std::uint64_t, std::uint64_t) const override {
    return std::nullopt;
  }
  std::optional<std::uint64_t> near(std::uint64_t, std::uint64_t) const override { return std::nullopt; }
};

TEST(OtherSide, TurnsAreNotLookedForWhereNoCheckRuns) {
  NoPauses pauses;
  turns::Turns finder;
  auto samples = audio(64000);
  UnitView unit{samples, 0};
  Fixture identify_only(RunsOn::Gpu, CheckKind::IdentifyOnly);
  EXPECT_FALSE(identify_only.reverse->turn(finder, unit, pauses));
  EXPECT_FALSE(identify_only.reverse->turn_doubted(finder, unit, pauses));
  Fixture cpu(RunsOn::Cpu);
  EXPECT_FALSE(cpu.reverse->turn(finder, unit, pauses)) << "on the CPU";
  Fixture unheard;
  EXPECT_FALSE(unheard.reverse->turn(finder, unit, pauses)) << "the other side not heard lately";
}

TEST(OtherSide, OwnNamedWhileNoCheckRecognizerIsLoaded) {
  core::CheckPair own{*core::pack("ko-en"), true, false};
  std::vector<core::PairPack> packs{*core::pack("ko-en"), *core::pack("ja-en")};
  EXPECT_EQ(own_named(own, packs, "ko-KR", "en"), (Named{"ko", *core::pack("ko-en"), true}));
  EXPECT_EQ(own_named(own, packs, "ja", "en"), (Named{"ja", *core::pack("ja-en"), false}));
  EXPECT_EQ(own_named(own, packs, "en", "en-US"), std::nullopt);
  EXPECT_EQ(own_named(own, packs, std::nullopt, "en"), std::nullopt);
  EXPECT_EQ(own_named(own, packs, "es", "en"), std::nullopt);
  own.identify_only = true;
  EXPECT_EQ(own_named(own, packs, "ko", "en"), std::nullopt);
  core::CheckPair automatic{*core::pack("ko-en"), false, false};
  EXPECT_EQ(own_named(automatic, packs, "ko", "en")->reversed, false);
}

}  // namespace
}  // namespace lumra::engine::listen::check
