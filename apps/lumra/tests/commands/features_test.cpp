// The commands of the features built after the command layer: what they answer through
// the stand-in place (never "not found"), their own rules, and the answers that are fixed
// on a computer.

#include <gtest/gtest.h>

#include "commands/files.hpp"
#include "support.hpp"

namespace lumra::commands {
namespace {

namespace fs = std::filesystem;
using test::no;
using test::World;
using test::yes;

TEST(Features, WhatAFeatureThatIsNotThereAnswers) {
  World w;
  struct Case {
    const char* name;
    Json args;
    test::Answered want;
  };
  const Case cases[] = {
      {"haptic", Json::object(), yes()},
      {"open_keyboard_settings", Json::object(), no("the Lumra keyboard is on phones only")},
      {"start_broadcast", Json::object(), yes("unknown")},
      {"microphone_allowed", Json::object(), yes(true)},
      {"phones_status", Json::object(), yes(Json{{"on", false}})},
      {"phones_copy_app_link", {{"byAddress", true}}, yes(false)},
      {"phones_remove", {{"number", 3}}, yes(false)},
      {"missed_lines", Json::object(), yes(Json::array())},
      {"connection_status", Json::object(), yes()},
      {"connect_computer", {{"link", "nope"}}, no("not-a-link")},
      {"disconnect_computer", Json::object(), yes()},
      {"scan_computer", Json::object(), no("no QR code scanner on this device")},
      {"selfcheck_run", Json::object(), no("not-offered")},
      {"phone_download", {{"what", "anything"}}, no("nothing to download on this device")},
      {"phone_auto_packs", Json::object(),
       yes(Json{{"missing", Json::array()}, {"speech", Json::array()}})},
      {"refresh_phone_tier", Json::object(), yes()},
      {"selfcheck_status", Json::object(), yes(Json{{"running", false}, {"last", nullptr}})},
      {"nearby_status", Json::object(), yes(Json{{"on", false}})},
      {"talk_hand", {{"n", 1}, {"take", true}}, yes(false)},
      {"confirmation_status", Json::object(), no("sharing-off")},
      {"confirmation_send", {{"id", 1}, {"revision", "r"}, {"recipient", "a"}}, no("sharing-off")},
      {"selection_current", Json::object(),
       yes(Json{{"text", ""}, {"replace", false}, {"undo", false}, {"id", 0}})},
      {"selection_close", Json::object(), yes()},
      {"selection_run", {{"task", "shout"}, {"text", "x"}}, no("no such task")},
      {"selection_run", {{"task", "polish"}, {"text", "  "}}, no("empty")},
      {"selection_replace", {{"text", "x"}}, no("no-target")},
      {"speak_to_type_act", {{"action", "fly"}}, yes()},
      {"my_voice_record_stop", Json::object(), no("not recording")},
      {"my_voice_record_cancel", Json::object(), yes()},
      {"my_voice_record_start", Json::object(), no("consent")},
      {"my_voice_install", Json::object(), no("consent")},
      {"saved_subtitles_delete", {{"id", "s1"}}, no("not a saved session: s1")},
      {"saved_subtitles_list", Json::object(),
       yes(Json{{"dir", (w.home / "data" / "lumra" / "meeting-notes").string()},
                {"sessions", Json::array()}})},
      {"file_captions_start", {{"path", "/a.mp4"}, {"original", false}}, no("not-viewing")},
      {"interrupted_meeting", Json::object(), yes()},
      {"ended_card", Json::object(), yes()},
      {"marks_status", Json::object(), yes(Json::array())},
  };
  for (const Case& c : cases) EXPECT_EQ(w.call(c.name, c.args), c.want) << c.name;
  auto phone = w.call("phone_model_state");
  ASSERT_TRUE(phone.ok);
  EXPECT_EQ(phone.value["state"], "unsupported");
  EXPECT_EQ(phone.value["capable"], false);
  EXPECT_EQ(phone.value["size_mb"], 612);
  w.set_profile("talk");
  EXPECT_EQ(w.call("confirmation_review", {{"id", 1}}), no("live-meeting-only"));
}

TEST(Features, TheCellularChoiceIsSavedOnlyWhenItChanges) {
  World w;
  auto saves = [&] { return w.events("settings").size(); };
  EXPECT_TRUE(w.call("phone_model_download").ok);
  EXPECT_TRUE(w.call("phone_model_download", {{"allowCellular", nullptr}}).ok);
  EXPECT_TRUE(w.call("phone_model_download", {{"allowCellular", false}}).ok);
  EXPECT_EQ(saves(), 0u);
  auto on = w.call("phone_model_download", {{"allowCellular", true}});
  ASSERT_TRUE(on.ok);
  EXPECT_EQ(on.value["cellular"], true);
  EXPECT_EQ(saves(), 1u);
  EXPECT_TRUE(w.settings().phone_model_cellular);
}

TEST(Features, ConsentToTheOwnVoiceIsGivenAndWithdrawn) {
  World w(Settings{}, true);
  w.manual.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1767323045)));
  auto agreed = w.call("my_voice_agree");
  ASSERT_TRUE(agreed.ok);
  EXPECT_EQ(agreed.value["consent"], "current");
  EXPECT_EQ(agreed.value["version"], 1);
  ASSERT_TRUE(w.settings().voice_consent);
  EXPECT_EQ(w.settings().voice_consent->agreed_at, "2026-01-02T03:04:05Z");
  EXPECT_EQ(w.call("my_voice_record_start"), no("model"));  // consent given, no model here

  // No voice file at all: the consent still goes.
  auto deleted = w.call("my_voice_delete");
  ASSERT_TRUE(deleted.ok) << deleted.value.dump();
  EXPECT_EQ(deleted.value["consent"], "none");
  EXPECT_EQ(deleted.value["voice"], false);
  EXPECT_FALSE(w.settings().voice_consent);
  EXPECT_EQ(w.call("my_voice_record_start"), no("consent"));

  // A voice that cannot be removed is reported, and the consent is gone all the same.
  ASSERT_TRUE(w.call("my_voice_agree").ok);
  const fs::path voice = files::own_voice_file(w.home / "data" / "lumra");
  fs::create_directories(voice / "stuck");
  auto stuck = w.call("my_voice_delete");
  EXPECT_FALSE(stuck.ok);
  EXPECT_FALSE(w.settings().voice_consent);

  EXPECT_EQ(w.call("my_speech_speak", {{"on", true}}), yes());
  EXPECT_TRUE(w.settings().my_speech_speak);
  Settings expired = w.settings();
  expired.my_voice_expired = true;
  w.set(expired);
  EXPECT_EQ(w.call("my_voice_seen_expired"), yes());
  EXPECT_FALSE(w.settings().my_voice_expired);
}

