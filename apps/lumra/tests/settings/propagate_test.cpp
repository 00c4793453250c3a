// The order in which a stored change reaches the rest of the program, and the guards of
// its steps.

#include <gtest/gtest.h>

#include "effects_fake.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "memory_store.hpp"
#include "settings/apply.hpp"
#include "support.hpp"

namespace lumra::settings {
namespace {

using test::RecordingEffects;
using Calls = std::vector<std::string>;

Calls in_order(const RecordingEffects& fx) { return fx.effects(); }

TEST(Propagate, EveryGuardedStepInItsOrder) {
  RecordingEffects fx;
  fx.controls = true;
  fx.exists = true;
  fx.warm = true;
  fx.running = true;
  Change c;
  c.settings.theme = "light";
  c.settings.mic_processing = "voice";
  c.settings.keep_warm_minutes = 90;
  c.settings.caption_pace = "condensed";
  c.settings.hide_from_screen_capture = true;
  c.changed = {"auto_listen",          "caption_mini",  "caption_on_top",
               "caption_pace",         "dub_level",     "glossary",
               "keep_warm_minutes",    "mask_personal", "mic_processing",
               "phone_model_cellular", "recording",     "source",
               "speak_to_type",        "talk_language", "theme",
               "ui_language",          "usage_counts",  "window_effect"};
  c.restart = true;
  c.live_pack = *engine::core::pack("ko-en");
  propagate(fx, c);
  const Calls want = {"clear_candidates",
                      "follow_meeting running",
                      "set_pack ko-en",
                      "emit_system_theme",
                      "emit_settings",
                      "end_sample",
                      "set_on_server",
                      "phones_set_theme light",
                      "set_window_themes",
                      "saved_notes_changed",
                      "set_mic_processing voice",
                      "set_live_activity",
                      "phone_recognizer_fetch",
                      "usage_follow",
                      "push_glossary",
                      "dub_set_level",
                      "warm_set_keep 3600",
                      "prepare",
                      "set_condensed on",
                      "take_choice",
                      "apply_look",
                      "protect on",
                      "nearby_clear_confirmations",
                      "nearby_set_confirmation_input",
                      "nearby_stop",
                      "shortcuts_sync",
                      "lay_out",
                      "refresh",
                      "nearby_set_look",
                      "auto_listen_apply",
                      "restart_engine"};
  EXPECT_EQ(in_order(fx), want);
}

TEST(Propagate, AProfileChangeTakenLiveSteersTheSession) {
  RecordingEffects fx;
  fx.controls = true;
  Change c;
  c.settings.profile = "viewing";
  c.changed = {"profile"};
  c.unheard = "ko";
  propagate(fx, c);
  const Calls want = {"clear_candidates",
                      "follow_meeting",
                      "emit_settings",
                      "end_sample",
                      "set_on_server",
                      "phones_set_theme system",
                      "saved_notes_changed",
                      "take_choice",
                      "protect on",
                      "nearby_stop",
                      "saved_notes_end",
                      "subtitles_end",
                      "apply_look",
                      "lay_out",
                      "set_profile viewing",
                      "set_auto_packs",
                      "set_my_names",
                      "trace reverse-unheard",
                      "emit_engine reverse-unheard",
                      "band_sync_shortcut",
                      "switch_mode",
                      "refresh",
                      "nearby_set_look",
                      "auto_listen_apply"};
  EXPECT_EQ(in_order(fx), want);
  ASSERT_EQ(fx.engine.size(), 1u);
  EXPECT_EQ(fx.engine[0], (Json{{"kind", "notice"},
                                {"notice", "reverse-unheard"},
                                {"language", "ko"},
                                {"reason", "not-installed"}}));
}

TEST(Propagate, AProfileChangeWithARestartLeavesTheControlsAlone) {
  RecordingEffects fx;
  fx.controls = true;
  fx.exists = true;
  Change c;
  c.settings.profile = "talk";
  c.changed = {"profile"};
  c.restart = true;
  c.unheard = "ko";  // never told when a restart is due
  propagate(fx, c);
  for (const auto& call : fx.effects()) {
    EXPECT_NE(call.rfind("set_profile", 0), 0u) << call;
    EXPECT_NE(call, "emit_engine reverse-unheard");
  }
  EXPECT_EQ(fx.effects().back(), "restart_engine");
}

// A profile switch the engine host carries the meeting through (taken live, or by a
// restart that continues it) leaves the meeting's notes and subtitles going; only a switch
// with no meeting held ends them.
TEST(Propagate, AProfileSwitchEndsTheNotesAndSubtitlesOnlyWithoutAMeeting) {
  struct Case {
    const char* what;
    bool restart, exists, goes_on, ends;
  };
  const Case cases[] = {
      {"a restart that continues the meeting", true, true, true, false},
      {"a switch the running session takes live", false, true, true, false},
      {"a restart already carrying the meeting to its next run", true, false, true, false},
      {"no meeting", true, false, false, true},
      {"no meeting, nothing to restart", false, false, false, true},
  };
  for (const Case& k : cases) {
    RecordingEffects fx;
    fx.exists = k.exists;
    fx.controls = k.exists;
    fx.goes_on = k.goes_on;
    Change c;
    c.settings.profile = "viewing";
    c.changed = {"profile"};
    c.restart = k.restart;
    propagate(fx, c);
    const Calls got = fx.effects();
    const auto has = [&](const char* call) {
      return std::find(got.begin(), got.end(), call) != got.end();
    };
    EXPECT_EQ(has("saved_notes_end"), k.ends) << k.what;
    EXPECT_EQ(has("subtitles_end"), k.ends) << k.what;
    EXPECT_TRUE(has("switch_mode")) << k.what;  // the rest of the switch goes on
  }
}

TEST(Propagate, PreviewModeStartsAPreviewAndNeverReappliesListening) {
  RecordingEffects fx;
  fx.preview_on = true;
  fx.exists = true;
  Change c;
  c.changed = {"auto_listen", "asr_model"};
  c.restart = true;
  propagate(fx, c);
  Calls got = in_order(fx);
  EXPECT_EQ(got.back(), "start_preview");
  EXPECT_EQ(std::find(got.begin(), got.end(), "auto_listen_apply"), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), "restart_engine"), got.end());
}

