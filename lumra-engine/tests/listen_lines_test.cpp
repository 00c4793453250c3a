#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumra/testing/asr/fake.hpp"
#include "lumra/engine/listen/held.hpp"
#include "lumra/engine/listen/second.hpp"
#include "lumra/engine/listen/speech.hpp"

namespace lumra::engine::listen {
namespace {

struct Outlet {
  std::pair<base::Sender<core::Event>, base::Receiver<core::Event>> events =
      base::unbounded<core::Event>();
  std::pair<base::Sender<core::ToTranslator>, base::Receiver<core::ToTranslator>> lines =
      base::unbounded<core::ToTranslator>();
  std::pair<base::Sender<core::ToSpeakers>, base::Receiver<core::ToSpeakers>> speakers =
      base::unbounded<core::ToSpeakers>();
  std::shared_ptr<std::atomic<std::uint8_t>> profile =
      std::make_shared<std::atomic<std::uint8_t>>(0);
  std::shared_ptr<core::SpeakerGuess> guess = std::make_shared<core::SpeakerGuess>();

  Speech speech(bool same_language = false, bool with_speakers = false) {
    Outlets o{events.first, lines.first, guess, profile, std::nullopt};
    if (with_speakers) o.to_speakers = speakers.first;
    return Speech(o, 10, same_language, base::real_clock());
  }
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (auto& e : events.second.drain()) out.emplace_back(core::kind(e));
    for (auto& m : lines.second.drain()) out.push_back("to:" + std::to_string(m.index()));
    return out;
  }
};

const spoken::Languages kEnKo{"en", "ko"};

TEST(Speech, DroppingUsesAnIdOnlyWhenSomethingWasShown) {
  Outlet o;
  auto s = o.speech();
  s.discard();
  EXPECT_TRUE(o.kinds().empty());
  EXPECT_EQ(s.next_id(), 10u);
  s.music();
  EXPECT_EQ(o.kinds(), (std::vector<std::string>{"music"}));
  s.partial_drafted("hello", "", false, kEnKo, false, std::nullopt, 1.0f);
  EXPECT_EQ(o.kinds(), (std::vector<std::string>{"partial", "to:1"}));
  s.sentence("", {}, {}, 0, base::real_clock().now(), spoken::Routing::Forward, kEnKo);
  auto discard = o.events.second.drain();
  ASSERT_EQ(discard.size(), 1u);
  EXPECT_EQ(std::get<core::event::Discard>(discard[0]).id, 10u);
  auto told = o.lines.second.drain();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(std::get<core::to_translator::Discard>(told[0]).id, 10u);
  EXPECT_EQ(s.next_id(), 11u);
}

TEST(Speech, RepeatedPartialsReofferTheDraftOnly) {
  Outlet o;
  auto s = o.speech();
  s.partial_drafted("hello", "wor", false, kEnKo, true, std::nullopt, 1.0f);
  s.partial_drafted("hello", "wor", false, kEnKo, true, std::nullopt, 1.0f);
  auto lines = o.lines.second.drain();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(std::get<core::to_translator::Draft>(lines[1]).text, "hello wor");
  EXPECT_EQ(o.events.second.drain().size(), 1u);
  // Same-language sessions: a draft event with the stable text, and repeats send nothing.
  Outlet same;
  auto t = same.speech(true);
  t.partial_drafted("hola", "x", false, {"es", "ko"}, false, std::nullopt, 1.0f);
  t.partial_drafted("hola", "x", false, {"es", "ko"}, false, std::nullopt, 1.0f);
  EXPECT_EQ(same.kinds(), (std::vector<std::string>{"draft", "partial"}));
}

TEST(Speech, FinishedLinesCarryRouteAndGuess) {
  struct Case {
    std::string text;
    bool guessed;
    spoken::Routing routing;
    spoken::Languages languages;
    bool marked;
    std::optional<std::string> shown_as, pair;
    bool back;
  } cases[] = {
      {"one two three", true, spoken::Routing::Forward, kEnKo, false, {}, {}, false},
      {"one two three four", true, spoken::Routing::Forward, kEnKo, true, {}, {}, false},
      {"yeah yeah yeah yeah", true, spoken::Routing::Forward, kEnKo, false, {}, {}, false},
      {"one two three four", false, spoken::Routing::Shown, {"fr", "fr"}, false, "fr", {}, false},
      {"uno dos tres", false, spoken::Routing::Other, {"es", "ko"}, false, {}, "es-ko", false},
      {"하나 둘", false, spoken::Routing::Back, {"ko", "en"}, false, {}, {}, true},
  };
  for (const auto& c : cases) {
    Outlet o;
    auto s = o.speech(false, true);
    s.guessed = c.guessed;
    s.sentence(c.text, {"two"}, std::vector<float>(32000), 16000, base::real_clock().now(),
               c.routing, c.languages);
    auto events = o.events.second.drain();
    ASSERT_EQ(events.size(), 1u);
    auto heard = std::get<core::event::Heard>(events[0]);
    EXPECT_EQ(heard.id, 10u);
    EXPECT_EQ(heard.from, 1.0);
    EXPECT_EQ(heard.to, 3.0);
    EXPECT_EQ(heard.guessed, c.marked) << c.text;
    auto lines = o.lines.second.drain();
    ASSERT_EQ(lines.size(), 1u);
    const auto& line = std::get<core::to_translator::Line>(lines[0]).line;
    EXPECT_EQ(line.language, c.shown_as) << c.text;
    EXPECT_EQ(line.pair, c.pair) << c.text;
    EXPECT_EQ(line.other_side, c.back) << c.text;
    EXPECT_EQ(line.unsure, std::vector<std::string>{"two"});
    auto audio = o.speakers.second.drain();
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(std::get<core::to_speakers::LineAudio>(audio[0]).audio.size(), 32000u);
    EXPECT_FALSE(s.guessed) << "the guess is taken by one line";
    EXPECT_EQ(s.next_id(), 11u);
  }
}

TEST(Speech, ViewingSendsNoAudioAndNoiseIsMusic) {
  Outlet o;
  o.profile->store(1);
  auto s = o.speech(false, true);
  s.sentence("a film line", {}, std::vector<float>(16000), 0, base::real_clock().now(),
             spoken::Routing::Forward, kEnKo);
  auto audio = o.speakers.second.drain();
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_TRUE(std::get<core::to_speakers::LineAudio>(audio[0]).audio.empty());
  (void)o.kinds();
  s.noise();
  EXPECT_EQ(o.kinds(), (std::vector<std::string>{"music"}));
}

TEST(Speech, PrepareAndAskWho) {
  Outlet o;
  auto s = o.speech();
  s.prepare(std::string("ahead"));
  s.prepare(std::nullopt);
  auto lines = o.lines.second.drain();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(std::get<core::to_translator::Prepare>(lines[0]).line,
            (std::optional<std::pair<std::uint64_t, std::string>>({10, "ahead"})));
  EXPECT_EQ(std::get<core::to_translator::Prepare>(lines[1]).line, std::nullopt);
  Outlet same;
  auto t = same.speech(true);
  t.prepare(std::string("ahead"));
  EXPECT_TRUE(same.kinds().empty());

  std::optional<core::SpeakerSender> to = o.speakers.first;
  Asked asked;
  ask_who(false, to, asked, 5, std::vector<float>(23999));
  ask_who(false, to, asked, 5, std::vector<float>(24000));
  ask_who(false, to, asked, 5, std::vector<float>(47999));
  ask_who(false, to, asked, 5, std::vector<float>(48000));
  ask_who(true, to, asked, 6, std::vector<float>(96000));
  EXPECT_EQ(o.speakers.second.drain().size(), 2u);
}

HeldLine held(std::string text) {
  HeldLine line;
  line.text = std::move(text);
  line.languages = kEnKo;
  line.audio.assign(1600, 0.0f);
  return line;
}

TEST(Held, SixStayTheSeventhPushesTheFirstOut) {
  HeldLines lines;
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(lines.hold(held(std::to_string(i))).empty());
  auto out = lines.hold(held("6"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "0");
  EXPECT_EQ(lines.size(), 6u);
}

TEST(Held, ReleaseDropsTheOpenLineAndSkipsEmptyLines) {
  Outlet o;
  auto s = o.speech();
  s.partial_drafted("open", "", false, kEnKo, false, std::nullopt, 1.0f);
  (void)o.kinds();
  std::vector<HeldLine> out;
  out.push_back(held("first"));
  out.push_back(held(""));
  out.push_back(held("second"));
  release_lines(s, std::move(out), base::real_clock());
  std::vector<std::uint64_t> ids;
  for (auto& e : o.events.second.drain()) {
    if (auto* d = std::get_if<core::event::Discard>(&e)) ids.push_back(d->id);
    if (auto* h = std::get_if<core::event::Heard>(&e)) ids.push_back(h->id);
  }
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{10, 11, 12}));
}