TEST(Features, AMediaFileIsProbedAgainstTheLongestAccepted) {
  World w;
  struct Measured final : MediaViewing {
    using MediaViewing::MediaViewing;
    Result<std::optional<double>> probe(const std::string&) override { return duration; }
    std::optional<double> measured_ratio() override { return ratio; }
    std::optional<double> duration;
    std::optional<double> ratio;
  };
  auto measured = std::make_shared<Measured>(w.h);
  auto& duration = measured->duration;
  auto& ratio = measured->ratio;
  w.parts.viewing = measured;
  w.use();
  auto probe = [&] { return w.call("file_captions_probe", {{"path", "/v.mp4"}}); };
  duration = 7200.5;
  EXPECT_EQ(probe(), no("too-long"));
  duration = 7200;
  EXPECT_TRUE(probe().ok);
  duration.reset();
  auto unknown = probe();
  ASSERT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.value["seconds"], nullptr);
  EXPECT_EQ(unknown.value["estimate"], nullptr);
  EXPECT_EQ(unknown.value["max"], 7200);
  duration = 10;
  const double factor = settings::gpu_recognition_possible() ? 0.4 : 1.5;
  EXPECT_DOUBLE_EQ(probe().value["estimate"].get<double>(), 10 * factor);
  ratio = 0.4;
  EXPECT_DOUBLE_EQ(probe().value["estimate"].get<double>(), 4.0);
  duration = 1;
  EXPECT_DOUBLE_EQ(probe().value["estimate"].get<double>(), 1.0);
}

TEST(Features, SubtitlesAreKeptOnlyWhileViewingALiveRun) {
  World w;
  auto session = std::make_shared<test::MeetingSession>(w.h);
  w.parts.session = session;
  w.use();
  EXPECT_TRUE(w.call("subtitles_set", {{"on", false}, {"original", false}}).ok);
  EXPECT_EQ(w.call("subtitles_set", {{"on", true}, {"original", false}}), no("not-viewing"));
  w.set_profile("viewing");
  EXPECT_EQ(w.call("subtitles_set", {{"on", true}, {"original", true}}), no("no-session"));
  session->meeting = true;
  EXPECT_TRUE(w.call("subtitles_set", {{"on", true}, {"original", true}}).ok);
  EXPECT_EQ(w.events("subtitles-keeping").size(), 2u);
  auto status = w.call("subtitles_status");
  EXPECT_TRUE(status.value.contains("dir"));
  EXPECT_TRUE(status.value.contains("mask"));
}

