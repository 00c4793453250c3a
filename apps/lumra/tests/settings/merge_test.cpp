#include "settings/merge.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace lumra::settings {
namespace {

Json parse(std::string_view text) { return *base::parse_json(text); }

Merged merge(const Settings& s, std::string_view patch) {
  auto m = merged(s, parse(patch));
  EXPECT_TRUE(m) << patch << ": " << (m ? "" : m.error().message());
  return m ? *m : Merged{};
}

using Keys = std::vector<std::string>;

TEST(Merge, AnEmptyPatchChangesNothingButTheConsentRepairs) {
  Settings s;
  s.translation = "cloud";
  auto m = merge(s, "{}");
  EXPECT_TRUE(m.changed.empty());
  Settings expected = s;
  expected.translation = "device";
  EXPECT_EQ(m.settings, expected);
}

TEST(Merge, ChangedKeysAreKindStrict) {
  Settings s;  // window_opacity 1.0, caption_size 30, speakers true
  struct Case {
    const char* patch;
    Keys changed;
  };
  const Case cases[] = {
      {R"({"caption_size": 30})", {}},
      {R"({"caption_size": 31})", {"caption_size"}},
      {R"({"window_opacity": 1.0})", {}},
      {R"({"window_opacity": 1})", {"window_opacity"}},
      {R"({"speakers": true, "theme": "system"})", {}},
      {R"({"term_packs": ["business", "idioms", "ko-slang"]})", {}},
      {R"({"term_packs": ["idioms", "business", "ko-slang"]})", {"term_packs"}},
      {R"({"shortcuts": {}})", {}},
      {R"({"prepare_at_open": null})", {}},
      {R"({"prepare_at_open": true})", {"prepare_at_open"}},
      {R"({"zz_new": null})", {"zz_new"}},
      {R"({"theme": "dark", "accent": "sky", "caption_bg": 0.5})",
       {"accent", "caption_bg", "theme"}},
  };
  for (const auto& c : cases) EXPECT_EQ(merge(s, c.patch).changed, c.changed) << c.patch;
  EXPECT_DOUBLE_EQ(merge(s, R"({"window_opacity": 1})").settings.window_opacity, 1.0);
}

TEST(Merge, ShowEnglishNamedMarksItChosen) {
  auto m = merge(Settings{}, R"({"show_english": true})");
  EXPECT_TRUE(m.changed.empty());
  EXPECT_TRUE(m.settings.show_english_chosen);
}

TEST(Merge, FollowUpKeysResetWithoutBeingReported) {
  Settings s;
  s.viewing_heard = "ko";
  s.viewing_corrected = true;
  s.meeting_pinned = "ja";
  struct Case {
    const char* patch;
    Keys changed;
    const char* heard;
    bool corrected;
    const char* pinned;
  };
  const Case cases[] = {
      {R"({"profile": "viewing"})", {"profile"}, "", false, ""},
      {R"({"profile": "viewing", "viewing_heard": "en"})",
       {"profile", "viewing_heard"},
       "en",
       true,
       ""},
      {R"({"profile": "viewing", "viewing_heard": "ko"})", {"profile"}, "ko", true, ""},
      {R"({"viewing_language": "ja"})", {"viewing_language"}, "", false, "ja"},
      {R"({"other_language": "en", "meeting_pinned": "zh"})",
       {"meeting_pinned", "other_language"},
       "ko",
       true,
       "zh"},
      {R"({"meeting_pair": "en-ja"})", {"meeting_pair"}, "ko", true, ""},
      {R"({"caption_language": "same"})", {"caption_language"}, "ko", true, ""},
      {R"({"profile": "meeting"})", {}, "ko", true, "ja"},  // unchanged: no follow-up
      {R"({"theme": "dark"})", {"theme"}, "ko", true, "ja"},
  };
  for (const auto& c : cases) {
    auto m = merge(s, c.patch);
    EXPECT_EQ(m.changed, c.changed) << c.patch;
    EXPECT_EQ(m.settings.viewing_heard, c.heard) << c.patch;
    EXPECT_EQ(m.settings.viewing_corrected, c.corrected) << c.patch;
    EXPECT_EQ(m.settings.meeting_pinned, c.pinned) << c.patch;
  }
}

TEST(Merge, ModeIsLeftWhenTheProfileGoesToViewingAndBack) {
  Settings s;
  s.mode = "room";
  auto there = merge(s, R"({"profile": "viewing"})");
  auto back = merge(there.settings, R"({"profile": "meeting"})");
  EXPECT_EQ(back.settings.mode, "room");
}

TEST(Merge, UnknownKeysAreKeptAndConsentsRepaired) {
  auto m =
      merge(Settings{}, R"({"later_key": [1], "translation": "cloud", "boost_recognition": true,
      "quick_phrases": ["1","2","3","4","5","6","7","8"]})");
  EXPECT_EQ(m.changed, (Keys{"boost_recognition", "later_key", "quick_phrases", "translation"}));
  EXPECT_TRUE(m.settings.unknown_keys.contains("later_key"));
  EXPECT_EQ(m.settings.translation, "device");
  EXPECT_FALSE(m.settings.boost_recognition);
  EXPECT_EQ(m.settings.quick_phrases.size(), 6u);
  auto agreed = merge(Settings{}, R"({"cloud_consent": 2, "translation": "cloud"})");
  EXPECT_EQ(agreed.settings.translation, "cloud");
}

TEST(Merge, TheApiKeyTakesPartInMerging) {
  auto m = merge(Settings{}, R"({"cloud_api_key": "sk-new"})");
  EXPECT_EQ(m.changed, Keys{"cloud_api_key"});
  EXPECT_EQ(m.settings.cloud_api_key, "sk-new");
}

TEST(Merge, AWrongKindFailsAndChangesNothing) {
  Settings s;
  for (const char* patch :
       {R"({"speakers": "no"})", R"({"caption_size": 1.5})", R"({"caption_window": {"x": 1}})"}) {
    auto m = merged(s, parse(patch));
    ASSERT_FALSE(m) << patch;
    EXPECT_FALSE(m.error().message().empty());
  }
  EXPECT_FALSE(merged(s, parse("[]")));
  Json not_finite = Json::object();
  not_finite["whisper_rate"] = std::numeric_limits<double>::infinity();
  auto m = merged(s, not_finite);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().message().find("finite"), std::string::npos);
  EXPECT_EQ(s, Settings{});
}

}  // namespace
}  // namespace lumra::settings
