// Window creation on the fake web-view layer: what every window gets, what particular
// windows get, bringing windows forward, the two commands and the blank-page check.

#include "app/windows.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "app/pages.hpp"
#include "noted_features.hpp"
#include "support.hpp"

namespace lumra::app {
namespace {

using namespace std::chrono_literals;
using platform::webview::FakeWindowState;
using platform::webview::Theme;
using test::World;

// Notes the window hooks by name, with the label they were given.
class NotedWindows final : public test::QuietWindows {
 public:
  explicit NotedWindows(test::Recorder& r) : r_(r) {}
  void ask_before_close(Handle, const WindowPtr& win) override { note("ask_before_close", win); }
  void shell_watch(Handle, const WindowPtr& win) override { note("shell_watch", win); }
  void opened(Handle, const WindowPtr& win) override { note("opened", win); }
  void float_over_spaces(const WindowPtr& win) override { note("float_over_spaces", win); }
  void lay_out(Handle, const WindowPtr& win, const Settings&, bool layout) override {
    r_.add("lay_out " + win->label() + (layout ? " layout" : ""));
  }
  void set_effects(const WindowPtr& win, const std::vector<Effect>& fx) override {
    r_.add("set_effects " + win->label() + " " +
           (fx.empty() ? std::string("none") : std::to_string(fx[0].material)));
  }
  void glass_apply(const WindowPtr& win, const Settings&) override { note("glass", win); }

