#include "settings/restart.hpp"

#include <algorithm>
#include <tuple>

namespace lumra::settings {
namespace {

constexpr std::string_view kLiveKeys[] = {"caption_size",
                                          "caption_bg",
                                          "window_opacity",
                                          "caption_font",
                                          "caption_spacing",
                                          "caption_contrast",
                                          "caption_mini",
                                          "mini_windows",
                                          "motion",
                                          "show_english",
                                          "original_always",
                                          "explain_terms",
                                          "caption_pace",
                                          "reading_speed",
                                          "glossary",
                                          "hide_from_screen_capture",
                                          "window_effect",
                                          "mode",
                                          "models_dir",
                                          "notes_dir",
                                          "notes_keep",
                                          "mask_personal",
                                          "ui_language",
                                          "accent",
                                          "theme",
                                          "shortcuts",
                                          "caption_position",
                                          "caption_snap",
                                          "caption_on_top",
                                          "viewing_on_top",
                                          "room_view",
                                          "top_height",
                                          "caption_window",
                                          "caption_windows",
                                          "notice_accepted",
                                          "cloud_consent",
                                          "boost_recognition_consent",
                                          "improve",
                                          "improve_contributor",
                                          "adult_confirmed",
                                          "all_party_consent",
                                          "participant_reminder",
                                          "auto_listen",
                                          "auto_stop_minutes",
                                          "speed_tier",
                                          "speed_measured_for",
                                          "speed_readings",
                                          "profile",
                                          "viewing_corrected",
                                          "viewing_monitor",
                                          "show_advanced",
                                          "first_meeting_heard",
                                          "checklist_collapsed",
                                          "checklist_dismissed",
                                          "phones_trusted_name",
                                          "usage_counts",
                                          "my_speech_device",
                                          "my_words",
                                          "my_speech_recording",
                                          "my_speech_speak",
                                          "my_speech_speak_device",
                                          "voice_consent",
                                          "my_voice_expired",
                                          "quick_phrases",
                                          "phrase_voice",
                                          "keywords",
                                          "virtual_camera",
                                          "virtual_camera_webcam",
                                          "speak_to_type",
                                          "speak_to_type_mode",
                                          "speak_to_type_language",
                                          "speak_to_type_insert",
                                          "speak_to_type_tone",
                                          "keep_awake",
                                          "mic_processing",
                                          "live_activity",
                                          "dub_level",
                                          "prepare_at_open",
                                          "keep_warm_minutes",
                                          "phone_model_cellular",
                                          "selfcheck_url"};

bool among(Changed keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The same path, or the same error text.
std::pair<bool, std::string> recognizer_text(const Settings& s) {
  auto r = recognizer(s);
  return {r.has_value(), r ? r->string() : r.error().message()};
}

// What a profile change restarts for, compared in order.
auto profile_facts(const Settings& s) {
  return std::make_tuple(s.source == "mic" && !viewing(s), capture_app(s), s.speakers,
                         separation(s), same_language(s), pair(s).name, recognizer_text(s),
                         screen_use(s), dub_wanted(s), reverse_recognizer(s), understood(s),
                         notes_from_start(s), other_language_auto(s));
}

}  // namespace

std::span<const std::string_view> live_keys() { return kLiveKeys; }

bool is_live_key(std::string_view key) {
  return std::find(std::begin(kLiveKeys), std::end(kLiveKeys), key) != std::end(kLiveKeys);
}

std::optional<PairPack> live_pack(const Settings& old_s, const Settings& new_s, Changed changed) {
  if (!viewing(old_s) || !viewing(new_s) || changed.empty()) return std::nullopt;
  for (const auto& k : changed)
    if (k != "viewing_heard" && k != "viewing_corrected") return std::nullopt;
  if (!both_ways(old_s) || !both_ways(new_s)) return std::nullopt;
  auto reverse = pair(old_s).reverse();
  PairPack next = pair(new_s);
  if (!reverse || reverse->name != next.name) return std::nullopt;
  if (recognizer_text(old_s) != recognizer_text(new_s)) return std::nullopt;
  return next;
}

bool restart_needed(const Settings& old_s, const Settings& new_s, Changed changed) {
  if (live_pack(old_s, new_s, changed)) return false;
  bool neither_viewing = !viewing(old_s) && !viewing(new_s);
  bool either_talk = talk(old_s) || talk(new_s);
  bool both_viewing = viewing(old_s) && viewing(new_s);
  bool neither_same = !same_language(old_s) && !same_language(new_s);
  auto dropped = [&](std::string_view k) {
    if (neither_viewing && (k == "viewing_app" || k == "viewing_dub" || k == "viewing_heard" ||
                            k == "viewing_language" || k == "viewing_captions" ||
                            k == "viewing_asr_model" || k == "viewing_separate_voices"))
      return true;
    if (!either_talk && k == "talk_language") return true;
    if (both_viewing && (k == "meeting_language" || k == "meeting_app")) return true;
    if (neither_same && (k == "meeting_language" || k == "same_language_notes")) return true;
    return false;
  };
  for (const auto& k : changed)
    if (!dropped(k) && !is_live_key(k)) return true;
  if (among(changed, "profile")) return profile_facts(old_s) != profile_facts(new_s);
  return false;
}

std::optional<std::string> unheard_after_switch(const Settings& old_s, const Settings& new_s,
                                                Changed changed, bool restart) {
  if (restart || !among(changed, "profile")) return std::nullopt;
  using K = ReverseCheck::Kind;
  if (reverse_speech(new_s).kind != K::MissingWhisper) return std::nullopt;
  if (reverse_speech(old_s).kind == K::MissingWhisper) return std::nullopt;
  auto reverse = pair(new_s).reverse();
  if (!reverse) return std::nullopt;
  return reverse->source;
}

std::optional<Path> reverse_recognizer(const Settings& s) {
  auto r = reverse_speech(s);
  if (r.kind != ReverseCheck::Kind::Whisper) return std::nullopt;
  return r.folder;
}

bool live_notes_slow(const Settings& s) {
  if (same_language(s) || !speed_is_current(s)) return false;
  return s.speed_tier == "slow";
}

}  // namespace lumra::settings
