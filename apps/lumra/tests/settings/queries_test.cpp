#include "settings/queries.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace lumra::settings {
namespace {

using Codes = std::vector<std::string>;

Settings with(std::string_view patch) {
  Json o = Settings{}.to_json();
  o.update(*base::parse_json(patch));
  return *Settings::from_json(o);
}

TEST(Queries, ProfileSwitches) {
  EXPECT_TRUE(same_language(with(R"({"caption_language": "same"})")));
  EXPECT_FALSE(same_language(with(R"({"caption_language": "same", "profile": "talk"})")));
  EXPECT_TRUE(same_language(with(R"({"caption_language": "same", "profile": "anything"})")));
  EXPECT_TRUE(
      notes_from_start(with(R"({"caption_language": "same", "same_language_notes": true})")));
  EXPECT_FALSE(notes_from_start(
      with(R"({"caption_language": "same", "same_language_notes": true, "profile": "viewing"})")));
  EXPECT_TRUE(dub_wanted(with(R"({"profile": "viewing", "viewing_dub": true})")));
  EXPECT_FALSE(
      dub_wanted(with(R"({"profile": "viewing", "viewing_dub": true, "recording": "a.wav"})")));
  EXPECT_EQ(screen_use(with(R"({"screen_terms": true, "slide_translation": true})")),
            (ScreenUse{true, true}));
  EXPECT_EQ(
      screen_use(
          with(R"({"screen_terms": true, "slide_translation": true, "caption_language": "same"})")),
      (ScreenUse{true, false}));
  EXPECT_EQ(screen_use(
                with(R"({"screen_terms": true, "slide_translation": true, "profile": "viewing"})")),
            (ScreenUse{false, false}));
}

TEST(Queries, NamesPacksKeepDaysAndLook) {
  EXPECT_EQ(my_names(with(R"({"my_names": " Ann ,, Bo , Ann"})")), (Codes{"Ann", "Bo", "Ann"}));
  EXPECT_TRUE(my_names(with(R"({"my_names": "Ann", "profile": "viewing"})")).empty());
  EXPECT_EQ(packs(with(R"({"term_packs": ["business", "ko-slang", "idioms"]})")),
            (Codes{"business", "idioms"}));
  EXPECT_EQ(packs(with(R"({"term_packs": ["business", "ko-slang"], "profile": "viewing"})")),
            (Codes{"business", "ko-slang"}));
  const std::pair<const char*, std::optional<std::uint32_t>> days[] = {
      {"30", 30},
      {"+7", 7},
      {" 90 ", 90},
      {"forever", std::nullopt},
      {"0", std::nullopt},
      {"99999999999", std::nullopt},
      {"4294967295", 4294967295u},
      {"+", std::nullopt},
      {"-3", std::nullopt},
      {"1e2", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [text, expected] : days) {
    Settings s;
    s.notes_keep = text;
    EXPECT_EQ(notes_keep_days(s), expected) << text;
  }
  EXPECT_EQ(
      caption_look(with(R"({"caption_font": "Rounded", "theme": "", "caption_spacing": "wider",
                                  "caption_contrast": "yellow"})")),
      (CaptionLook{"default", "wider", "yellow", "system"}));
  EXPECT_EQ(caption_look(with(R"({"caption_font": "comic", "theme": "sepia"})")).theme, "system");
  EXPECT_FALSE(gpu_recognition_possible());
}

TEST(Queries, InstalledModels) {
  test::Models m;
  Settings s;
  s.models_dir = " " + m.path().string() + " ";
  EXPECT_FALSE(separation_model(s));
  m.folder("separation");
  EXPECT_FALSE(separation_model(s));  // without voices.onnx
  m.file("separation/voices.onnx");
  EXPECT_EQ(separation_model(s), m.path() / "separation");
  EXPECT_FALSE(separation(s));
  s.profile = "viewing";
  s.viewing_separate_voices = true;
  EXPECT_EQ(separation(s), m.path() / "separation");

  Settings w;
  EXPECT_EQ(whisper_dir(w).error().message(), "viewing_asr_model not found");
  w.models_dir = m.path().string();
  EXPECT_EQ(whisper_dir(w).error().message(),
            "viewing_asr_model not found: " + (m.path() / "whisper-large-v3-turbo").string());
  m.folder("whisper-large-v3-turbo");
  EXPECT_EQ(*whisper_dir(w), m.path() / "whisper-large-v3-turbo");
  w.viewing_asr_model = "  " + m.file("whisper-file").string();
  EXPECT_FALSE(whisper_dir(w));  // a file is no folder
}

TEST(Queries, NemotronAndTheTurnModel) {
  test::Models m;
  Settings s;
  s.models_dir = m.path().string();
  EXPECT_FALSE(installed_nemotron(s));
  m.file("nemotron-korean/model.nemo");
  m.file("nemotron-korean/nemo-speech");
  std::filesystem::permissions(m.path() / "nemotron-korean/nemo-speech",
                               std::filesystem::perms::owner_all);
  EXPECT_EQ(installed_nemotron(s), m.path() / "nemotron-korean");
  s.nemotron_korean = " off ";
  EXPECT_FALSE(installed_nemotron(s));
  s.nemotron_korean = (m.path() / "elsewhere").string();
  EXPECT_FALSE(installed_nemotron(s));  // used as the folder, without the catalogue
  s.nemotron_korean = "";
  s.accelerator = "directml";
  EXPECT_FALSE(installed_nemotron(s));

  EXPECT_FALSE(turn_model(s));
  m.file("endpoint/smart-turn-v3.1-cpu.onnx");
  EXPECT_EQ(turn_model(s), m.path() / "endpoint");
  s.smart_turn = false;
  EXPECT_FALSE(turn_model(s));
}

TEST(Queries, UnderstoodLanguages) {
  EXPECT_EQ(understood(with(R"({"understood_languages": ["ja-JP", "xx", "JA", "fr_CA", "zh"]})")),
            (Codes{"ja", "fr", "zh"}));
  EXPECT_TRUE(
      understood(with(R"({"understood_languages": ["ja"], "profile": "viewing"})")).empty());
}

TEST(SpeedTiers, ReadingsSettle) {
  struct Case {
    std::vector<std::string> stored;
    SpeedTier reading;
    const char* tier;
    Codes readings;
  };
  const Case cases[] = {
      {{}, SpeedTier::RealTime, "real-time", {}},
      {{}, SpeedTier::Slow, "", {"slow"}},
      {{"slow"}, SpeedTier::Slow, "slow", {}},
      {{"delayed"}, SpeedTier::Slow, "", {"delayed", "slow"}},
      {{"delayed", "slow"}, SpeedTier::Slow, "delayed", {}},
      {{"slow"}, SpeedTier::RealTime, "real-time", {}},
      {{"fast", "slow"}, SpeedTier::Delayed, "", {"slow", "delayed"}},
  };
  for (const auto& c : cases) {
    Settings s;
    s.llama_server = "/a/llama-server";
    s.translation_model = "/m/model.gguf";
    s.speed_measured_for = speed_stamp(s);
    s.speed_readings = c.stored;
    auto [patch, settled] = speed_measured(s, c.reading);
    EXPECT_EQ(patch["speed_tier"], c.tier);
    EXPECT_EQ(patch["speed_measured_for"], "tiers-3|/a/llama-server|/m/model.gguf|");
    EXPECT_EQ(patch["speed_readings"].get<Codes>(), c.readings);
    EXPECT_EQ(settled.has_value(), std::string(c.tier) != "");
  }
}

TEST(SpeedTiers, AStaleStampDropsTheStoredReadings) {
  Settings s;
  s.translation_model = "/m/old.gguf";
  s.speed_measured_for = speed_stamp(s);
  s.speed_readings = {"slow"};
  s.speed_tier = "slow";
  EXPECT_TRUE(speed_is_current(s));
  s.translation_model = "/m/new.gguf";
  EXPECT_FALSE(speed_is_current(s));
  EXPECT_FALSE(stored_tier(s));
  EXPECT_EQ(speed_measured(s, SpeedTier::Slow).first["speed_readings"].get<Codes>(), Codes{"slow"});

  Settings g1, g2;
  g2.translation_gpu = "   ";
  EXPECT_EQ(speed_stamp(g1), speed_stamp(g2));

  Settings old;
  old.speed_measured_for = "tiers-2" + speed_stamp(old).substr(7);
  old.speed_tier = "real-time";
  EXPECT_TRUE(speed_is_current(old));
  old.speed_tier = "delayed";
  EXPECT_FALSE(speed_is_current(old));
}

TEST(PairChoice, Pairs) {
  test::Models m;
  std::string whisper = R"("models_dir": ")" + m.path().string() + R"(")";
  m.folder("whisper-large-v3-turbo");
  struct Case {
    std::string patch;
    const char* pair;
  };
  const Case cases[] = {
      {R"({"meeting_pair": "ko-en"})", "en-ko"},
      {R"({"meeting_pair": "en-ja", "meeting_pinned": "zh"})", "en-ja"},
      {R"({"meeting_pair": "en-ko", "meeting_pinned": "ja"})", "ja-ko"},
      {R"({"meeting_pair": "en-ko", "meeting_pinned": "ja", "profile": "talk"})", "en-ko"},
      {R"({"profile": "talk", "talk_language": "ko"})", "ko-en"},
      {R"({"profile": "talk", "meeting_pair": "ja-en"})", "en-ko"},
      {R"({"caption_language": "same", "meeting_language": "ko", "meeting_pair": "en-es"})",
       "ko-en"},
      {R"({"caption_language": "same", "meeting_pair": "en-es"})", "en-es"},
      {R"({"caption_language": "same", "meeting_pinned": "ja"})", "en-ko"},
      {R"({"profile": "viewing"})", "en-ko"},
      {R"({"profile": "viewing", )" + whisper + "}", "ko-en"},
      {R"({"profile": "viewing", "viewing_language": "ko", "viewing_captions": "de"})", "ko-en"},
      {R"({"profile": "viewing", "viewing_language": "ko", "viewing_captions": "zh"})", "ko-zh"},
      {R"({"profile": "viewing", "viewing_language": "en", "meeting_pair": "ja-en"})", "en-ko"},
      {R"({"profile": "viewing", "viewing_language": "en", "meeting_pair": "en-es"})", "en-es"},
      {R"({"profile": "viewing", "viewing_language": "ja"})", "ja-en"},
      {R"({"profile": "viewing", "viewing_heard": "es"})", "es-en"},
      {R"({"profile": "viewing", "viewing_language": "de", )" + whisper + "}", "ko-en"},
  };
  for (const auto& c : cases) EXPECT_EQ(pair(with(c.patch)).name, c.pair) << c.patch;
}

TEST(PairChoice, PinsAndTheOtherLanguage) {
  EXPECT_EQ(pin_choices(Settings{}), (Codes{"en", "ja", "zh", "es"}));
  EXPECT_EQ(pin_choices(with(R"({"meeting_pair": "ja-en"})")), (Codes{"ja", "ko", "zh", "es"}));
  EXPECT_TRUE(pin_choices(with(R"({"profile": "talk"})")).empty());
  EXPECT_FALSE(pin(Settings{}, "fr"));
  EXPECT_EQ(base::dump_json(*pin(Settings{}, "ja")), R"({"meeting_pinned":"ja"})");
  EXPECT_FALSE(other_language_auto(with(R"({"other_language": "en"})")));
  EXPECT_TRUE(other_language_auto(with(R"({"other_language": "auto"})")));
  EXPECT_FALSE(other_language_auto(with(R"({"other_language": "auto", "meeting_pinned": "ja"})")));
  EXPECT_TRUE(other_language_auto(with(R"({"other_language": "en", "profile": "talk"})")));
  EXPECT_EQ(phrase_language(with(R"({"meeting_pair": "es-en"})")), "es");
}

TEST(PairChoice, BothWays) {
  test::Models m;
  Settings s = with(R"({"profile": "viewing"})");
  s.models_dir = m.path().string();
  EXPECT_FALSE(both_ways(s));  // no Whisper folder
  m.folder("whisper-large-v3-turbo");
  EXPECT_TRUE(both_ways(s));  // taken as Korean: ko-en, and English videos give en-ko
  s.viewing_captions = "ja";
  EXPECT_FALSE(both_ways(s));  // ko-ja turns into ja-ko, but a Japanese video gives ja-en
  s.viewing_language = "ko";
  EXPECT_FALSE(both_ways(s));
}

TEST(Advice, BoostAdviceAndTheKoreanOffer) {
  Settings s;
  s.speed_measured_for = speed_stamp(s);
  const std::pair<const char*, const char*> tiers[] = {{"slow", "recommended"},
                                                       {"delayed", "optional"},
                                                       {"real-time", "not_needed"},
                                                       {"odd", "unmeasured"}};
  for (const auto& [tier, advice] : tiers) {
    s.speed_tier = tier;
    EXPECT_EQ(boost_advice(s, Policy{}), advice);
    EXPECT_EQ(boost_advice(s, Policy{true, false}), "forbidden");
    EXPECT_EQ(boost_advice(s, Policy{false, true}), "forbidden");
  }
  s.speed_measured_for = "other";
  s.speed_tier = "slow";
  EXPECT_EQ(boost_advice(s, Policy{}), "unmeasured");

  Settings v = with(R"({"profile": "viewing"})");
  EXPECT_TRUE(korean_offer(v));
  v.viewing_heard = "en";
  EXPECT_FALSE(korean_offer(v));
}

TEST(Advice, VideoLanguageCorrectionAndHeard) {
  EXPECT_FALSE(video_language(Settings{}));
  EXPECT_EQ(
      base::dump_json(*video_language(with(R"({"profile": "viewing", "viewing_language": "ja"})"))),
      R"({"how":"pinned","language":"ja","other":"en"})");
  EXPECT_EQ(
      (*video_language(with(
          R"({"profile": "viewing", "viewing_heard": "ko", "viewing_corrected": true})")))["how"],
      "corrected");
  EXPECT_EQ((*video_language(with(R"({"profile": "viewing", "viewing_heard": "ko"})")))["how"],
            "detected");
  EXPECT_EQ((*video_language(with(R"({"profile": "viewing"})")))["how"], "assumed");

  EXPECT_EQ(base::dump_json(*correction(with(R"({"profile": "viewing", "viewing_heard": "ko"})"))),
            R"({"viewing_corrected":true,"viewing_heard":"en"})");
  EXPECT_EQ(
      base::dump_json(*correction(with(R"({"profile": "viewing", "viewing_language": "en"})"))),
      R"({"viewing_language":"ko"})");
  EXPECT_FALSE(correction(Settings{}));

  Settings v = with(R"({"profile": "viewing"})");  // taken as English without Whisper
  EXPECT_FALSE(heard(v, "en"));
  EXPECT_EQ(base::dump_json(*heard(v, "ko")), R"({"viewing_heard":"ko"})");
  EXPECT_FALSE(heard(v, "fr"));
  v.viewing_corrected = true;
  EXPECT_FALSE(heard(v, "ko"));
}

TEST(Advice, ReadyAndLoadsAhead) {
  test::Models m;
  Settings s;
  s.asr_model = m.folder("asr").string();
  s.llama_server = m.file("llama-server").string();
  s.translation_model = m.file("model.gguf").string();
  s.adult_confirmed = true;
  s.notice_accepted = 3;
  EXPECT_FALSE(ready(s));
  EXPECT_TRUE(loads_ahead(s, true));
  EXPECT_FALSE(loads_ahead(s, false));
  s.notice_accepted = 4;
  EXPECT_TRUE(ready(s));
  s.translation_model = "  ";
  EXPECT_EQ(missing_models_on(s), Codes{"translation_model"});
  EXPECT_FALSE(loads_ahead(s, true));
}

}  // namespace
}  // namespace lumra::settings