TEST(Held, NothingSaidAndHearingBack) {
  EXPECT_TRUE(nothing_said("...!?", "en"));
  EXPECT_TRUE(nothing_said("um uh", "en"));
  EXPECT_FALSE(nothing_said("um, yes", "en"));
  EXPECT_FALSE(hears_back(true, std::nullopt));
  EXPECT_TRUE(hears_back(false, std::nullopt));
}

TEST(Held, WhatTheCloudNamedForTheOtherSide) {
  auto ko_en = *core::pack("ko-en");
  check::Reverse check(asr::FakeRecognizer::make().first, ko_en, check::RunsOn::Gpu);
  check.kind = check::CheckKind::Pair;
  const core::CheckPair own{ko_en, true, false};
  struct Case {
    const char* name;
    const check::Reverse* reverse;
    std::optional<core::CheckPair> own;
    std::optional<std::string> cloud;
    std::optional<spoken::Routing> routing;  // none: the sentence stays with the main language
  };
  const Case cases[] = {
      {"the check's language", &check, std::nullopt, "ko-KR", spoken::Routing::Back},
      {"the main language", &check, std::nullopt, "en-US", std::nullopt},
      {"a language no check hears", &check, std::nullopt, "ja", std::nullopt},
      {"no cloud language", &check, own, std::nullopt, std::nullopt},
      {"the pack chosen for the check", nullptr, own, "ko", spoken::Routing::Back},
      {"no check at all", nullptr, std::nullopt, "ko", std::nullopt},
  };
  for (const auto& c : cases) {
    auto named = cloud_named(c.reverse, c.own, {}, c.cloud, "en");
    ASSERT_EQ(named.has_value(), c.routing.has_value()) << c.name;
    if (!named) continue;
    EXPECT_EQ(named->language, "ko") << c.name;
    EXPECT_EQ(named->pack.name, "ko-en") << c.name;
    EXPECT_EQ(named->routing, *c.routing) << c.name;
  }

  // Without a check the cloud's words are shown as the other side's line.
  Outlet o;
  auto s = o.speech();
  DeferredLines queue;
  bool ended = true;
  heard_from_cloud(s, nullptr, queue, Named{"ko", ko_en, spoken::Routing::Back},
                   asr::fake_transcript("안녕 하세요."), std::vector<float>(16000), 0,
                   base::real_clock().now(), ended);
  auto lines = o.lines.second.drain();
  ASSERT_EQ(lines.size(), 1u);
  const auto& line = std::get<core::to_translator::Line>(lines[0]).line;
  EXPECT_EQ(line.text, "안녕 하세요.");
  EXPECT_TRUE(line.other_side);
  EXPECT_TRUE(queue.empty());
}

