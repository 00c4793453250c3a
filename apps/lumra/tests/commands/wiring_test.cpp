// A settings change from a page reaching the rest of the program through the stand-in
// place, in the order of its steps.

#include <gtest/gtest.h>

#include "app/shell_app.hpp"
#include "features/own_voice.hpp"
#include "features/session_context.hpp"
#include "meeting/feature/meetings.hpp"
#include "phones/feature.hpp"
#include "support.hpp"

namespace lumra::commands {
namespace {

using test::no;
using test::World;
using test::yes;

// The features not built yet, noting what a change reaches.
class NotedPhones final : public phones::Feature {
 public:
  explicit NotedPhones(testing::Recorder& r) : r_(r) {}
  void set_theme(const std::string& theme) override { r_.add("phones theme " + theme); }
  void stop_and_announce() override { r_.add("phones stop"); }

 private:
  testing::Recorder& r_;
};
class NotedMeetings final : public meeting::Meetings {
 public:
  explicit NotedMeetings(testing::Recorder& r) : r_(r) {}
  void saving_end() override { r_.add("notes end"); }
  void auto_listen_apply() override { r_.add("auto listen"); }

 private:
  testing::Recorder& r_;
};
class NotedOwnVoice final : public features::OwnVoice {
 public:
  explicit NotedOwnVoice(testing::Recorder& r) : r_(r) {}
  void follow_setting_changed(bool) override { r_.add("follow meeting"); }

 private:
  testing::Recorder& r_;
};
class NotedContext final : public features::SessionContext {
 public:
  explicit NotedContext(testing::Recorder& r) : r_(r) {}
  void add_auto_packs(engine::core::EngineConfig&, bool, const std::vector<std::string>&,
                      bool) override {}
  void add_term_meanings(engine::core::EngineConfig&) override {}
  void set_auto_packs(const Settings&) override { r_.add("set_auto_packs"); }

 private:
  testing::Recorder& r_;
};

// Notes, by name, what a change reaches.
void record_reach(World& w, bool controls) {
  auto& r = w.rec;
  auto note = [&r](const char* what) { return [&r, what](auto&&...) { r.add(what); }; };
  w.n.session.has_controls = [controls](Handle) { return controls; };
  w.n.session.is_running = [controls](Handle) { return controls; };
  w.n.session.exists = w.n.session.is_running;
  w.n.session.set_profile = note("set_profile");
  w.n.session.set_my_names = note("set_my_names");
  w.n.session.restart_engine = note("restart_engine");
  w.n.nearby.set_look = note("nearby look");
  w.n.nearby.stop_sharing = note("nearby stop");
  w.n.shell.end_sample = note("end sample");
  w.n.shell.take_choice = note("take choice");
  w.n.shell.lay_out = note("lay out");
  w.n.shell.switch_mode = note("switch mode");
  w.n.shell.refresh = note("refresh");
  w.n.shell.band_sync_shortcut = note("band shortcut");
  w.n.viewing.subtitles_end = note("subtitles end");
  w.state->features.phones = std::make_shared<NotedPhones>(r);
  w.state->features.meetings = std::make_shared<NotedMeetings>(r);
  w.state->features.own_voice = std::make_shared<NotedOwnVoice>(r);
  w.state->features.session_context = std::make_shared<NotedContext>(r);
  w.use();
}

std::vector<std::string> without_follow(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c != "follow meeting") out.push_back(c);
  return out;
}

// A running session whose next profile does not fit, listening to the microphone.
void refuse_modes(World& w) {
  record_reach(w, true);
  w.n.session.room_to_switch = [](Handle, const Settings&, const Settings&) {
    return std::optional<std::string>("mode-refused: 100 MB free on the GPU, 900 MB needed");
  };
  w.use();
  Settings mic;
  mic.source = "mic";
  w.set(mic);
}

TEST(Wiring, AThemeChangeReachesEveryWindowAndBothSharings) {
  World w;
  record_reach(w, false);
  w.open("captions");
  ASSERT_TRUE(w.call("save_settings", {{"patch", {{"theme", "dark"}}}}).ok);
  w.app.drain();  // the settings reach the pages from the window thread
  std::vector<std::string> order;
  for (const auto& e : w.app.events("settings"))
    if (e.event == "system-theme" || e.event == "settings") order.push_back(e.event);
  EXPECT_EQ(order, (std::vector<std::string>{"system-theme", "settings"}));
  EXPECT_EQ(w.app.state_of("captions")->theme, platform::webview::Theme::Dark);
  EXPECT_EQ(w.rec.calls(), (std::vector<std::string>{"phones theme dark", "nearby look"}));
}

TEST(Wiring, AProfileChangeTakenLiveSteersTheRunningSession) {
  World w;
  record_reach(w, true);
  auto got = w.call("save_settings", {{"patch", {{"profile", "talk"}}}});
  ASSERT_TRUE(got.ok) << got.value.dump();
  EXPECT_EQ(got.value["restarting"], false);
  EXPECT_EQ(
      without_follow(w.rec.calls()),
      (std::vector<std::string>{"end sample", "phones theme system", "take choice", "phones stop",
                                "nearby stop", "notes end", "subtitles end", "lay out",
                                "set_profile", "set_auto_packs", "set_my_names", "band shortcut",
                                "switch mode", "refresh", "nearby look", "auto listen"}));
  EXPECT_TRUE(test::eventually([&] { return w.rec.has("follow meeting"); }));
}

TEST(Wiring, ARestartKeyRestartsARunningSession) {
  World w;
  record_reach(w, true);
  auto got = w.call("save_settings", {{"patch", {{"asr_model", "/models/other"}}}});
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value["restarting"], true);
  EXPECT_EQ(w.rec.calls().back(), "restart_engine");
}

