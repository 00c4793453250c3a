#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lumra/testing/asr/fake.hpp"
#include "lumra/engine/listen/spoken.hpp"

namespace lumra::engine::listen::spoken {
namespace {

PairPack en_ko() { return *core::pack("en-ko"); }

std::vector<float> seconds(double s) { return std::vector<float>(static_cast<std::size_t>(s * 16000)); }

TEST(Codes, PrimaryUnderstandableAndSides) {
  EXPECT_EQ(primary("zh_Hant-TW"), "zh");
  EXPECT_EQ(primary("EN-us"), "en");
  EXPECT_EQ(understandable("EN-gb"), std::optional<std::string_view>("en"));
  EXPECT_EQ(understandable("fil"), std::nullopt);
  EXPECT_EQ(understandable("xx"), std::nullopt);
  Languages pair{"en", "ko"};
  EXPECT_EQ(route("EN-us", pair), Side::Source);
  EXPECT_EQ(route("ko_KR", pair), Side::Target);
  EXPECT_EQ(route("ja", pair), Side::Neither);
}

TEST(Codes, PackLookups) {
  struct Case {
    std::string spoken;
    Languages languages;
    std::optional<std::string> pack;
  } cases[] = {
      {"ko", {"en", "ko"}, "ko-en"},
      {"en", {"en", "ko"}, std::nullopt},
      {"ko", {"fr", "ko"}, std::nullopt},
      {"ko", {"", ""}, std::nullopt},
      {"es", {"ko", "en"}, "es-ko"},
  };
  for (const auto& c : cases) {
    auto got = pack_for_reply(c.spoken, c.languages);
    EXPECT_EQ(got ? std::optional(got->name) : std::nullopt, c.pack) << c.spoken;
  }
  std::vector<std::string> es{"es"};
  auto third = third_packs({"en", "ko"}, es);
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(third[0].name, "zh-ko");
  EXPECT_EQ(third[1].name, "ja-ko");
}

TEST(Codes, Scripts) {
  EXPECT_TRUE(writes(Script::Hangul, "안녕"));
  EXPECT_TRUE(writes(Script::Hangul, "ㅋㅋ"));
  EXPECT_TRUE(writes(Script::Latin, "ok 1"));
  EXPECT_FALSE(writes(Script::Latin, "12 - 3."));
  EXPECT_FALSE(writes(Script::Hangul, "12 - 3."));
  EXPECT_FALSE(writes(Script::Latin, ""));
  EXPECT_EQ(script_of("ja"), std::nullopt);
}

TEST(Routes, ByLanguageAndSwitches) {
  struct Case {
    std::vector<std::string> understood;
    bool back;
    std::uint8_t mode;
    std::string code;
    Routing routing;
    Languages languages;
  } cases[] = {
      {{}, false, 0, "en-US", Routing::Forward, {"en", "ko"}},
      {{}, false, 0, "ko", Routing::Shown, {"ko", "ko"}},
      {{}, true, 0, "ko", Routing::Back, {"ko", "en"}},
      {{"fr"}, false, 0, "fr", Routing::Shown, {"fr", "fr"}},
      {{"fr"}, false, 1, "es", Routing::Other, {"es", "ko"}},
      {{"fr"}, false, 0, "es", Routing::Unrouted, {"en", "ko"}},
      {{}, false, 2, "de", Routing::Unrouted, {"en", "ko"}},
  };
  for (const auto& c : cases) {
    Spoken s(en_ko(), true);
    s.understanding(c.understood);
    s.back = c.back;
    s.mode = c.mode;
    EXPECT_EQ(s.route_of(c.code), c.routing) << c.code;
    EXPECT_EQ(s.languages(c.code), c.languages) << c.code;
  }
}

TEST(Routes, CandidatesKeepWalkingOrder) {
  Spoken s(en_ko(), true);
  s.understanding({"fr"});
  s.mode = 2;
  EXPECT_EQ(s.candidates(), (std::vector<std::string>{"en", "ko", "fr", "es", "zh", "ja"}));
  s.mode = 0;
  EXPECT_EQ(s.candidates(), (std::vector<std::string>{"en", "ko", "fr"}));
}

struct Decide : ::testing::Test {
  std::pair<std::unique_ptr<asr::Recognizer>, std::shared_ptr<asr::FakeScript>> fake =
      asr::FakeRecognizer::make();
  asr::Recognizer& r = *fake.first;
  asr::FakeScript& script = *fake.second;
  void guess(std::string language, float p) {
    script.identify_answer(std::optional(asr::LanguageGuess{std::move(language), p}));
  }
};

TEST_F(Decide, UnroutedLinesNotifyOncePerRun) {
  Spoken s(en_ko(), false);
  auto first = s.decide(r, seconds(1), std::string("de"));
  auto second = s.decide(r, seconds(1), std::string("de"));
  auto routed = s.decide(r, seconds(1), std::string("en"));
  auto third = s.decide(r, seconds(1), std::string("de"));
  EXPECT_EQ(first.routing, Routing::Unrouted);
  EXPECT_EQ(first.notice, std::optional<core::Notice>(core::notice::OtherLanguage{"de"}));
  EXPECT_EQ(second.notice, std::nullopt);
  EXPECT_EQ(routed.notice, std::nullopt);
  EXPECT_EQ(third.notice, std::optional<core::Notice>(core::notice::OtherLanguage{"de"}));
}

TEST_F(Decide, VoteSwitchToUnroutableSaysDetectedThenNothing) {
  Spoken s(en_ko(), true);
  s.mode = 1;
  guess("de", 0.95f);
  std::vector<Decided> seen;
  for (int i = 0; i < 4; ++i) seen.push_back(s.decide(r, seconds(3.5), std::nullopt));
  EXPECT_EQ(seen[0].notice, std::optional<core::Notice>(core::notice::OtherLanguage{"de"}))
      << "a sure guess names the line's language before the vote switches";
  EXPECT_EQ(seen[1].notice, std::nullopt);
  EXPECT_EQ(seen[2].notice, std::optional<core::Notice>(core::notice::LanguageDetected{"de"}));
  EXPECT_EQ(seen[2].routing, Routing::Unrouted);
  EXPECT_EQ(seen[3].notice, std::nullopt);
  EXPECT_TRUE(seen[3].sure);
}

TEST_F(Decide, ShortAudioAndUnclearGuesses) {
  Spoken s(en_ko(), true);
  s.mode = 2;
  guess("ko", 0.5f);
  auto short_line = s.decide(r, seconds(1), std::nullopt);
  EXPECT_EQ(short_line.language, "en");
  EXPECT_TRUE(short_line.guessed);
  EXPECT_EQ(script.count("identify_among"), 0u);
  auto unclear = s.decide(r, seconds(3.5), std::string("ko"));
  EXPECT_TRUE(unclear.unclear);
  EXPECT_FALSE(unclear.sure);
  EXPECT_EQ(unclear.language, "en") << "an unclear guess keeps the vote's language";
  EXPECT_EQ(script.count("identify_among"), 1u);
}

TEST_F(Decide, SureUnderstoodLanguageLeavesTheVoteAlone) {
  Spoken s(en_ko(), true);
  s.understanding({"fr"});
  s.mode = 1;
  guess("fr", 0.9f);
  for (int i = 0; i < 4; ++i) {
    auto d = s.decide(r, seconds(3.5), std::nullopt);
    EXPECT_EQ(d.language, "fr");
    EXPECT_EQ(d.routing, Routing::Shown);
  }
  EXPECT_EQ(s.vote->current, "en");
}

TEST(Spoken, HeardAsRereadsOnlyUnsureForwardLines) {
  Spoken s(en_ko(), true);
  s.back = true;
  Decided d{"en", std::nullopt, false, false, false, Routing::Forward};
  EXPECT_EQ(s.heard_as(d, "안녕하세요").first, Routing::Back);
  EXPECT_EQ(s.heard_as(d, "안녕하세요").second, (Languages{"ko", "en"}));
  EXPECT_EQ(s.heard_as(d, "hello 안녕").first, Routing::Forward);
  d.sure = true;
  EXPECT_EQ(s.heard_as(d, "안녕하세요").first, Routing::Forward);
}

TEST(Spoken, SwitchPackRestartsOnNewSourceOnly) {
  Spoken s(en_ko(), true);
  s.unsupported = "de";
  s.read_as = "es";
  s.switch_pack(*core::pack("en-ja"));
  EXPECT_EQ(s.read_as, std::optional<std::string>("es"));
  EXPECT_FALSE(s.moved);
  EXPECT_EQ(s.unsupported, std::nullopt);
  s.switch_pack(*core::pack("ko-en"));
  EXPECT_EQ(s.read_as, std::nullopt);
  EXPECT_EQ(s.vote->current, "ko");
  EXPECT_TRUE(s.moved);
}

TEST_F(Decide, PrepareSetsOtherLanguagesOnly) {
  Spoken s(en_ko(), true);
  script.switches_language(true);
  s.prepare(r, "en");
  EXPECT_EQ(script.count("set_language"), 0u);
  s.prepare(r, "ko");
  EXPECT_TRUE(s.moved);
  EXPECT_EQ(s.set_language, std::optional<std::string>("ko"));
  s.prepare(r, "en");
  EXPECT_EQ(script.count("set_language"), 2u);
  Spoken fixed(en_ko(), false);
  fixed.prepare(r, "ko");
  EXPECT_EQ(script.count("set_language"), 2u);
}

TEST(Spoken, ReadsWordsBetweenEnglishAndSpanish) {
  Spoken s(*core::pack("en-es"), true);
  s.mode = 2;
  EXPECT_EQ(s.reads_words(), std::optional<std::string>("es"));
  Decided d{"en", std::nullopt, false, true, false, Routing::Forward};
  EXPECT_TRUE(s.read_words(d, "el perro de la casa es muy grande y está en el jardín"));
  EXPECT_EQ(d.language, "es");
  EXPECT_FALSE(d.guessed);
  EXPECT_EQ(s.read_as, std::optional<std::string>("es"));
  EXPECT_EQ(s.read_open("en", "1 2 3"), "es") << "an unreadable open text keeps what was read";
  Spoken ko(en_ko(), true);
  ko.mode = 2;
  EXPECT_EQ(ko.reads_words(), std::nullopt);
}

TEST(Spoken, KeepMainLanguage) {
  Spoken s(en_ko(), true);
  Decided d{"ko", std::nullopt, false, true, false, Routing::Shown};
  keep_main_language(s, d, "en");
  EXPECT_EQ(d.language, "en");
  EXPECT_EQ(d.routing, Routing::Forward);
  EXPECT_FALSE(d.guessed);
}

}  // namespace
}  // namespace lumra::engine::listen::spoken