TEST(Held, OtherSideLineFromOneRecognition) {
  Outlet o;
  auto s = o.speech();
  bool ended = true;
  const auto pack = *core::pack("ko-en");
  std::optional<std::expected<asr::Transcript, asr::Error>> failed =
      std::unexpected(asr::Error::plain("it broke"));
  heard_back_as(s, pack, spoken::Routing::Back, "ko", failed, {}, 0, base::real_clock().now(),
                ended);
  auto events = o.events.second.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<core::event::Notice>(events[0]).notice,
            core::Notice(core::notice::RecognitionSkipped{"it broke"}));
  heard_back_as(s, pack, spoken::Routing::Back, "ko", std::nullopt, {}, 0,
                base::real_clock().now(), ended);
  EXPECT_TRUE(o.events.second.drain().empty()) << "nothing recognised: silently dropped";
  s.guessed = true;
  std::optional<std::expected<asr::Transcript, asr::Error>> said = asr::fake_transcript("안녕 하세요.");
  heard_back_as(s, pack, spoken::Routing::Back, "ko", said, std::vector<float>(16000), 0,
                base::real_clock().now(), ended);
  auto lines = o.lines.second.drain();
  ASSERT_EQ(lines.size(), 1u);
  const auto& line = std::get<core::to_translator::Line>(lines[0]).line;
  EXPECT_EQ(line.text, "안녕 하세요.");
  EXPECT_FALSE(line.guessed);
  EXPECT_TRUE(ended);
}

