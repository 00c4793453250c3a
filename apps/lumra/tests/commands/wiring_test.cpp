// A settings change from a page reaching the rest of the program, in the order of its
// steps.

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

// The subsystems, noting by name what a change reaches.
class NotedSession final : public EngineSession {
 public:
  NotedSession(Handle h, testing::Recorder& r, bool controls)
      : EngineSession(h), r_(r), controls_(controls) {}
  bool has_controls() override { return controls_; }
  bool is_running() override { return controls_; }
  bool exists() override { return controls_; }
  bool holds_meeting() override { return controls_; }
  void set_profile(bool) override { r_.add("set_profile"); }
  void set_my_names(std::vector<std::string>) override { r_.add("set_my_names"); }
  void restart_engine(const Settings&) override { r_.add("restart_engine"); }
  std::optional<std::string> room_to_switch(const Settings&, const Settings&) override {
    return refusal;
  }
  // The switch of profile does not fit when set.
  std::optional<std::string> refusal;

 private:
  testing::Recorder& r_;
  bool controls_;
};
class NotedNearby final : public NearbySharing {
 public:
  NotedNearby(Handle h, testing::Recorder& r) : NearbySharing(h), r_(r) {}
  void set_look(const settings::CaptionLook&) override { r_.add("nearby look"); }
  void stop_sharing() override { r_.add("nearby stop"); }

 private:
  testing::Recorder& r_;
};
class NotedShell final : public WindowShell {
 public:
  NotedShell(Handle h, testing::Recorder& r) : WindowShell(h), r_(r) {}
  void end_sample() override { r_.add("end sample"); }
  void take_choice() override { r_.add("take choice"); }
  void lay_out(const Settings&) override { r_.add("lay out"); }
  void switch_mode() override { r_.add("switch mode"); }
  void refresh() override { r_.add("refresh"); }
  void band_sync_shortcut(bool) override { r_.add("band shortcut"); }

 private:
  testing::Recorder& r_;
};
class NotedViewing final : public MediaViewing {
 public:
  NotedViewing(Handle h, testing::Recorder& r) : MediaViewing(h), r_(r) {}
  void subtitles_end() override { r_.add("subtitles end"); }

 private:
  testing::Recorder& r_;
};

// Notes, by name, what a change reaches; the session is the one put in place.
std::shared_ptr<NotedSession> record_reach(World& w, bool controls) {
  auto& r = w.rec;
  auto session = std::make_shared<NotedSession>(w.h, r, controls);
  w.parts = {session, std::make_shared<NotedShell>(w.h, r), std::make_shared<NotedNearby>(w.h, r),
             std::make_shared<NotedViewing>(w.h, r)};
  w.state->features.phones = std::make_shared<NotedPhones>(r);
  w.state->features.meetings = std::make_shared<NotedMeetings>(r);
  w.state->features.own_voice = std::make_shared<NotedOwnVoice>(r);
  w.state->features.session_context = std::make_shared<NotedContext>(r);
  w.use();
  return session;
}

std::vector<std::string> without_follow(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls)
    if (c != "follow meeting") out.push_back(c);
  return out;
}

// A running session whose next profile does not fit, listening to the microphone.
std::shared_ptr<NotedSession> refuse_modes(World& w) {
  auto session = record_reach(w, true);
  session->refusal = "mode-refused: 100 MB free on the GPU, 900 MB needed";
  Settings mic;
  mic.source = "mic";
  w.set(mic);
  return session;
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
  EXPECT_EQ(without_follow(w.rec.calls()),
            (std::vector<std::string>{"end sample", "phones theme system", "take choice",
                                      "phones stop", "nearby stop", "lay out", "set_profile",
                                      "set_auto_packs", "set_my_names", "band shortcut",
                                      "switch mode", "refresh", "nearby look", "auto listen"}));
  EXPECT_TRUE(test::eventually([&] { return w.rec.has("follow meeting"); }));
}

// The running session above goes on into the new profile with its meeting's notes and
// subtitles; without a meeting a switch still ends whatever they hold.
TEST(Wiring, AProfileChangeWithoutAMeetingEndsItsNotesAndSubtitles) {
  World w;
  record_reach(w, false);
  ASSERT_TRUE(w.call("save_settings", {{"patch", {{"profile", "talk"}}}}).ok);
  EXPECT_TRUE(w.rec.has("notes end"));
  EXPECT_TRUE(w.rec.has("subtitles end"));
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
  auto session = refuse_modes(w);
  EXPECT_EQ(w.call("set_mode", {{"mode", "watching"}}),
            no("mode-refused: 100 MB free on the GPU, 900 MB needed"));
  EXPECT_EQ(w.settings().profile, "meeting");
  EXPECT_TRUE(w.events("mode-switched").empty());
  // A switch that fits is saved and reaches the windows like a page's change.
  session->refusal.reset();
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