 private:
  void note(const char* what, const WindowPtr& win) {
    r_.add(std::string(what) + " " + win->label());
  }
  test::Recorder& r_;
};

void record_hooks(World& w) {
  w.state().features = test::noted_features([&w](const std::string& s) { w.rec.add(s); });
  w.use(std::make_shared<NotedWindows>(w.rec));
}

TEST(Windows, EveryPageGetsTheThreeScriptsFirstAndTheThemeOfTheSettings) {
  Settings s;
  s.theme = "light";
  World w(s);
  auto made = create_on(w.h, "room", true, std::nullopt);
  ASSERT_TRUE(made) << made.error().message();
  auto scripts = w.app.scripts("room");
  ASSERT_GE(scripts.size(), 3u);
  EXPECT_EQ(scripts[0], "window.LUMRA_NAME = \"Lumra\";");
  EXPECT_EQ(scripts[1], "window.LUMRA_NATIVE_EDGE = false;");
  EXPECT_EQ(scripts[2], pages::read("shared/browser-menu.js").value());
  // The room's table entry names dark; the user's choice wins.
  EXPECT_EQ(w.app.state_of("room")->theme, Theme::Light);
  EXPECT_EQ((*made)->url(), "lumra://app/room.html");

  auto again = create_on(w.h, "room", true, std::nullopt);
  EXPECT_FALSE(again) << "create_on never reuses a window";
  auto none = create_on(w.h, "rehearsal", true, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no window rehearsal");
}

TEST(Windows, OnlyWindowsInTheWindowManagersFrameLeaveOutTheirOwnTitleBar) {
  World w(Settings{});
  const std::string frame = "window.LUMRA_NATIVE_FRAME = true;";
  const std::set<std::string> framed = {"setup", "start", "saved", "ended", "settings", "speak"};
  for (const char* label : {"captions", "room", "setup", "settings", "speak", "selection", "typing",
                            "notes", "start", "saved", "ended", "snapboard"}) {
    ASSERT_TRUE(create_on(w.h, label, false, std::nullopt)) << label;
    auto scripts = w.app.scripts(label);
    EXPECT_EQ(std::find(scripts.begin(), scripts.end(), frame) != scripts.end(),
              framed.contains(label))
        << label;
  }
}

TEST(Windows, WhatEachLabelGets) {
  Settings s;
  s.hide_from_screen_capture = false;
  s.screen_terms = true;  // the content-protection rule still says yes
  World w(s);
  record_hooks(w);
  for (const char* label : {"captions", "room", "setup", "settings", "speak", "selection", "typing",
                            "notes", "start", "saved", "ended", "snapboard"}) {
    ASSERT_TRUE(create_on(w.h, label, std::string(label) == "captions", std::nullopt)) << label;
  }
  const std::vector<std::string> want = {"set_effects captions 13",
                                         "float_over_spaces captions",
                                         "set_effects captions 13",
                                         "glass captions",
                                         "lay_out captions layout",
                                         "shell_watch captions",
                                         "ask_before_close captions",
                                         "opened captions",
                                         "my_speech_watch room",
                                         "ask_before_close room",
                                         "opened room",
                                         "set_effects setup 21",
                                         "opened setup",
                                         "set_effects settings 7",
                                         "own_voice_watch settings",
                                         "opened settings",
                                         "my_speech_watch speak",
                                         "opened speak",
                                         "float_over_spaces selection",
                                         "selection_watch selection",
                                         "opened selection",
                                         "float_over_spaces typing",
                                         "opened typing",
                                         "float_over_spaces notes",
                                         "opened notes",
                                         "set_effects start 21",
                                         "opened start",
                                         "set_effects saved 21",
                                         "opened saved",
                                         "set_effects ended 21",
                                         "opened ended",
                                         "float_over_spaces snapboard",
                                         "opened snapboard"};
  EXPECT_EQ(w.rec.calls(), want);
  EXPECT_TRUE(w.app.state_of("room")->content_protected);
  EXPECT_TRUE(w.app.state_of("captions")->content_protected);
  // The solid class follows `window_effect` exactly.
  auto scripts = w.app.scripts("captions");
  EXPECT_EQ(scripts.back(), "document.documentElement.classList.toggle('solid', false)");
}

TEST(Windows, CaptionWindowsKeepOnTopAsTheUserChoseYetFloatOverWorkspaces) {
  struct Case {
    std::string profile;
    bool caption_on_top, viewing_on_top, on_top;
  };
  for (const Case& c : {Case{"meeting", false, true, false}, Case{"meeting", true, false, true},
                        Case{"viewing", false, true, true}, Case{"viewing", true, false, false}}) {
    Settings s;
    s.profile = c.profile;
    s.caption_on_top = c.caption_on_top;
    s.viewing_on_top = c.viewing_on_top;
    World w(s);
    for (const char* label : {"captions", "notes"}) {
      ASSERT_TRUE(create_on(w.h, label, false, std::nullopt));
      FakeWindowState st = *w.app.state_of(label);
      EXPECT_EQ(st.always_on_top, c.on_top) << label << " " << c.profile;
      EXPECT_TRUE(st.all_workspaces) << label;
    }
    // Labels outside the two keep the table's value.
    ASSERT_TRUE(create_on(w.h, "typing", false, std::nullopt));
    EXPECT_TRUE(w.app.state_of("typing")->always_on_top);
  }
}

TEST(Windows, OpenBringsAnExistingWindowBackWithoutMakingASecond) {
  World w;
  record_hooks(w);
  auto saved = open(w.h, "saved");
  ASSERT_TRUE(saved);
  (*saved)->minimize();
  (*saved)->hide();
  w.rec.clear();
  auto again = open(w.h, "saved");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *saved);
  EXPECT_FALSE((*saved)->is_minimized());
  EXPECT_TRUE((*saved)->is_visible());
  EXPECT_TRUE((*saved)->is_focused());
  EXPECT_EQ(w.rec.calls(), std::vector<std::string>{"opened saved"});
  EXPECT_EQ(w.app.windows().size(), 1u);
}

TEST(Windows, TheRehearsalWindowComesFromTheSettingsEntryAndStopsItsSession) {
  World w;
  record_hooks(w);
  ASSERT_TRUE(open_rehearsal(w.h));
  WindowPtr made = w.app.get_window("rehearsal");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->url(), "lumra://app/rehearsal.html");
  EXPECT_EQ(made->inner_size().width, 760u);
  EXPECT_EQ(made->inner_size().height, 800u);
  // Opened again, it is only brought forward.
  ASSERT_TRUE(open_rehearsal(w.h));
  EXPECT_EQ(w.app.windows().size(), 1u);
  auto times = [&w](const char* what) {
    auto calls = w.rec.calls();
    return std::count(calls.begin(), calls.end(), what);
  };
  EXPECT_EQ(times("opened rehearsal"), 2);
  EXPECT_EQ(times("rehearsal_stop"), 0);
  made->destroy();
  EXPECT_EQ(times("rehearsal_stop"), 1);

