// Reading and changing the settings from a page, and opening windows.

#include <gtest/gtest.h>

#include "support.hpp"

namespace lumra::commands {
namespace {

using test::no;
using test::World;
using test::yes;

TEST(SettingsCommands, GetSettingsTellsThisMachine) {
  World w;
  **w.state->unreadable_settings.lock() = "config.json: not JSON";
  auto got = w.call("get_settings");
  ASSERT_TRUE(got.ok);
  const Json& o = got.value;
  EXPECT_EQ(o.size(), 40u);
  EXPECT_EQ(o["platform"], "linux");
  EXPECT_EQ(o["app_capture"], true);
  EXPECT_EQ(o["path"], (w.home / "config" / "config.json").string());
  EXPECT_EQ(o["error"], "config.json: not JSON");
  EXPECT_EQ(o["system_theme"], "light");
  EXPECT_EQ(o["version"], w.config.version.text);
  EXPECT_EQ(o["policy"]["path"], "/etc/lumra/policy.json");
  // The fake layer's two screens, in its order, as the settings page lists them.
  ASSERT_EQ(o["screens"].size(), 2u);
  EXPECT_EQ(o["screens"][0]["number"], 1);
  EXPECT_EQ(o["screens"][0]["width"], 1920);
  EXPECT_EQ(o["screens"][0]["primary"], true);
  EXPECT_EQ(o["screens"][1]["primary"], false);
  EXPECT_EQ(o["listening"], false);
}

TEST(SettingsCommands, SaveSettingsDropsLockedKeysAndTellsEveryWindow) {
  World w;
  testing::write_file(w.home / "policy.json", R"({"disable_cloud": true})");
  w.open("captions");
  auto got =
      w.call("save_settings",
             {{"patch", {{"translation", "cloud"}, {"cloud_consent", 1}, {"theme", "light"}}}});
  ASSERT_TRUE(got.ok) << got.value.dump();
  EXPECT_EQ(got.value["settings"]["theme"], "light");
  EXPECT_EQ(got.value["settings"]["translation"], Settings{}.translation);
  EXPECT_EQ(got.value["restarting"], false);
  EXPECT_EQ(w.settings().theme, "light");
  auto sent = w.events("settings", "captions");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].contains("cloud_api_key"));
  // A broken value changes nothing.
  EXPECT_FALSE(w.call("save_settings", {{"patch", {{"theme", 3}}}}).ok);
  EXPECT_EQ(w.events("settings", "captions").size(), 1u);
  // Nor does a language pair the program does not offer.
  auto refused = w.call("save_settings", {{"patch", {{"meeting_pair", "en-fr"}}}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "no such language pair: en-fr");
  EXPECT_EQ(w.settings().meeting_pair, "en-ko");
  EXPECT_EQ(w.events("settings", "captions").size(), 1u);
}

TEST(SettingsCommands, PinsAndTheVideoLanguage) {
  World w;
  auto pins = w.call("other_language_pins");
  ASSERT_TRUE(pins.ok);
  ASSERT_FALSE(pins.value.empty());
  const std::string first = pins.value[0];
  EXPECT_EQ(w.call("pin_other_language", {{"language", first}}), yes());
  EXPECT_EQ(w.settings().meeting_pinned, first);
  EXPECT_EQ(w.call("pin_other_language", {{"language", "xx"}}),
            no("no pack from xx for this meeting"));
  EXPECT_EQ(w.settings().meeting_pinned, first);

  EXPECT_EQ(w.call("correct_video_language"), yes());  // not viewing: nothing changes
  EXPECT_EQ(w.settings().viewing_language, Settings{}.viewing_language);
  Settings viewing = w.settings();
  viewing.profile = "viewing";
  viewing.viewing_language = "en";
  w.set(viewing);
  EXPECT_EQ(w.call("correct_video_language"), yes());
  EXPECT_EQ(w.settings().viewing_language, "ko");
  EXPECT_EQ(w.call("phrase_language").value, settings::phrase_language(w.settings()));
}

TEST(SettingsCommands, WindowsOpenByTheirLabels) {
  World w;
  const std::vector<std::pair<std::pair<std::string, Json>, test::Answered>> cases = {
      {{"open_window", {{"label", "notes"}}}, no("no window notes")},
      {{"open_window", {{"label", "Settings"}}}, no("no window Settings")},
      {{"open_window", {{"label", "saved"}, {"page", nullptr}}}, yes()},
      {{"open_window", {{"label", "settings"}, {"page", "privacy"}}}, yes()},
      {{"open_setup_models", Json::object()}, yes()},
      {{"setup_wants_models", Json::object()}, yes(true)},  // no setup window was open
      {{"open_setup_models", Json::object()}, yes()},
      {{"setup_wants_models", Json::object()}, yes(false)},  // now it was
      {{"setup_first_language", Json::object()}, yes(false)},
      {{"wait_for_speech", Json::object()}, yes(false)},
  };
  for (const auto& [call, want] : cases) {
    EXPECT_EQ(w.call(call.first, call.second, "start"), want) << call.first << call.second.dump();
  }
  EXPECT_TRUE(w.app.get_window("saved"));
  EXPECT_TRUE(w.app.get_window("setup"));
  EXPECT_EQ(w.events("setup-models", "setup").size(), 1u);
  auto settings = w.app.get_window("settings");
  ASSERT_TRUE(settings);
  EXPECT_NE(settings->url().find("#privacy"), std::string::npos);
}

TEST(SettingsCommands, TheThemeAPageShows) {
  World w;
  EXPECT_EQ(w.call("theme_shown", {{"theme", "dark"}}, "captions"), yes());
}

}  // namespace
}  // namespace lumra::commands