TEST(Held, TheOtherSidesWordsAreMarkedAsAnyLinesAre) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, float>> tokens;
    std::vector<std::string> unsure;
  };
  const Case cases[] = {
      {"a back-channel", {{" yeah", -3}, {" okay", -3}}, {}},
      {"a lone letter", {{" the", 0}, {" market", -1.2f}, {" is", 0}, {" a", -2}, {" mess", 0}},
       {"market"}},
  };
  for (const auto& c : cases) {
    Outlet o;
    auto s = o.speech();
    bool ended = true;
    asr::Transcript t;
    float at = 0;
    for (const auto& [text, score] : c.tokens) t.tokens.push_back({text, score, at += 0.3f});
    std::optional<std::expected<asr::Transcript, asr::Error>> said = std::move(t);
    heard_back_as(s, *core::pack("en-ko"), spoken::Routing::Back, "en", said,
                  std::vector<float>(16000), 0, base::real_clock().now(), ended);
    auto lines = o.lines.second.drain();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(std::get<core::to_translator::Line>(lines[0]).line.unsure, c.unsure) << c.name;
  }
}

struct Second : ::testing::Test {
  core::Recognizers set;
  std::shared_ptr<asr::FakeScript> second;
  Second() {
    auto [main, m] = asr::FakeRecognizer::make();
    auto [other, s] = asr::FakeRecognizer::make();
    set.main = std::move(main);
    set.fallback = std::move(other);
    second = s;
  }
};

TEST_F(Second, EnglishOnlyAsksWhenScriptOrLengthIsOff) {
  std::vector<float> audio(16000 * 2);
  second->push_text("the right words here");
  EXPECT_EQ(second_reading(set, audio, "fine words here", "en", false), "fine words here");
  EXPECT_EQ(second->count("recognize"), 0u);
  EXPECT_EQ(second_reading(set, audio, "Привет мир", "en", false), "the right words here");
  core::Recognizers alone;
  EXPECT_EQ(second_reading(alone, audio, "Привет мир", "en", false), "Привет мир");
}

TEST_F(Second, OtherLanguagesAndTheNegationGuard) {
  std::vector<float> audio(16000 * 3);
  const std::string english = "I do not want to go there with you today";
  second->identify_answer(std::optional(asr::LanguageGuess{"en", 0.5f}));
  EXPECT_EQ(second_reading(set, audio, english, "es", false), english) << "English was spoken";
  second->identify_answer(std::optional(asr::LanguageGuess{"es", 0.9f}));
  second->push_text("quiero ir allí contigo hoy");
  EXPECT_EQ(second_reading(set, audio, english, "es", false), english)
      << "only the English reading says not";
  second->push_text("no quiero ir allí contigo hoy");
  EXPECT_EQ(second_reading(set, audio, english, "es", false), "no quiero ir allí contigo hoy");
}

TEST_F(Second, TwoVoicesNeedOverlapAndTheSwitch) {
  std::vector<float> quiet(16000);
  set.parakeet = true;
  EXPECT_EQ(second_reading(set, quiet, "words", "ko", true), "words");
  set.parakeet = false;
  EXPECT_EQ(second_reading(set, quiet, "words", "ko", true), "words");
}

}  // namespace
}  // namespace lumra::engine::listen
