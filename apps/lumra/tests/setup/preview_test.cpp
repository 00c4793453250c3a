#include "setup/preview.hpp"

#include <algorithm>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "clocks.hpp"
#include "context/glossary.hpp"
#include "context/jargon.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/testing/env.hpp"
#include "settings/queries.hpp"

namespace lumra::setup::preview {
namespace {

using testing::ScopedEnv;
using namespace std::chrono_literals;

TEST(Preview, TheSwitchesFromTheEnvironment) {
  struct Case {
    const char* value;
    bool on;
  };
  const Case cases[] = {{nullptr, false},   {"", false},      {"   ", false}, {" 0 ", false},
                        {" FALSE ", false}, {"fAlSe", false}, {"no", true},   {"1", true},
                        {"true", true},     {"\xff", false},  {"00", true}};
  for (const Case& c : cases) {
    ScopedEnv env("LUMRA_PREVIEW", c.value);
    EXPECT_EQ(enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
  {
    ScopedEnv off("LUMRA_PREVIEW", nullptr);
    ScopedEnv theme_env("LUMRA_PREVIEW_THEME", "dark");
    ScopedEnv windows_env("LUMRA_PREVIEW_WINDOWS", "setup");
    ScopedEnv secs_env("LUMRA_PREVIEW_DOWNLOAD_SECS", "5");
    EXPECT_FALSE(theme());
    EXPECT_TRUE(windows().empty());
    EXPECT_FALSE(download_secs());
  }
  ScopedEnv on("LUMRA_PREVIEW", "1");
  const std::pair<const char*, std::optional<Theme>> themes[] = {{"dark", Theme::Dark},
                                                                 {"light", Theme::Light},
                                                                 {"Dark", std::nullopt},
                                                                 {" dark", std::nullopt},
                                                                 {nullptr, std::nullopt}};
  for (const auto& [value, want] : themes) {
    ScopedEnv env("LUMRA_PREVIEW_THEME", value);
    EXPECT_EQ(theme(), want) << (value ? value : "(unset)");
  }
  {
    ScopedEnv env("LUMRA_PREVIEW_WINDOWS", " setup, captions,ended , setup,,speak");
    EXPECT_EQ(windows(), (std::vector<std::string>{"setup", "ended", "setup", "speak"}));
  }
  const std::pair<const char*, std::optional<std::uint32_t>> secs[] = {
      {"+30", 30},
      {" 7 ", 7},
      {"1", 1},
      {"3600", 3600},
      {"0", std::nullopt},
      {"3601", std::nullopt},
      {"-5", std::nullopt},
      {"3 0", std::nullopt},
      {"+", std::nullopt},
      {"++3", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt}};
  for (const auto& [value, want] : secs) {
    ScopedEnv env("LUMRA_PREVIEW_DOWNLOAD_SECS", value);
    EXPECT_EQ(download_secs(), want) << value;
  }
}

TEST(Preview, PreparedAnswersRecallsAndReplies) {
  const Json no_lines = answer(7, "When is the release?", false, 0);
  EXPECT_EQ(no_lines, (Json{{"kind", "answer"},
                            {"id", 7},
                            {"question", "When is the release?"},
                            {"outcome", "no-lines"}}));
  const Json found = answer(8, "When is the RELEASE?", true, 305);
  EXPECT_EQ(found["outcome"], "found");
  EXPECT_EQ(found["question"], "When is the RELEASE?");
  EXPECT_EQ(found["lines"], Json::array({304}));
  EXPECT_EQ(found["text"],
            "(미리 보기) 펨시이 금요일까지 릴리스 계획을 공유하기로 했어요. 오벨가 부탁했어요.");
  EXPECT_EQ(answer(8, "release", true, 302)["lines"], Json::array({302}));
  EXPECT_EQ(answer(8, "금요일에 뭐 해요?", true, 10)["outcome"], "found");
  EXPECT_EQ(answer(9, "What about the budget?", true, 305),
            (Json{{"kind", "answer"},
                  {"id", 9},
                  {"question", "What about the budget?"},
                  {"outcome", "not-said"}}));

  EXPECT_EQ(recall(true, 412)["first_line"], 412);
  EXPECT_EQ(recall(true, 412)["last_line"], 412);
  EXPECT_EQ(recall(false, 0)["first_line"], nullptr);
  EXPECT_EQ(recall(false, 0)["withheld"], false);
  EXPECT_EQ(recall(false, 0)["summary"],
            "(미리 보기) 3분기 매출이 12% 늘었고, 금요일까지 릴리스 계획을 공유하기로 했습니다.");
  EXPECT_EQ(reply("네, 좋아요"),
            (Json{{"kind", "reply"},
                  {"written", "(preview) Sure, I'll share the release plan by Friday."},
                  {"source", "네, 좋아요"},
                  {"error", nullptr}}));

  std::mt19937 rng(108);
  for (int i = 0; i < 500; ++i) {
    std::string q(rng() % 64, '\0');
    for (char& c : q) c = static_cast<char>(rng());
    const Json a = answer(1, q, true, rng());
    EXPECT_TRUE(a["outcome"] == "found" || a["outcome"] == "not-said");
  }
  EXPECT_EQ(answer(1, std::string(100'000, 'x') + "plan", true, 1)["outcome"], "found");
}

TEST(Preview, TheSampleAndFinalNotes) {
  const Json notes = ended_notes();
  EXPECT_EQ(notes["kind"], "notes");
  EXPECT_EQ(notes["summary"], (Json{{"text", "(미리 보기) 3분기 매출이 12% 늘었어요."},
                                    {"first_line", 1},
                                    {"last_line", 2}}));
  EXPECT_EQ(notes["topics"], Json::array({{{"title", "3분기 매출"}, {"line", 2}}}));
  EXPECT_EQ(notes["decisions"][0]["lines"], Json::array({2}));
  const Json& action = notes["actions"][0];
  EXPECT_EQ(action["owner"], "Nuela");
  EXPECT_EQ(action["due"], "금요일");
  EXPECT_NE(action["task"].get<std::string>().find('@'), std::string::npos);
  EXPECT_FALSE(notes.contains("final"));

  std::vector<Step> played = {{Json{{"kind", "line"}, {"id", 1}}, 0}, {notes, 0}};
  EXPECT_EQ(final_notes(played, 2), notes);
  EXPECT_EQ(final_notes(played, 1), std::nullopt);
  // The first notes decide, though later ones would do.
  Json later = notes;
  later["summary"]["last_line"] = 1;
  played.push_back({later, 0});
  EXPECT_EQ(final_notes(played, 1), std::nullopt);
  Json no_summary = notes;
  no_summary["summary"] = nullptr;
  EXPECT_EQ(final_notes({{no_summary, 0}}, 100), std::nullopt);
  EXPECT_EQ(final_notes({}, 100), std::nullopt);
}

std::vector<const Json*> of_kind(const Script& s, std::string_view kind) {
  std::vector<const Json*> out;
  for (const Step& st : s.steps())
    if (st.event["kind"] == kind) out.push_back(&st.event);
  return out;
}

TEST(Preview, TheMeetingScriptWithItsTrouble) {
  settings::Settings s;
  const Script script = script_for(s, 700);
  ASSERT_EQ(script.steps().size(), 88u);
  EXPECT_EQ(script.base(), 700u);
  std::set<std::uint64_t> ids;
  for (const char* kind : {"partial", "draft", "line"})
    for (const Json* l : of_kind(script, kind)) ids.insert(l->at("id").get<std::uint64_t>());
  EXPECT_EQ(ids.size(), 17u);
  EXPECT_EQ(*ids.begin(), 701u);
  EXPECT_EQ(*ids.rbegin(), 717u);
  EXPECT_EQ(of_kind(script, "speaker-name")[0]->at("line"), 703);
  EXPECT_EQ(of_kind(script, "name-called")[0]->at("line"), 704);
  EXPECT_EQ(of_kind(script, "discard")[0]->at("id"), 707);
  EXPECT_EQ(of_kind(script, "notes")[0]->at("summary")["last_line"], 702);

  const auto& st = script.steps();
  EXPECT_EQ(st[0].event,
            (Json{{"kind", "state"}, {"state", "loading"}, {"what", "recognition model"}}));
  EXPECT_EQ(st[2].event["wanted"], "CUDA (GPU 0)");
  EXPECT_EQ(st[2].event["used"], "DirectML");
  // Every step is a whole event object; lines carry every key of a line.
  for (const Step& step : st) EXPECT_TRUE(step.event["kind"].is_string()) << step.event;
  const char* line_keys[] = {
      "id",           "source",           "target",   "lang",   "numbers", "checked",
      "untranslated", "negation_flipped", "latency",  "error",  "speaker", "overlapping",
      "nuance",       "unsure",           "glossary", "jargon", "brief",   "via"};
  for (const Json* l : of_kind(script, "line"))
    for (const char* key : line_keys) EXPECT_TRUE(l->contains(key)) << key << " in " << *l;
  const Json& first = st[17].event;
  EXPECT_EQ(first["latency"].dump(), "0.6000000238418579");
  EXPECT_EQ(first["lang"], (Json{{"source", "en"}, {"target", "ko"}}));
  EXPECT_EQ(first["via"], "device");
  EXPECT_EQ(st[23].event["numbers"], Json::array({"4.5 million"}));
  EXPECT_EQ(st[15].event["masked"], 1);
  EXPECT_EQ(st[15].event["masked_unit"], "words");
  EXPECT_EQ(st[34].event["speaker"], nullptr);  // "Um" has no speaker

  // Trouble: a line without translation, an untranslated one, a refined one of the same id.
  EXPECT_EQ(st[45].event["target"], "");
  EXPECT_EQ(st[45].event["error"], "preview: the translation server is restarting");
  EXPECT_EQ(st[45].event["checked"], Json::array());
  EXPECT_EQ(st[47].event["untranslated"], true);
  EXPECT_EQ(st[51].event["id"], st[52].event["id"]);
  EXPECT_EQ(st[51].event["via"], "cloud");
  EXPECT_EQ(st[52].event["via"], "refined");
  EXPECT_EQ(st[55].event["glossary"], Json::array({{{"name", "Orvel"}, {"expected", "오벨"}}}));
  EXPECT_EQ(st[79].event, (Json{{"kind", "state"},
                                {"state", "permission"},
                                {"source", "system"},
                                {"denied", false},
                                {"phone", false}}));
  EXPECT_EQ(st[82].event["negation_flipped"], true);
  EXPECT_EQ(st[83].event["unsure"], Json::array({"quarterly"}));
  EXPECT_FALSE(st[84].event["jargon"].empty());
  EXPECT_FALSE(st[85].event["jargon"].empty());
  EXPECT_EQ(st[87].event, (Json{{"kind", "state"},
                                {"state", "failed"},
                                {"code", "engine"},
                                {"error", "preview: the script ended; Retry plays it again"}}));
  std::uint64_t total = 0;
  for (const Step& step : st) total += step.delay_ms;
  EXPECT_EQ(total, 165'700u);

  // Talks are translated even with same-language captions.
  s.caption_language = "same";
  s.profile = "talk";
  EXPECT_EQ(script_for(s, 0).steps().size(), 88u);
}

TEST(Preview, TheJargonComesFromThePreviewPacks) {
  const auto all = context::glossary::bundled();
  const auto terms = context::jargon::terms(context::jargon::for_preview(all), all);
  auto known = [&](const std::string& term) {
    return std::any_of(terms.begin(), terms.end(), [&](const auto& t) { return t.term == term; });
  };
  const Script script = script_for(settings::Settings{}, 0);
  for (const std::size_t at : {84u, 85u}) {
    const Json& line = script.steps()[at].event;
    SCOPED_TRACE(line.dump());
    ASSERT_FALSE(line["jargon"].empty());
    const std::string source = line["source"], target = line["target"];
    // Each is a term of the preview packs, as the line says it and as its translation shows it.
    for (const Json& j : line["jargon"]) {
      EXPECT_TRUE(known(j["term"])) << j;
      EXPECT_NE(source.find(j["said"].get<std::string>()), std::string::npos) << j;
      if (!j["shown"].is_null()) {
        EXPECT_NE(target.find(j["shown"].get<std::string>()), std::string::npos) << j;
      }
    }
  }
}

TEST(Preview, TheSameLanguageScriptSpeaksTheSourceLanguage) {
  settings::Settings s;
  s.caption_language = "same";
  const Script en = script_for(s, 100);
  ASSERT_EQ(en.steps().size(), 16u);
  const std::string language = settings::pair(s).source;
  const auto lines = of_kind(en, "line");
  ASSERT_EQ(lines.size(), 4u);
  for (const Json* l : lines) {
    EXPECT_EQ(l->at("lang"), (Json{{"source", language}, {"target", language}}));
    EXPECT_EQ(l->at("source"), l->at("target"));
    EXPECT_EQ(l->at("latency").dump(), "0.4000000059604645");
    EXPECT_EQ(l->at("checked"), Json::array());
  }
  EXPECT_EQ(lines[1]->at("speaker"), 2);
  const std::string want_unsure = language == "ko" ? "분기" : "quarterly";
  EXPECT_EQ(lines[3]->at("unsure"), Json::array({want_unsure}));
  EXPECT_EQ(of_kind(en, "draft")[0]->at("masked"), 0);
  EXPECT_EQ(en.steps().back().event["state"], "failed");
  EXPECT_EQ(en.steps()[3].delay_ms, 3200u);

  // In Korean the entries are Korean.
  s.meeting_language = "ko";
  const Script ko = script_for(s, 0);
  const auto ko_lines = of_kind(ko, "line");
  ASSERT_EQ(ko_lines.size(), 4u);
  EXPECT_EQ(ko_lines[3]->at("unsure"), Json::array({"분기"}));
  EXPECT_EQ(ko_lines[0]->at("source"), "안녕하세요, 여러분. 회의 시작할게요.");
  EXPECT_EQ(ko_lines[0]->at("lang"), (Json{{"source", "ko"}, {"target", "ko"}}));
}

TEST(Preview, TheMySpeechScript) {
  const Script s = my_speech_script();
  ASSERT_EQ(s.steps().size(), 12u);
  std::vector<std::uint64_t> delays;
  for (const Step& st : s.steps()) delays.push_back(st.delay_ms);
  EXPECT_EQ(delays, (std::vector<std::uint64_t>{0, 900, 1800, 600, 1400, 3500, 4500, 600, 1400,
                                                4500, 600, 1400}));
  const auto lines = of_kind(s, "line");
  ASSERT_EQ(lines.size(), 4u);
  for (std::uint64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i]->at("id"), i + 1);
    EXPECT_EQ(lines[i]->at("speaker"), nullptr);
  }
  EXPECT_EQ(lines[0]->at("lang"), (Json{{"source", "ko"}, {"target", "en"}}));
  EXPECT_EQ(lines[1]->at("lang"), (Json{{"source", "en"}, {"target", "en"}}));
  const Json& draft = *of_kind(s, "draft")[0];
  EXPECT_EQ(draft["speaker"], nullptr);
  EXPECT_EQ(draft["masked"], 1);
  EXPECT_EQ(draft["target"], "Good morning.");
  EXPECT_EQ(s.steps().back().event["kind"], "line");  // no closing failed state
}

// The engine host plays a script this way: each step after its delay, counted from the one
// before, in order, with the run's stop honoured between slices of at most 50 ms.
TEST(Preview, StepsArriveInOrderWithTheirTimes) {
  const Script script = script_for(settings::Settings{}, 300);
  test::InstantClock clock;
  std::vector<std::pair<std::chrono::milliseconds, Json>> emitted;
  auto player = base::spawn("lumra-run", "preview run", [&](std::stop_token stop) {
    for (const Step& step : script.steps()) {
      for (auto left = std::chrono::milliseconds(step.delay_ms); left > 0ms;) {
        const auto slice = std::min(left, std::chrono::milliseconds(50));
        if (!clock.sleep_for(slice, stop)) return;
        left -= slice;
      }
      emitted.emplace_back(clock.slept(), step.event);
    }
  });
  player.join();
  ASSERT_EQ(emitted.size(), script.steps().size());
  std::chrono::milliseconds at{0};
  for (std::size_t i = 0; i < emitted.size(); ++i) {
    at += std::chrono::milliseconds(script.steps()[i].delay_ms);
    EXPECT_EQ(emitted[i].first, at) << i;
    EXPECT_EQ(emitted[i].second, script.steps()[i].event);
  }
  EXPECT_EQ(emitted.back().first, 165'700ms);
}

}  // namespace
}  // namespace lumra::setup::preview
