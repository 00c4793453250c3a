#include "settings/restart.hpp"

#include <gtest/gtest.h>

#include "settings/merge.hpp"
#include "support.hpp"

namespace lumra::settings {
namespace {

using Keys = std::vector<std::string>;

Settings with(const Settings& base, std::string_view patch) {
  return merged(base, *base::parse_json(patch))->settings;
}

// Whether the change of `patch` on `base` restarts, by way of the merge's changed keys.
bool restarts(const Settings& base, std::string_view patch) {
  auto m = merged(base, *base::parse_json(patch));
  return restart_needed(base, m->settings, m->changed);
}

TEST(Restart, TheLiveKeysAreEightyOneKeysOfTheRecord) {
  EXPECT_EQ(live_keys().size(), 81u);
  for (auto k : live_keys()) EXPECT_TRUE(is_key(k)) << k;
  Keys unique(live_keys().begin(), live_keys().end());
  std::sort(unique.begin(), unique.end());
  EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());
}

TEST(Restart, KeysThatNeedARestart) {
  Settings meeting;
  Settings viewing = with(meeting, R"({"profile": "viewing"})");
  Settings talk = with(meeting, R"({"profile": "talk"})");
  Settings same = with(meeting, R"({"caption_language": "same"})");
  struct Case {
    const Settings* base;
    const char* patch;
    bool restart;
  };
  const Case cases[] = {
      {&meeting, R"({"theme": "dark", "caption_size": 40})", false},
      {&meeting, R"({"brand_new": 1})", true},
      {&meeting, R"({"asr_model": "/x"})", true},
      {&meeting, R"({"talk_language": "ko"})", false},
      {&talk, R"({"talk_language": "ko"})", true},
      {&meeting, R"({"viewing_language": "ja"})", false},
      {&viewing, R"({"viewing_language": "ja"})", true},
      {&viewing, R"({"viewing_corrected": true})", false},
      {&viewing, R"({"meeting_language": "ko"})", false},
      {&meeting, R"({"meeting_language": "ko"})", false},
      {&same, R"({"meeting_language": "ko"})", true},
      {&meeting, R"({"same_language_notes": true})", false},
      {&meeting, R"({"glossary": "Acme", "mode": "room", "keywords": "x"})", false},
      {&meeting, R"({"profile": "talk"})", false},  // nothing it derives differs
      {&meeting, R"({"translation_model": "/m.gguf"})", true},
  };
  for (const auto& c : cases) EXPECT_EQ(restarts(*c.base, c.patch), c.restart) << c.patch;
}

TEST(Restart, TheProfileRule) {
  Settings mic;
  mic.source = "mic";
  EXPECT_TRUE(restarts(with(mic, R"({"profile": "viewing"})"), R"({"profile": "meeting"})"));
  Settings app;
  app.meeting_app = "Zoom";
  app.viewing_app = "Zoom";
  EXPECT_FALSE(restarts(app, R"({"profile": "talk"})"));
  app.viewing_app = "Player";
  EXPECT_TRUE(restarts(app, R"({"profile": "viewing"})"));
  Settings notes;
  notes.caption_language = "same";
  notes.same_language_notes = true;
  EXPECT_TRUE(restarts(notes, R"({"profile": "other"})") == false);
  EXPECT_TRUE(restarts(notes, R"({"profile": "talk"})"));  // same-language captions end
}

TEST(Restart, AHeardLanguageFlipsATwoWayVideoLive) {
  test::Models m;
  m.folder("whisper-large-v3-turbo");
  Settings v;
  v.profile = "viewing";
  v.models_dir = m.path().string();
  v.viewing_heard = "en";  // taken as English: en-ko
  auto flip = merged(v, *base::parse_json(R"({"viewing_heard": "ko"})"));
  auto pack = live_pack(v, flip->settings, flip->changed);
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->name, "ko-en");
  EXPECT_FALSE(restart_needed(v, flip->settings, flip->changed));

  Settings one_way = v;
  one_way.viewing_captions = "ja";  // ko-ja is not the reverse of en-ko
  auto other = merged(one_way, *base::parse_json(R"({"viewing_heard": "ko"})"));
  EXPECT_FALSE(live_pack(one_way, other->settings, other->changed));
  EXPECT_TRUE(restart_needed(one_way, other->settings, other->changed));

  // An automatic-language video hears both sides with Whisper, whatever asr_model says.
  Settings pinned_model = v;
  pinned_model.viewing_language = "auto";
  pinned_model.asr_model = "/parakeet";
  pinned_model.viewing_asr_model = (m.path() / "whisper-large-v3-turbo").string();
  auto same_recognizer = merged(pinned_model, *base::parse_json(R"({"viewing_heard": "ko"})"));
  EXPECT_TRUE(live_pack(pinned_model, same_recognizer->settings, same_recognizer->changed));
}

TEST(Restart, UnheardAfterASwitchAndTheOtherRecognizer) {
  test::Models m;
  Settings viewing;
  viewing.profile = "viewing";
  viewing.meeting_pair = "en-ja";
  Settings meeting = with(viewing, R"({"profile": "meeting"})");
  // en-ja's other side, ja, needs Whisper, which is missing in the meeting.
  EXPECT_EQ(reverse_speech(meeting).kind, ReverseCheck::Kind::MissingWhisper);
  Keys changed = {"profile"};
  EXPECT_EQ(unheard_after_switch(viewing, meeting, changed, false), "ja");
  EXPECT_FALSE(unheard_after_switch(viewing, meeting, changed, true));
  EXPECT_FALSE(unheard_after_switch(meeting, meeting, changed, false));  // missing already
  EXPECT_FALSE(reverse_recognizer(meeting));

  meeting.models_dir = m.path().string();
  m.folder("whisper-large-v3-turbo");
  EXPECT_EQ(reverse_recognizer(meeting), m.path() / "whisper-large-v3-turbo");
}

TEST(Restart, LiveNotesSlow) {
  Settings s;
  s.speed_measured_for = speed_stamp(s);
  s.speed_tier = "slow";
  EXPECT_TRUE(live_notes_slow(s));
  s.caption_language = "same";
  EXPECT_FALSE(live_notes_slow(s));
  s.profile = "talk";
  EXPECT_TRUE(live_notes_slow(s));
  s.speed_tier = "delayed";
  EXPECT_FALSE(live_notes_slow(s));
  s.speed_tier = "slow";
  s.translation_model = "/other";
  EXPECT_FALSE(live_notes_slow(s));
}

}  // namespace
}  // namespace lumra::settings