TEST(Features, ImprovementCandidates) {
  World w;
  EXPECT_EQ(w.call("improve_count"), yes(0));
  const Json mark = {{"source", "hello"},
                     {"translation", "안녕"},
                     {"sourceLang", "en"},
                     {"targetLang", "ko"},
                     {"correction", nullptr}};
  EXPECT_EQ(w.call("improve_mark", mark), yes(0));  // improvement is off
  Settings on;
  on.improve = true;
  w.set(on);
  EXPECT_EQ(w.call("improve_mark", mark), yes(1));
  EXPECT_EQ(w.events("improve").back(), 1);
  EXPECT_EQ(
      w.call("improve_preview", {{"masking", true}, {"speakers", Json::array()}}).value.size(), 1u);
  EXPECT_EQ(w.call("improve_send", {{"lines", Json::array()}}), no("off"));  // no contributor id
  EXPECT_FALSE(w.call("improve_send", {{"lines", "x"}}).ok);
  EXPECT_FALSE(w.call("improve_send", {{"lines", Json::array({Json{{"source", 1}}})}}).ok);
  EXPECT_EQ(w.call("improve_delete"), no("none"));
  w.set(Settings{});
  EXPECT_EQ(w.call("improve_preview", {{"masking", true}, {"speakers", Json::array()}}),
            yes(Json::array()));
}

TEST(Features, ThePrivacyCheck) {
  World w;
  auto check = w.call("privacy_check");
  ASSERT_TRUE(check.ok);
  for (const char* key : {"connections", "error", "features", "listening", "policy"})
    EXPECT_TRUE(check.value.contains(key)) << key;
  EXPECT_EQ(check.value["features"]["cloud_voices"], nullptr);
  Settings viewing;
  viewing.profile = "viewing";
  viewing.boost_recognition = true;
  viewing.boost_recognition_consent = 1;
  w.set(viewing);
  EXPECT_EQ(w.call("privacy_check").value["features"]["boost_recognition"], false);
}

TEST(Features, SetupFlagsAndTheCaptureList) {
  World w;
  w.state->fresh_start = true;
  EXPECT_EQ(w.call("setup_first_language"), yes(true));
  EXPECT_EQ(w.call("setup_first_language"), yes(false));
  platform::audio::RunningApp zoom;
  zoom.pid = 4242;
  zoom.id = "us.zoom.Zoom";
  zoom.name = "Zoom";
  w.audio->add_app(zoom);
  auto same = w.call("audio_apps", {{"current", "US.ZOOM.zoom"}});
  ASSERT_TRUE(same.ok) << same.value.dump();
  EXPECT_EQ(same.value.size(), 1u);
  EXPECT_EQ(w.call("audio_apps", {{"current", "   "}}).value.size(), 1u);
  auto gone = w.call("audio_apps", {{"current", "org.gone.Player"}});
  ASSERT_EQ(gone.value.size(), 2u);
  EXPECT_EQ(gone.value[1]["missing"], true);
  EXPECT_EQ(gone.value[1]["icon"], nullptr);
  auto licenses = w.call("licenses");
  EXPECT_TRUE(licenses.value.contains("components"));
  testing::write_file(w.home / "policy.json", R"({"offline": true})");
  auto install = w.call("install_speaker_model");
  ASSERT_FALSE(install.ok);
  EXPECT_NE(install.value.get<std::string>().find("offline"), std::string::npos);
}

TEST(Features, TheModeCommandsReachTheWindowShell) {
  World w;
  EXPECT_EQ(w.call("set_mode", {{"mode", "Online"}}), no("no mode Online"));
  Settings in_person;
  in_person.mode = "room";
  in_person.source = "mic";
  in_person.device = "USB";
  w.set(in_person);
  EXPECT_EQ(w.call("set_mode", {{"mode", "online"}}), yes(Json{{"mode", "online"}}));
  EXPECT_EQ(w.settings().source, "system");
  EXPECT_EQ(w.settings().device, "");
  EXPECT_EQ(w.events("mode-switched").size(), 1u);
  EXPECT_EQ(w.call("set_mode", {{"mode", "online"}, {"start", nullptr}}),
            yes(Json{{"mode", "online"}}));
  EXPECT_EQ(w.events("mode-switched").size(), 1u);  // already in it: nothing written
  EXPECT_EQ(w.call("set_mode", {{"mode", "watching"}}), yes(Json{{"mode", "watching"}}));
  EXPECT_EQ(w.settings().mode, "online");
  EXPECT_EQ(w.call("mode_state", Json::object(), "captions").value["mode"], "watching");
  EXPECT_EQ(w.call("menu_room", {{"open", true}}), yes(""));
  EXPECT_EQ(w.call("band_handle", {{"rects", Json::array({Json::array({0, 0, 10.5, 4})})}}), yes());
  EXPECT_EQ(w.call("snap_board"), yes());
  // No sample was asked for this window.
  EXPECT_EQ(w.call("caption_sample", Json::object(), "captions"), yes(""));
}

}  // namespace
}  // namespace lumra::commands