TEST(Wiring, AModeThatDoesNotFitIsRefusedWithItsText) {
  World w;
  refuse_modes(w);
  EXPECT_EQ(w.call("save_settings", {{"patch", {{"profile", "viewing"}}}}),
            no("mode-refused: 100 MB free on the GPU, 900 MB needed"));
  EXPECT_EQ(w.settings().profile, "meeting");
  EXPECT_TRUE(w.rec.calls().empty());
}

TEST(Wiring, ChangedShortcutsAreRegisteredAgain) {
  World w;
  ASSERT_TRUE(w.call("save_settings",
                     {{"patch", {{"shortcuts", {{"listen", "CommandOrControl+Shift+F8"}}}}}})
                  .ok);
  EXPECT_TRUE(w.app.is_shortcut_registered("CommandOrControl+Shift+F8"));
}

TEST(Wiring, TheShellsModeSwitchTakesTheOneWriter) {
  World w;
  refuse_modes(w);
  EXPECT_EQ(w.call("set_mode", {{"mode", "watching"}}),
            no("mode-refused: 100 MB free on the GPU, 900 MB needed"));
  EXPECT_EQ(w.settings().profile, "meeting");
  EXPECT_TRUE(w.events("mode-switched").empty());
  // A switch that fits is saved and reaches the windows like a page's change.
  w.n.session.room_to_switch = [](Handle, const Settings&, const Settings&) {
    return std::optional<std::string>();
  };
  w.use();
  ASSERT_EQ(w.call("set_mode", {{"mode", "watching"}}), yes(Json{{"mode", "watching"}}));
  EXPECT_EQ(w.settings().profile, "viewing");
  EXPECT_TRUE(w.rec.has("band shortcut"));
  EXPECT_TRUE(w.rec.has("switch mode"));
  auto told = w.events("settings");
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back()["profile"], "viewing");
  EXPECT_NE(testing::read_file(w.home / "config" / "config.json").find("viewing"),
            std::string::npos);
}

TEST(Wiring, TheShellsOwnChangesWaitWhileTheFileIsUnreadable) {
  World w;
  w.open("settings");
  app::ShellApp* shell = app::shell_app(w.h);
  ASSERT_NE(shell, nullptr);
  **w.state->unreadable_settings.lock() = "config.json: not JSON";
  const std::string before = w.settings().caption_position;
  ASSERT_NE(before, "top");
  ASSERT_TRUE(shell->apply_own_settings(Json{{"caption_position", "top"}}));
  EXPECT_EQ(w.settings().caption_position, before);
  **w.state->unreadable_settings.lock() = std::nullopt;
  ASSERT_TRUE(shell->apply_own_settings(Json{{"caption_position", "top"}}));
  EXPECT_EQ(w.settings().caption_position, "top");
  auto told = w.events("settings");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["caption_position"], "top");
}

TEST(Wiring, OneShortcutTableForTheCommandsAndTheShell) {
  World w;
  app::ShellApp* shell = app::shell_app(w.h);
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(&w.layer->shortcuts(), &shell->held());
  ASSERT_TRUE(
      w.call("shortcut_set", {{"action", "listen"}, {"keys", "CommandOrControl+Shift+F7"}}).ok);
  EXPECT_EQ(shell->shortcut_action("CommandOrControl+Shift+F7"), os::shortcuts::Action::Listen);
}

}  // namespace
}  // namespace lumra::commands
