// The order in which a stored change reaches the rest of the program. Every step is
// guarded by the changed keys or by what was decided under the lock; the steps run on the
// caller's thread after both locks are gone.

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "settings/apply.hpp"

namespace lumra::settings {
namespace {

bool any(const Change& c, std::initializer_list<std::string_view> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) {
    return std::find(c.changed.begin(), c.changed.end(), k) != c.changed.end();
  });
}

void prepare_models(Effects& e, const Change& c) {
  const bool wanted = c.settings.prepare_at_open.value_or(true);
  if (c.load_ahead_now || any(c, {"prepare_at_open"})) {
    if (wanted || (c.restart && e.warm_ready())) e.prepare();
  } else if (c.restart && e.warm_ready()) {
    e.prepare();
  }
}

Json unheard_notice(const std::string& language) {
  return Json{{"kind", "notice"},
              {"notice", "reverse-unheard"},
              {"language", language},
              {"reason", "not-installed"}};
}

}  // namespace

void propagate(Effects& e, const Change& c) {
  const Settings& s = c.settings;
  const bool viewing = settings::viewing(s);

  if (!s.improve) e.clear_candidates();
  if (any(c, {"source", "profile", "my_words"})) e.follow_meeting(e.engine_running());
  if (c.live_pack && e.has_controls()) e.set_pack(*c.live_pack);
  if (!c.restart && any(c, {"viewing_heard", "viewing_corrected"})) {
    if (auto v = video_language(s)) {
      e.emit_engine(Json{{"kind", "notice"}, {"notice", "video-language"}, {"video_language", *v}});
    }
  }
  if (any(c, {"theme"})) e.emit_system_theme();
  if (c.tell_pages) {
    c.tell_pages();
  } else {
    e.emit_settings(s.to_json(Form::Pages));
  }
  if (any(c, {"caption_mini", "caption_position", "viewing_monitor", "profile", "mode"}))
    e.end_sample();
  e.set_on_server(s.translation == "cloud");
  e.phones_set_theme(s.theme == "dark" ? "dark" : s.theme == "light" ? "light" : "system");
  if (any(c, {"theme"})) e.set_window_themes();
  e.saved_notes_changed(c.changed);
  if (any(c, {"mic_processing", "live_activity", "keep_awake"})) {
    e.set_mic_processing(s.mic_processing == "voice");
    e.set_live_activity(s.live_activity);
  }
  if (any(c, {"phone_model_cellular", "phone_recognizer"})) e.phone_recognizer_fetch(s);
  if (any(c, {"usage_counts"})) e.usage_follow(s);
  if (any(c, {"glossary"})) e.push_glossary();
  if (any(c, {"dub_level"})) e.dub_set_level(s);
  if (any(c, {"keep_warm_minutes"}))
    e.warm_set_keep(std::chrono::seconds(std::min<std::uint32_t>(s.keep_warm_minutes, 60) * 60));
  prepare_models(e, c);
  if (any(c, {"caption_pace"}) && e.has_controls()) e.set_condensed(s.caption_pace == "condensed");
  if (any(c, {"profile", "caption_on_top", "viewing_on_top"})) e.take_choice();
  if (c.look_changed ||
      any(c, {"window_effect", "slide_translation", "hide_from_screen_capture", "screen_terms"}))
    e.apply_look(s);
  e.protect(s.hide_from_screen_capture || viewing || s.screen_terms || s.slide_translation);
  if (any(c, {"mask_personal"})) e.nearby_clear_confirmations();
  if (any(c, {"recording"})) e.nearby_set_confirmation_input(true);
  if (any(c, {"profile", "talk_language"})) e.nearby_stop();

  bool switch_wanted = false;
  if (any(c, {"profile"})) {
    // A switch the meeting lives through (taken live, or a restart that continues it)
    // keeps its notes, their saving and its subtitles going into the same files.
    if (!e.meeting_goes_on()) {
      e.saved_notes_end();
      e.subtitles_end();
    }
    e.apply_look(s);
    e.lay_out(s);
    if (!c.restart && e.has_controls()) {
      e.set_profile(viewing);
      e.set_auto_packs(s);
      e.set_my_names(my_names(s));
      if (c.unheard) {
        Json notice = unheard_notice(*c.unheard);
        e.trace(notice);
        e.emit_engine(notice);
      }
    }
    e.band_sync_shortcut(viewing);
    switch_wanted = true;
  } else if (any(c, {"speak_to_type", "shortcuts"})) {
    e.shortcuts_sync();
  }
  if (any(c, {"caption_mini", "viewing_monitor", "caption_position"})) e.lay_out(s);
  if (any(c, {"room_view", "mode"}) || switch_wanted || c.one_on_one_cleared) e.switch_mode();
  if (any(c, {"ui_language", "caption_position", "profile", "caption_mini", "mode"})) e.refresh();
  e.nearby_set_look(caption_look(s));

  if (e.preview()) {
    if (c.restart && e.engine_exists()) e.start_preview();
    return;
  }
  if (any(c, {"auto_listen", "profile", "recording", "recording_loop", "asr_model",
              "auto_stop_minutes", "translation_model", "llama_server", "source", "device",
              "notice_accepted", "adult_confirmed"}))
    e.auto_listen_apply();
  if (c.restart && e.engine_exists()) e.restart_engine(s);
}

}  // namespace lumra::settings
