// The table of commands and the frame every command shares: exact names, the grant of
// the calling window, argument binding with its texts, one answer per call, and a run of
// random calls through the dispatcher.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <random>
#include <set>

#include "commands/groups.hpp"
#include "support.hpp"

namespace lumra::commands {
namespace {

using test::no;
using test::World;
using test::yes;

const std::vector<std::string> kNames = {
    // the layer's own
    "haptic",
    "open_keyboard_settings",
    "delete_local_data",
    "microphone_allowed",
    "open_speech_settings",
    "start_broadcast",
    // session
    "reply",
    "retranslate",
    "take_notes",
    "ask",
    "recall",
    "merge_speakers",
    "name_speaker",
    "set_consent",
    "warm_state",
    "face_turn",
    "next_speaker_voice",
    "speaker_voice",
    "whisper_play_aloud",
    "whisper_counts",
    "set_whisper",
    "pause",
    "start",
    // settings and windows
    "other_language_pins",
    "pin_other_language",
    "correct_video_language",
    "save_settings",
    "get_settings",
    "phrase_language",
    "open_setup_models",
    "open_window",
    // saved notes and meetings
    "ended_ask",
    "ended_card",
    "saved_notes_share_available",
    "saved_notes_share",
    "saved_notes_older_than",
    "saved_notes_retention",
    "saved_notes_open_folder",
    "saved_notes_print",
    "saved_notes_copy",
    "saved_notes_export",
    "saved_notes_delete",
    "saved_notes_get",
    "saved_notes_list",
    "notes_saving_status",
    "notes_saving_set",
    "marks_status",
    "label_moment",
    "unmark_moment",
    "mark_moment",
    "interrupted_meeting_dismiss",
    "interrupted_meeting",
    "tell_participants",
    "say_phrase",
    "wait_for_speech",
    "rehearsal_stop",
    "rehearsal_answer",
    "rehearsal_start",
    "rehearsal_open",
    // meeting context
    "material_event_clear",
    "material_event_open",
    "glossary_suggestion_dismiss",
    "glossary_suggestion_add",
    "glossary_suggestions",
    "material_terms",
    "material_correct",
    "material_clear",
    "material_set",
    "glossary_file_write",
    "glossary_file_read",
    "glossary_open_folder",
    "term_meanings",
    "glossary_packs",
    // OS services
    "shortcut_reset",
    "shortcut_set",
    "shortcuts_pause",
    "shortcuts_status",
    "crash_report_discard",
    "crash_report_send",
    "crash_report",
    "crash_wanted",
    "open_help",
    "report_wanted",
    "problem_report_copy",
    "problem_report_save",
    "problem_report",
    "update_install",
    "update_check",
    "update_status",
    "report_open",
    // phone sharing
    "missed_lines",
    "phones_remove",
    "phones_copy_app_link",
    "phones_status",
    "phones_stop",
    "phones_start",
    "connection_status",
    "disconnect_computer",
    "connect_computer",
    "scan_computer",
    "phone_model_download",
    "selfcheck_status",
    "selfcheck_run",
    "phone_model_state",
    "phone_auto_packs",
    "phone_download",
    "refresh_phone_tier",
    // nearby sharing
    "talk_hand",
    "nearby_networks",
    "nearby_status",
    "nearby_stop",
    "nearby_start",
    "confirmation_status",
    "confirmation_send",
    "confirmation_review",
    // own speech, own voice and camera
    "camera_off",
    "camera_on",
    "camera_set_up",
    "camera_status",
    "my_speech_speak",
    "my_voice_record_cancel",
    "my_voice_record_stop",
    "my_voice_record_start",
    "my_voice_install",
    "my_voice_seen_expired",
    "my_voice_delete",
    "my_voice_agree",
    "my_voice_status",
    "my_speech_stop",
    "my_speech_start",
    // typing assist
    "speak_to_type_act",
    "speak_to_type_view",
    "selection_close",
    "selection_undo",
    "selection_replace",
    "selection_copy",
    "selection_run",
    "selection_current",
    // setup and models
    "licenses",
    "system_check",
    "whisper_voices",
    "voice_quality",
    "install_discard",
    "install_cancel",
    "install_speaker_model",
    "install",
    "models",
    "level_stop",
    "level_start",
    "audio_apps",
    "devices",
    "finish_setup",
    "setup_first_language",
    "setup_wants_models",
    // privacy
    "privacy_check",
    "improve_delete",
    "improve_send",
    "improve_count",
    "improve_preview",
    "improve_mark",
    // media viewing
    "file_captions_status",
    "file_captions_cancel",
    "file_captions_pause",
    "file_captions_start",
    "file_captions_probe",
    "saved_subtitles_delete",
    "saved_subtitles_list",
    "subtitles_status",
    "subtitles_set",
    // window shell
    "hide_captions",
    "band_handle",
    "notes_window",
    "menu_space",
    "menu_room",
    "mode_state",
    "set_mode",
    "caption_sample",
    "caption_sample_show",
    "theme_shown",
    "snap_board",
    "caption_undock",
};

// Those the pages may not await on the window thread.
const std::set<std::string> kAsync = {"delete_local_data",
                                      "start_broadcast",
                                      "open_setup_models",
                                      "open_window",
                                      "saved_notes_share",
                                      "notes_saving_set",
                                      "say_phrase",
                                      "rehearsal_answer",
                                      "rehearsal_start",
                                      "rehearsal_open",
                                      "glossary_suggestion_dismiss",
                                      "glossary_suggestion_add",
                                      "glossary_suggestions",
                                      "crash_report_send",
                                      "crash_report",
                                      "problem_report",
                                      "update_install",
                                      "update_check",
                                      "scan_computer",
                                      "phone_model_download",
                                      "selfcheck_run",
                                      "phone_model_state",
                                      "phone_auto_packs",
                                      "phone_download",
                                      "refresh_phone_tier",
                                      "camera_off",
                                      "camera_on",
                                      "camera_set_up",
                                      "camera_status",
                                      "my_speech_stop",
                                      "my_speech_start",
                                      "selection_undo",
                                      "selection_replace",
                                      "selection_copy",
                                      "selection_run",
                                      "models",
                                      "audio_apps",
                                      "finish_setup",
                                      "improve_delete",
                                      "improve_send",
                                      "file_captions_probe",
                                      "subtitles_set",
                                      "notes_window",
                                      "menu_room",
                                      "caption_sample_show"};
// Would answer within the dispatch, yet run on the pool: the network check runs lsof every
// 2 s while the settings page is shown, up to a minute when it hangs; the saved meetings'
// commands read whole meetings, seconds for the largest.
const std::set<std::string> kSyncOnThePool = {"privacy_check", "saved_notes_list",
                                              "saved_notes_get", "saved_notes_delete",
                                              "saved_notes_older_than"};

// Counts every answer a call gets.
struct Counting final : platform::webview::Responder {
  std::atomic<int> answers{0};
  std::atomic<bool> ok{false};
  Json value;
  std::mutex mu;
  void resolve(Json v) override { settle(true, std::move(v)); }
  void reject(Json v) override { settle(false, std::move(v)); }
  void settle(bool good, Json v) {
    {
      std::lock_guard lk(mu);
      if (answers == 0) value = std::move(v);
    }
    ok = good;
    ++answers;
  }
};

TEST(Registry, HoldsEveryNameOnceInOrder) {
  ASSERT_EQ(kNames.size(), 181u);
  std::vector<std::string> sorted = kNames;
  std::sort(sorted.begin(), sorted.end());
  ASSERT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  std::vector<std::string> got;
  for (const Command& c : table()) {
    got.emplace_back(c.name);
    EXPECT_GE(c.name.size(), 3u);
    EXPECT_LE(c.name.size(), 27u);
    EXPECT_EQ(find(c.name), &c);
    const std::string name(c.name);
    if (kAsync.contains(name)) {
      EXPECT_NE(c.kind, Kind::Sync) << c.name;
    } else if (kSyncOnThePool.contains(name)) {
      EXPECT_EQ(c.kind, Kind::Blocking) << c.name;
    } else {
      // Answered within the dispatch: the settings page's own commands among them.
      EXPECT_EQ(c.kind, Kind::Sync) << c.name;
    }
  }
  EXPECT_EQ(got, sorted);
}

TEST(Registry, NamesMatchWholeAndByteForByte) {
  World w;
  for (std::string name : {"Reply", "reply ", " reply", "rep", "re", "",
                           "saved_notes_share_availablex", "no_such_command"}) {
    EXPECT_EQ(w.call(name), no("Command " + name + " not found")) << name;
  }
  EXPECT_EQ(find("saved_notes_share_available")->name, "saved_notes_share_available");
}

TEST(Registry, AWindowWithoutTheGrantIsRefused) {
  World w;
  EXPECT_EQ(w.call("haptic", Json::object(), "stranger"), no("Command haptic not allowed by ACL"));
  EXPECT_EQ(w.call("haptic", Json::object(), "rehearsal"), yes());
}

TEST(Registry, ArgumentsBindWithTheFramesTexts) {
  World w;
  auto missing = [](const char* key, const char* cmd) {
    return no(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                          key, cmd, cmd, key));
  };
  auto typed = [](const char* key, const char* cmd) {
    return std::string(fmt::format("invalid args `{}` for command `{}`: ", key, cmd));
  };
  EXPECT_EQ(w.call("recall"), missing("seconds", "recall"));
  EXPECT_EQ(w.call("recall", Json::array()), missing("seconds", "recall"));
  EXPECT_EQ(w.call("merge_speakers", {{"kept", 1}}), missing("retired", "merge_speakers"));
  // The first bad key ends the binding; later ones are not looked at.
  EXPECT_EQ(w.call("merge_speakers", {{"retired", "x"}})
                .value.get<std::string>()
                .rfind(typed("retired", "merge_speakers"), 0),
            0u);
  struct Bad {
    const char* name;
    Json args;
    const char* key;
  };
  const Bad bad[] = {
      {"recall", {{"seconds", "30"}}, "seconds"},
      {"recall", {{"seconds", -1}}, "seconds"},
      {"recall", {{"seconds", 1.5}}, "seconds"},
      {"recall", {{"seconds", 4294967296u}}, "seconds"},
      {"recall", {{"seconds", nullptr}}, "seconds"},
      {"pause", {{"on", "true"}}, "on"},
      {"reply", {{"text", 3}}, "text"},
      {"save_settings", {{"patch", "{}"}}, "patch"},
      {"name_speaker", {{"speaker", 2}, {"name", 5}}, "name"},
      {"band_handle", {{"rects", Json::array({Json::array({1, 2, 3})})}}, "rects"},
      {"improve_preview", {{"masking", true}, {"speakers", Json::array({1})}}, "speakers"},
  };
  for (const Bad& b : bad) {
    auto got = w.call(b.name, b.args);
    ASSERT_FALSE(got.ok) << b.name << " " << b.args.dump();
    EXPECT_EQ(got.value.get<std::string>().rfind(typed(b.key, b.name), 0), 0u) << got.value.dump();
  }
  // Extra fields are ignored; a command without arguments takes anything.
  EXPECT_EQ(w.call("pause", {{"on", true}, {"extra", 1}}), yes());
  EXPECT_EQ(w.call("start", Json(nullptr)), yes());
  EXPECT_EQ(w.call("start"), yes());
  // An asynchronous command's binding error comes the same way, later.
  EXPECT_EQ(w.call("open_window"), missing("label", "open_window"));
}

TEST(Registry, ABodyThatThrowsAnswersAnInternalError) {
  World w;
  struct Throwing final : EngineSession {
    using EngineSession::EngineSession;
    void whisper_play_aloud() override { throw std::runtime_error("boom"); }
  };
  w.parts.session = std::make_shared<Throwing>(w.h);
  w.use();
  EXPECT_EQ(w.call("whisper_play_aloud"), no("internal error in whisper_play_aloud: boom"));
}

TEST(Registry, EveryNameAnswersExactlyOnce) {
  World w;
  // Offline: nothing reaches the network while every command is asked.
  testing::write_file(w.home / "policy.json", R"({"offline": true})");
  std::vector<std::pair<std::string, std::shared_ptr<Counting>>> calls;
  w.open("settings");
  for (const auto& name : kNames) {
    auto r = std::make_shared<Counting>();
    ASSERT_TRUE(w.layer->dispatch(platform::webview::Call{name, Json::object(), "settings", r}))
        << name;
    calls.emplace_back(name, r);
  }
  for (auto& [name, r] : calls) {
    ASSERT_TRUE(test::eventually([&] { return r->answers.load() > 0; })) << name;
    if (!r->ok) {
      std::lock_guard lk(r->mu);
      EXPECT_EQ(r->value.get<std::string>().find(" not found"), std::string::npos) << name;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto& [name, r] : calls) EXPECT_EQ(r->answers.load(), 1) << name;
}

// Random JSON of every kind, nested a little.
Json random_json(std::mt19937& rng, int depth = 0) {
  std::uniform_int_distribution<int> kind(0, depth > 2 ? 5 : 7);
  switch (kind(rng)) {
    case 0:
      return nullptr;
    case 1:
      return rng() % 2 == 0;
    case 2:
      return static_cast<std::int64_t>(rng()) - 2000000000;
    case 3:
      return static_cast<std::uint64_t>(rng()) * 1000003u;
    case 4:
      return std::uniform_real_distribution<double>(-1e6, 1e6)(rng);
    case 5: {
      std::string s;
      for (int i = rng() % 12; i > 0; --i) s += static_cast<char>(' ' + rng() % 95);
      return s;
    }
    case 6: {
      Json a = Json::array();
      for (int i = rng() % 4; i > 0; --i) a.push_back(random_json(rng, depth + 1));
      return a;
    }
    default: {
      Json o = Json::object();
      for (int i = rng() % 4; i > 0; --i)
        o["k" + std::to_string(rng() % 5)] = random_json(rng, depth + 1);
      return o;
    }
  }
}

// Keys the commands read, so random calls often get past the binding.
const char* kKeys[] = {
    "id",        "text",    "on",       "seconds",   "source",    "speaker", "name",  "label",
    "page",      "patch",   "language", "days",      "query",     "path",    "data",  "term",
    "action",    "keys",    "paused",   "number",    "byAddress", "had",     "link",  "what",
    "n",         "take",    "revision", "recipient", "task",      "tone",    "dir",   "quality",
    "current",   "masking", "speakers", "lines",     "original",  "mode",    "start", "face",
    "open",      "height",  "modal",    "rects",     "across",    "down",    "theme", "voices",
    "names",     "mine",    "retired",  "kept",      "question",  "heard",   "keep",  "transcript",
    "bilingual", "saving"};

// Commands whose real effects reach beyond the test's folder or end the program.
const std::set<std::string> kLeftOut = {
    "delete_local_data",       "update_install",       "install",          "install_speaker_model",
    "voice_quality",           "my_voice_install",     "level_start",      "open_help",
    "saved_notes_open_folder", "glossary_open_folder", "saved_notes_share"};

TEST(Registry, RandomCallsEachGetOneAnswer) {
  World w;
  testing::write_file(w.home / "policy.json", R"({"offline": true})");
  w.open("settings");
  std::mt19937 rng(20240501);
  std::vector<std::shared_ptr<Counting>> calls;
  for (int i = 0; i < 1500; ++i) {
    std::string name = kNames[rng() % kNames.size()];
    if (kLeftOut.contains(name)) continue;
    Json args = Json::object();
    for (int k = rng() % 4; k > 0; --k) args[kKeys[rng() % std::size(kKeys)]] = random_json(rng);
    if (rng() % 20 == 0) args = random_json(rng);
    auto r = std::make_shared<Counting>();
    ASSERT_TRUE(w.layer->dispatch(platform::webview::Call{name, args, "settings", r}));
    calls.push_back(r);
  }
  for (auto& r : calls) ASSERT_TRUE(test::eventually([&] { return r->answers.load() > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (auto& r : calls) EXPECT_EQ(r->answers.load(), 1);
}

TEST(Registry, ALargeArgumentIsBoundWhole) {
  World w;
  std::string big(100000, 'a');
  EXPECT_EQ(w.call("reply", {{"text", big}}), yes());
  auto got = w.call("recall", {{"seconds", big}});
  ASSERT_FALSE(got.ok);
  EXPECT_LT(got.value.get<std::string>().size(), 300u);  // the text is not echoed whole
}

}  // namespace
}  // namespace lumra::commands
