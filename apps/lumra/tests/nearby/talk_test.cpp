#include "nearby/talk.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <regex>

#include "events.hpp"
#include "lumra/base/text.hpp"
#include "nearby/pages.hpp"

namespace lumra::nearby {
namespace {

using namespace std::chrono_literals;

const PairPack kEnKo{"en-ko", "en", "ko"};

using test::line;

Json also(std::uint64_t id, const char* lang, const char* text, bool untranslated = false) {
  return Json{
      {"kind", "also"}, {"id", id}, {"lang", lang}, {"text", text}, {"untranslated", untranslated}};
}

class TalkTest : public ::testing::Test {
 protected:
  base::ManualClock clock;
  Talk talk{kEnKo, {"ko", "ja"}, 10, clock};

  // Each listener from an address of its own unless one is given.
  std::expected<Json, Refusal> ask(const char* id, const char* lang,
                                   std::optional<std::uint64_t> rev = std::nullopt,
                                   bool speech = false, std::string address = "") {
    return talk.captions(id, lang, rev, speech,
                         address.empty() ? "from-" + std::string(id) : address);
  }
  Json captions(const char* id, const char* lang, std::optional<std::uint64_t> rev = std::nullopt,
                bool speech = false, std::string address = "") {
    auto a = ask(id, lang, rev, speech, std::move(address));
    EXPECT_TRUE(a) << id << " " << lang;
    return a ? *a : Json();
  }
};

TEST(TalkLanguages, TargetTheSourcesOtherTargetsThenTheOriginal) {
  auto codes = [](const PairPack& p) {
    std::string out;
    for (const Language& l : talk_languages(p)) out += l.code + (l.original ? "* " : " ");
    return out;
  };
  EXPECT_EQ(codes(kEnKo), "ko ja zh es en* ");
  EXPECT_EQ(codes({"ko-en", "ko", "en"}), "en ja zh es ko* ");
  EXPECT_EQ(codes({"ja-ko", "ja", "ko"}), "ko en ja* ");
}

TEST_F(TalkTest, ListenersByIdLanguageAndLimit) {
  for (const char* bad : {"", "a-b", "a_b", "é", "123456789012345678901234567890123"}) {
    EXPECT_EQ(ask(bad, "ko").error(), Refusal::Bad) << bad;
  }
  EXPECT_EQ(ask("phone", "fr").error(), Refusal::Bad);
  captions("abcdefghijklmnopqrstuvwxyz012345", "ko");
  for (int i = 1; i < 10; ++i) captions(("p" + std::to_string(i)).c_str(), "ja");
  EXPECT_EQ(ask("eleventh", "ko").error(), Refusal::Full);
  captions("p1", "en");  // a known listener is never full
  clock.advance(5s);
  captions("p1", "en");
  clock.advance(1s);  // everyone else has not asked for 6 s
  captions("eleventh", "ko");
  const Watching w = talk.watching();
  EXPECT_EQ(w.listeners, 2u);
  EXPECT_EQ(w.languages, (std::vector<std::pair<std::string, std::size_t>>{{"ko", 1}, {"en", 1}}));
}

// Made-up ids from one address take a few places, never the talk.
TEST_F(TalkTest, OneAddressHoldsAFewListenersAndTheOthersStillGetIn) {
  const std::string one = "10.0.0.7";
  for (const char* id : {"a1", "a2", "a3"}) captions(id, "ko", std::nullopt, false, one);
  for (const char* id : {"a4", "a5", "zz"})
    EXPECT_EQ(ask(id, "ko", std::nullopt, false, one).error(), Refusal::Full) << id;
  captions("a2", "ja", std::nullopt, false, one);  // one already in keeps its place
  for (int i = 1; i <= 7; ++i) captions(("p" + std::to_string(i)).c_str(), "ko");
  EXPECT_EQ(talk.watching().listeners, 10u);
  EXPECT_EQ(ask("p8", "ko").error(), Refusal::Full);  // the talk itself is full
  clock.advance(6s);  // the address's listeners leave: its places come back
  for (const char* id : {"b1", "b2", "b3"}) captions(id, "en", std::nullopt, false, one);
  EXPECT_EQ(ask("b4", "en", std::nullopt, false, one).error(), Refusal::Full);
  EXPECT_EQ(talk.watching().listeners, 3u);
}

TEST_F(TalkTest, EachListenerReadsItsLanguage) {
  talk.feed(line(1, "Hello there", "안녕하세요"));
  talk.feed(also(1, "ja", "こんにちは"));
  talk.feed(line(2, "Only source", ""));
  const Json ko = captions("k", "ko");
  ASSERT_EQ(ko["lines"].size(), 2u);
  EXPECT_EQ(ko["lines"][0]["text"], "안녕하세요");
  EXPECT_EQ(ko["lines"][0]["lang"], "ko");
  EXPECT_EQ(ko["lines"][1]["text"], "Only source");  // target text is the source's
  EXPECT_EQ(ko["lines"][1]["lang"], "en");
  EXPECT_EQ(captions("j", "ja")["lines"][0]["text"], "こんにちは");
  EXPECT_EQ(captions("e", "en")["lines"][0]["text"], "Hello there");
  const Json zh = captions("z", "zh");
  EXPECT_EQ(zh["lines"][0],
            (Json{{"age", 0}, {"id", 1}, {"lang", "en"}, {"text", "Hello there"}, {"wait", true}}));
  EXPECT_EQ(zh["lines"][1]["wait"], false);
  clock.advance(1234ms);
  EXPECT_EQ(captions("z", "zh")["lines"][0]["age"], 1234);

  const std::uint64_t rev = ko["rev"];
  EXPECT_EQ(captions("k", "ko", rev), (Json{{"rev", rev}}));
  EXPECT_TRUE(captions("k", "ko", rev - 1).contains("lines"));
}

TEST_F(TalkTest, DraftsForTheOriginalAndTheTargetOnly) {
  talk.feed(Json{{"kind", "partial"}, {"id", 5}, {"source", "  we are  "}});
  talk.feed(Json{{"kind", "draft"},
                 {"id", 5},
                 {"target", "우리는 지금 떠납니다"},
                 {"masked", 1},
                 {"masked_unit", "chars"}});
  EXPECT_EQ(captions("e", "en")["draft"], (Json{{"id", 5}, {"lang", "en"}, {"text", "we are"}}));
  EXPECT_EQ(captions("k", "ko")["draft"],
            (Json{{"id", 5}, {"lang", "ko"}, {"text", "우리는 지금"}}));
  EXPECT_TRUE(captions("j", "ja")["draft"].is_null());

  const auto rev = captions("k", "ko")["rev"];
  talk.feed(Json{{"kind", "draft"}, {"id", 5}, {"target", "a b"}, {"masked", 2}});
  talk.feed(Json{{"kind", "draft"}, {"id", 5}, {"target", "  "}, {"masked", 1}});  // " " is blank
  EXPECT_EQ(captions("k", "ko")["rev"], rev);
  talk.feed(Json{{"kind", "draft"}, {"id", 5}, {"target", "a  b"}, {"masked", 1}});
  EXPECT_EQ(captions("k", "ko")["draft"]["text"], "a ");

  talk.feed(line(5, "we are leaving", "우리는 떠납니다"));
  EXPECT_TRUE(captions("k", "ko")["draft"].is_null());
  EXPECT_TRUE(captions("e", "en")["draft"].is_null());
  talk.feed(Json{{"kind", "partial"}, {"id", 5}, {"source", "older"}});
  talk.feed(Json{{"kind", "draft"}, {"id", 4}, {"target", "older"}});
  EXPECT_TRUE(captions("e", "en")["draft"].is_null());
  talk.feed(Json{{"kind", "partial"}, {"id", 6}, {"source", "next"}});
  talk.feed(Json{{"kind", "discard"}, {"id", 6}});
  EXPECT_TRUE(captions("e", "en")["draft"].is_null());
  talk.feed(Json{{"kind", "partial"}, {"id", 7}, {"source", "next"}});
  talk.feed(Json{{"kind", "state"}, {"state", "paused"}});
  EXPECT_TRUE(captions("e", "en")["draft"].is_null());
}

TEST_F(TalkTest, RefinedLinesKeepTheirFurtherTranslationsAndAge) {
  for (std::uint64_t i = 1; i <= 7; ++i) talk.feed(line(i, "s", "t"));
  talk.feed(also(7, "ja", "一"));
  talk.feed(also(7, "ja", "二"));  // replaces the earlier one
  clock.advance(2s);
  talk.feed(line(7, "s", "refined", "refined"));
  talk.feed(line(1, "s", "gone", "refined"));  // left the six kept lines
  Json ko = captions("k", "ko");
  ASSERT_EQ(ko["lines"].size(), 6u);
  EXPECT_EQ(ko["lines"][0]["id"], 2);
  EXPECT_EQ(ko["lines"][5]["text"], "refined");
  EXPECT_EQ(ko["lines"][5]["age"], 2000);
  EXPECT_EQ(captions("j", "ja")["lines"][5]["text"], "二");
}

TEST_F(TalkTest, JobsOnlyForVoicedLanguagesSomeoneListensTo) {
  EXPECT_FALSE(talk.feed(line(1, "one", "하나")));  // nobody listens
  captions("k", "ko", std::nullopt, true);
  captions("z", "zh", std::nullopt, true);  // zh has no voice: not listening
  EXPECT_EQ(talk.feed(line(2, "two", "둘")), (Job{"둘", "ko", 2}));
  EXPECT_FALSE(talk.feed(line(2, "two", "두울", "refined")));
  EXPECT_FALSE(talk.feed(also(2, "zh", "二")));
  EXPECT_FALSE(talk.feed(line(3, "same", "")));  // no translation: nothing to speak
  captions("j", "ja", std::nullopt, true);
  EXPECT_EQ(talk.feed(also(2, "ja", "二")), (Job{"二", "ja", 2}));
  EXPECT_FALSE(talk.feed(also(2, "ja", "二", true)));  // stored, not spoken
  EXPECT_EQ(talk.watching().speech, (std::vector<std::string>{"ko", "ja"}));
  EXPECT_EQ(captions("j", "ja")["lines"][1]["text"], "二");
  EXPECT_EQ(talk.watching().speech, (std::vector<std::string>{"ko"}));  // "j" asked without audio
  clock.advance(6s);
  EXPECT_FALSE(talk.feed(line(4, "four", "넷")));
}

// Only a held line with a language and a text takes a further translation.
TEST_F(TalkTest, AnAlsoWithoutItsLineOrItsLanguageIsIgnored) {
  for (std::uint64_t i = 1; i <= 7; ++i) talk.feed(line(i, "s", "t"));  // line 1 has left
  const auto listen = [&] { return captions("j", "ja", std::nullopt, true); };
  const Json before = listen();
  const Json cases[] = {
      also(1, "ja", "一"),       // left the stage
      also(99, "ja", "九十九"),  // never held
      also(7, "", "七"),         // no language
      also(7, "  ", "七"),       // a blank one
      also(7, "ja", " "),        // no text
      Json{{"kind", "also"}, {"id", 7}, {"lang", 5}, {"text", "七"}},
  };
  for (const Json& event : cases) {
    EXPECT_FALSE(talk.feed(event)) << event;
    EXPECT_EQ(listen(), before) << event;
  }
  EXPECT_EQ(talk.feed(also(7, "ja", "七")), (Job{"七", "ja", 7}));
  EXPECT_EQ(listen()["lines"][5]["text"], "七");
}

// Events of every kind with ids held, gone and never seen, and fields of any type: the
// stage stays whole, and a further translation lands only on a held line.
TEST_F(TalkTest, ABoundedRandomRunOfEvents) {
  std::mt19937 rng(23);
  const Json kinds[] = {"line", "also", "also", "partial", "draft", "discard", "state", 7};
  const Json langs[] = {"ja", "ko", "zh", "en", "", " ", "xx", 3, nullptr};
  const Json texts[] = {"一", "  ", "", "a b c", "\u00e9", 1.5, Json::array()};
  const Json vias[] = {"refined", "retranslated", "", nullptr};
  const auto pick = [&](const auto& from) { return from[rng() % std::size(from)]; };
  const auto listen = [&] { return captions("j", "ja", std::nullopt, true); };
  std::uint64_t newest = 0;
  for (int i = 0; i < 3000; ++i) {
    Json event{{"kind", pick(kinds)}};
    const std::uint64_t id = newest + 2 - std::min<std::uint64_t>(newest + 2, rng() % 12);
    if (rng() % 8)
      event["id"] = id;
    else
      event["id"] = pick(texts);
    for (const char* key : {"source", "target", "text"})
      if (rng() % 4) event[key] = pick(texts);
    if (rng() % 2)
      event["lang"] =
          event["kind"] == "also" ? pick(langs) : Json{{"source", "en"}, {"target", pick(langs)}};
    if (rng() % 4 == 0) event["via"] = pick(vias);
    if (rng() % 4 == 0) event["masked"] = static_cast<int>(rng() % 4) - 1;
    if (rng() % 8 == 0) event["untranslated"] = true;

    const Json before = listen();
    // An id that is not a whole number is line 0.
    const std::uint64_t line_id =
        event["id"].is_number_unsigned() ? event["id"].get<std::uint64_t>() : 0;
    const bool held =
        std::ranges::any_of(before["lines"], [&](const Json& l) { return l["id"] == line_id; });
    const auto job = talk.feed(event);
    const Json after = listen();
    ASSERT_LE(after["lines"].size(), Talk::kLines) << event;
    if (job) {
      EXPECT_TRUE(job->lang == "ko" || job->lang == "ja") << event;
      EXPECT_FALSE(job->text.empty()) << event;
    }
    const auto blank = [&](const char* key) {
      return !event.contains(key) || !event[key].is_string() ||
             base::text::trim(event[key].get<std::string>()).empty();
    };
    if (event["kind"] == "also" && (!held || blank("lang") || blank("text"))) {
      EXPECT_FALSE(job) << event;
      EXPECT_EQ(after["rev"], before["rev"]) << event;
    }
    if (!after["lines"].empty())
      newest = std::max<std::uint64_t>(newest, after["lines"].back()["id"]);
  }
}

TEST_F(TalkTest, HandsAreNumberedTakenAndLost) {
  captions("a", "ko");
  captions("b", "ja");
  EXPECT_FALSE(talk.hand("nobody", true));
  EXPECT_EQ(*talk.hand("a", true), (Json{{"hand", "raised"}}));
  EXPECT_EQ(*talk.hand("a", true), (Json{{"hand", "raised"}}));  // keeps its number
  EXPECT_EQ(*talk.hand("b", true), (Json{{"hand", "raised"}}));
  EXPECT_EQ(talk.watching().hands, (std::vector<Hand>{{"ko", 1, false}, {"ja", 2, false}}));
  EXPECT_TRUE(talk.answer_hand(1, true));
  EXPECT_EQ(*talk.hand("a", true), (Json{{"hand", "taken"}}));
  EXPECT_EQ(captions("a", "ko")["hand"], "taken");
  EXPECT_FALSE(captions("a", "ko", captions("a", "ko")["rev"]).contains("lines"));
  EXPECT_EQ(*talk.hand("a", false), (Json{{"hand", "down"}}));
  EXPECT_FALSE(captions("a", "ko").contains("hand"));
  EXPECT_FALSE(talk.answer_hand(1, false));  // down already
  EXPECT_EQ(*talk.hand("a", true), (Json{{"hand", "raised"}}));
  EXPECT_EQ(talk.watching().hands, (std::vector<Hand>{{"ja", 2, false}, {"ko", 3, false}}));
  EXPECT_TRUE(talk.answer_hand(2, false));  // dismissed

  clock.advance(6s);
  captions("a", "ko");  // "a" was gone for 6 s: back with its hand down
  EXPECT_FALSE(captions("a", "ko").contains("hand"));
  EXPECT_TRUE(talk.watching().hands.empty());
}

TEST_F(TalkTest, ClipsLiveWithTheirLines) {
  captions("k", "ko");
  talk.feed(line(1, "one", "하나"));
  auto wav = std::make_shared<const std::string>("RIFF....");
  EXPECT_FALSE(talk.add_clip(Job{"x", "ko", 99}, wav));
  const auto rev = captions("k", "ko")["rev"].get<std::uint64_t>();
  EXPECT_TRUE(talk.add_clip(Job{"하나", "ko", 1}, wav));
  clock.advance(250ms);
  Json ko = captions("k", "ko", rev);
  EXPECT_EQ(ko["rev"], rev + 1);
  EXPECT_EQ(ko["lines"][0]["audio"], 250);
  EXPECT_FALSE(captions("j", "ja")["lines"][0].contains("audio"));
  EXPECT_EQ(*talk.clip("k", "ko", 1), wav);
  EXPECT_FALSE(talk.clip("stranger", "ko", 1));
  EXPECT_FALSE(talk.clip("k", "ja", 1));
  for (std::uint64_t i = 2; i <= 7; ++i) talk.feed(line(i, "s", "t"));
  EXPECT_FALSE(talk.clip("k", "ko", 1));
  EXPECT_EQ(*wav, "RIFF....");  // an answer in flight still holds the bytes
}

TEST_F(TalkTest, ClearEmptiesStageAndRoom) {
  captions("a", "ko");
  talk.hand("a", true);
  talk.feed(line(1, "one", "하나"));
  talk.clear();
  EXPECT_EQ(talk.watching(), Watching{});
  const Json ko = captions("a", "ko");
  EXPECT_EQ(ko["rev"], 0);
  EXPECT_TRUE(ko["lines"].empty());
  EXPECT_EQ(*talk.hand("a", true), (Json{{"hand", "raised"}}));
  EXPECT_EQ(talk.watching().hands[0].n, 1u);
}

TEST(WatchingJson, KeysOfTheStatusEvent) {
  Watching w{{{"ko", 2}}, {"ko"}, {{"ko", 4, true}}, 2};
  EXPECT_EQ(watching_json(w, {true, 10}).dump(),
            R"({"hands":[{"lang":"ko","n":4,"taken":true}],"languages":[{"count":2,"lang":"ko"}],)"
            R"("max":10,"speech":["ko"],"talk":true,"viewers":2})");
  EXPECT_EQ(watching_json({}, {false, 3})["max"], 10);
}

TEST(TalkPage, ButtonsInTalkOrderWithSpeechAndTheOriginalMark) {
  Talk talk(kEnKo, {"ja"}, 10);
  Labels l;
  l.original = "원문 <orig>";
  l.title = "Talk & \"more\"";
  l = Labels::or_english(l);
  const std::string page = talk.page(pages::listener_template(), "abc", l, true);
  EXPECT_NE(
      page.find(
          "<div id=\"langs\" class=\"langs\">"
          "<button type=\"button\" data-name=\"한국어\" data-lang=\"ko\" "
          "lang=\"ko\">한국어</button>"
          "<button type=\"button\" data-name=\"日本語\" data-lang=\"ja\" lang=\"ja\" "
          "data-speech=\"1\">日本語</button>"
          "<button type=\"button\" data-name=\"中文\" data-lang=\"zh\" lang=\"zh\">中文</button>"
          "<button type=\"button\" data-name=\"Español\" data-lang=\"es\" "
          "lang=\"es\">Español</button>"
          "<button type=\"button\" data-name=\"English\" data-lang=\"en\" lang=\"en\">English "
          "<small data-w=\"original\">원문 &lt;orig&gt;</small></button></div>"),
      std::string::npos);
  EXPECT_NE(page.find("<title>Talk &amp; &quot;more&quot;</title>"), std::string::npos);
  EXPECT_NE(page.find("data-on-server=\"1\""), std::string::npos);
  EXPECT_NE(page.find("data-packs=\"[]\""), std::string::npos);
  EXPECT_NE(page.find("src=\"/abc/listener.js\""), std::string::npos);
  const std::string filled = pages::with_look(page, default_look());
  EXPECT_FALSE(std::regex_search(filled, std::regex("\\{[a-z_]+\\}"))) << "a placeholder was left";
}

}  // namespace
}  // namespace lumra::nearby