  // Without a settings entry to copy there is no window.
  World bare;
  bare.config.windows.clear();
  auto none = open_rehearsal(bare.h);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "unavailable");
}

TEST(Windows, OpenWindowTakesOnlyItsSevenLabelsAndPagesByName) {
  World w;
  for (const char* label : {"notes", "typing", "rehearsal", ""}) {
    auto r = open_window(w.h, label, std::nullopt);
    ASSERT_FALSE(r) << label;
    EXPECT_EQ(r.error().message(), std::string("no window ") + label);
  }
  EXPECT_TRUE(w.app.windows().empty());
  EXPECT_TRUE(open_window(w.h, "settings", std::nullopt));
  EXPECT_TRUE(w.app.get_window("settings"));

  // A page section: a new window opens on it, an open one is pointed at it.
  ASSERT_TRUE(open_window(w.h, "saved", "meeting-12"));
  EXPECT_EQ(w.app.get_window("saved")->url(), "lumra://app/saved.html#meeting-12");
  ASSERT_TRUE(open_window(w.h, "saved", "other_1"));
  EXPECT_EQ(w.app.scripts("saved").back(),
            "if (window.lumraResetting && window.askForPage) askForPage(\"other_1\"); else "
            "location.hash = \"#other_1\";");
  for (const char* bad : {"", "a b", "x\"y", "../up", "ü"}) {
    auto r = open_window(w.h, "start", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), std::string("no page ") + bad);
  }
  EXPECT_FALSE(open_window(w.h, "start", std::string(65, 'a')));
  EXPECT_TRUE(open_window(w.h, "start", std::string(64, 'a')));
}

TEST(Windows, OpenSetupModelsAsksTheOpenPageOrLeavesTheFlagForTheNextOne) {
  World w;
  ASSERT_TRUE(open_setup_models(w.h));
  EXPECT_TRUE(w.app.get_window("setup"));
  EXPECT_TRUE(setup_wants_models(w.h));
  EXPECT_FALSE(setup_wants_models(w.h));
  ASSERT_TRUE(open_setup_models(w.h));  // now open: the page is told instead
  EXPECT_FALSE(setup_wants_models(w.h));
  auto events = w.app.events("setup");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().event, "setup-models");
  EXPECT_TRUE(events.back().payload.is_null());
}

TEST(Windows, SectionsAndReloadScripts) {
  struct Case {
    const char* page;
    const char* want;
  };
  for (auto [page, want] :
       {Case{"index.html", "index.html#notes"}, Case{"index.html#old#more", "index.html#notes"},
        Case{"https://a.b/c?d=1#x", "https://a.b/c?d=1#notes"},
        Case{"lumra://app/index.html#x", "lumra://app/index.html#x"},
        Case{"data:text/html,hi", "data:text/html,hi"}}) {
    EXPECT_EQ(with_section(page, "notes"), want) << page;
  }
  const std::string reload = "if (!document.documentElement.dataset.booted) location.reload();";
  EXPECT_EQ(reload_script(""), reload);
  EXPECT_EQ(reload_script("about:blank"), reload);
  EXPECT_EQ(reload_script("not an address"), reload);
  EXPECT_EQ(reload_script("lumra://app/setup.html#a\"b"),
            "if (!document.documentElement.dataset.booted) "
            "location.replace(\"lumra://app/setup.html#a\\\"b\");");
}