TEST(Propagate, WhenModelsArePrepared) {
  struct Case {
    bool load_ahead;
    std::optional<bool> prepare_at_open;
    bool prepare_changed;
    bool restart;
    bool warm;
    bool prepares;
  };
  const Case cases[] = {
      {true, std::nullopt, false, false, false, true},  // unset counts as wanted
      {true, false, false, false, false, false},
      {true, false, false, true, true, true},  // a restart while warm
      {false, true, true, false, false, true},
      {false, true, false, true, true, true},
      {false, true, false, true, false, false},
      {false, true, false, false, true, false},
  };
  for (const Case& k : cases) {
    RecordingEffects fx;
    fx.warm = k.warm;
    Change c;
    c.load_ahead_now = k.load_ahead;
    c.settings.prepare_at_open = k.prepare_at_open;
    c.changed = {k.prepare_changed ? "prepare_at_open" : "caption_size"};
    c.restart = k.restart;
    propagate(fx, c);
    Calls got = fx.effects();
    EXPECT_EQ(std::find(got.begin(), got.end(), "prepare") != got.end(), k.prepares)
        << k.load_ahead << " " << k.restart << " " << k.warm;
  }
}

TEST(Propagate, AHeardLanguageFlipsTheRunningPackLive) {
  settings::test::Models m;
  m.folder("whisper-large-v3-turbo");
  Settings v;
  v.profile = "viewing";
  v.models_dir = m.path().string();
  v.viewing_heard = "en";
  testing::TempDir dir{"lumra-apply"};
  MemoryStore keys;
  base::Poisonable<Settings> current(v);
  base::Poisonable<std::optional<std::string>> marker;
  SettingsFile file(dir / "config.json", keys);
  RecordingEffects fx;
  fx.controls = true;
  fx.exists = true;
  Writer w(Store{&current, &marker, &file}, fx);
  ASSERT_TRUE(w.apply(Json{{"viewing_heard", "ko"}}));
  Calls got = in_order(fx);
  EXPECT_EQ(got[1], "set_pack ko-en");
  EXPECT_EQ(got[2], "emit_engine video-language");
  EXPECT_EQ(std::find(got.begin(), got.end(), "restart_engine"), got.end());
  ASSERT_EQ(fx.engine.size(), 1u);
  EXPECT_EQ(fx.engine[0]["video_language"]["language"], "ko");
}

TEST(Propagate, AnUnrelatedChangeStillResendsTheSharingLook) {
  RecordingEffects fx;
  Change c;
  c.settings.improve = true;
  c.settings.hide_from_screen_capture = false;
  c.settings.screen_terms = false;
  c.settings.slide_translation = false;
  c.changed = {"caption_size"};
  propagate(fx, c);
  const Calls want = {"emit_settings",       "set_on_server", "phones_set_theme system",
                      "saved_notes_changed", "protect off",   "nearby_set_look"};
  EXPECT_EQ(in_order(fx), want);
}

}  // namespace
}  // namespace lumra::settings