// Waits (really) until the window got `n` scripts more than `before`.
bool scripts_reach(World& w, const std::string& label, std::size_t n) {
  for (int i = 0; i < 20000 && w.app.scripts(label).size() < n; ++i)
    std::this_thread::sleep_for(1ms);
  return w.app.scripts(label).size() >= n;
}

TEST(Windows, AnUnstartedPageIsLoadedAgainAfterThreeAndElevenSeconds) {
  World w;
  // The floating windows' watch of a new window sleeps on the same clock: kept out.
  struct Unwatched final : test::QuietWindows {
    void opened(Handle, const WindowPtr&) override {}
  };
  w.use(std::make_shared<Unwatched>());
  auto win = create_on(w.h, "setup", true, std::nullopt);
  ASSERT_TRUE(win);
  const std::size_t base = w.app.scripts("setup").size();
  const std::string replace = reload_script("lumra://app/setup.html");
  ASSERT_TRUE(w.clock.wait_for_sleepers(1, 60s));
  w.clock.advance(2900ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(w.app.scripts("setup").size(), base);
  w.clock.advance(100ms);
  ASSERT_TRUE(scripts_reach(w, "setup", base + 1));
  EXPECT_EQ(w.app.scripts("setup").back(), replace);
  ASSERT_TRUE(w.clock.wait_for_sleepers(1, 60s));
  w.clock.advance(8s);
  ASSERT_TRUE(scripts_reach(w, "setup", base + 2));
  EXPECT_EQ(w.app.scripts("setup").back(), replace);

  // Windows without the check never get the script.
  ASSERT_TRUE(create_on(w.h, "room", true, std::nullopt));
  w.clock.advance(12s);
  for (const std::string& s : w.app.scripts("room")) EXPECT_EQ(s.find("booted"), std::string::npos);
}

TEST(Windows, PlaceCentresInTheWorkAreaAndNeverAboveItsCorner) {
  World w;
  auto win = create_on(w.h, "start", true, std::nullopt);  // 560 x 760 on 1920 x 1048 at y 32
  ASSERT_TRUE(win);
  place(w.h, *win);
  EXPECT_EQ((*win)->outer_position(), (platform::webview::Position{680, 176}));
  // Larger than the screen it is on (the second, at x 1920): its corner at the work area's.
  (*win)->set_size({4000, 3000});
  place(w.h, *win);
  EXPECT_EQ((*win)->outer_position(), (platform::webview::Position{1920, 0}));
}

TEST(Windows, ClosingSetupEarlyReleasesModelsOnlyWithoutARun) {
  World w;
  ASSERT_TRUE(create_on(w.h, "setup", true, std::nullopt));
  w.host->running = true;
  w.app.user_close("setup");
  EXPECT_EQ(w.rec.calls(), std::vector<std::string>{});
  w.host->running = false;
  ASSERT_TRUE(create_on(w.h, "setup", true, std::nullopt));
  w.app.user_close("setup");
  EXPECT_EQ(w.rec.calls(), std::vector<std::string>{"warm_release"});
}

// The end card lives as long as its window; closing it while idle leads to the start window.
TEST(Windows, ClosingTheEndCardWindowOpensTheStartOnlyWhenIdleAndItsDestructionClearsTheCard) {
  for (bool running : {true, false}) {
    World w;
    w.host->running = running;
    auto& meetings = *w.state().features.meetings;
    ASSERT_TRUE(meetings.ended_store(std::nullopt, base::Json::array({{{"id", 1}}}), std::nullopt,
                                     5, false, true, base::Json::object()));
    ASSERT_TRUE(open(w.h, "ended"));
    w.app.user_close("ended");
    w.app.drain();
    EXPECT_EQ(w.app.state_of("start").has_value(), !running) << running;
    EXPECT_FALSE(w.app.state_of("ended").has_value());
    EXPECT_EQ(meetings.ended_card(), base::Json(nullptr)) << running;
  }
}

}  // namespace
}  // namespace lumra::app
