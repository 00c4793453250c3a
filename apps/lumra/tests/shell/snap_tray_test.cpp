// The snap board with a scripted pointer and button, the tray and the menu bar, and the
// shortcuts' dispatch, through the fake web-view layer.

#include "support.hpp"

namespace lumra::shell::test {
namespace {

using namespace std::chrono_literals;
using os::shortcuts::Action;

struct SnapWorld : World {
  explicit SnapWorld(std::vector<webview::Monitor> monitors = two_screens())
      : World(std::move(monitors)) {
    snap_captions = captions();
    snap_captions->set_position({600, 400});
    advance(1s);  // that move is remembered and done with
    app.clear();
  }
  // The user presses on the window and drags it with the pointer to `to`.
  void drag(Position to) {
    ui.set_left_button(true);
    ui.set_cursor(to);
    snap_captions->set_position({to.x - 300, to.y - 20});
  }
  void release() { ui.set_left_button(false); }
  WindowPtr snap_captions;
};

TEST(Snap, HoldingAtTheTopShowsTheBoardAndReleasingDocks) {
  SnapWorld w;
  w.drag({900, 10});
  EXPECT_TRUE(w.shell.snap_tracking());
  w.advance(240ms);
  auto board = w.ui.get_window("snapboard");
  ASSERT_TRUE(board) << "made at the start of the drag";
  EXPECT_FALSE(board->is_visible()) << "not before 300 ms at the same edge";
  EXPECT_TRUE(w.ui.state_of("snapboard")->ignores_cursor);
  w.advance(96ms);
  EXPECT_TRUE(board->is_visible());
  EXPECT_EQ(board->outer_position(), (Position{0, 32}));
  EXPECT_EQ(board->inner_size(), (Size{1920, 176}));
  Json shown{{"edge", "top"}, {"text", "Drop to dock at the top"}};
  EXPECT_EQ(w.shell.snap_board(), shown);
  EXPECT_EQ(w.ui.scripts("snapboard").back(),
            "window.snapShow && window.snapShow(" + shown.dump() + ")");

  w.release();
  w.advance(24ms);
  EXPECT_FALSE(board->is_visible());
  EXPECT_FALSE(w.shell.snap_tracking());
  EXPECT_FALSE(w.app.called(R"(own {"caption_position":"top"})")) << "80 ms after the release";
  w.advance(80ms);
  EXPECT_TRUE(w.app.called(R"(own {"caption_position":"top"})"));
  EXPECT_EQ(w.snap_captions->outer_position(), (Position{0, 32})) << "docked at the top";
  EXPECT_EQ(w.shell.snap_board(), shown) << "what it showed stays";
}

TEST(Snap, BackAtTheSameEdgeTheBoardShowsAgainAndDocks) {
  SnapWorld w;
  w.drag({900, 10});
  w.advance(336ms);
  auto board = w.ui.get_window("snapboard");
  ASSERT_TRUE(board && board->is_visible());
  w.drag({900, 500});
  w.advance(48ms);
  EXPECT_FALSE(board->is_visible()) << "away from the edge";
  EXPECT_TRUE(w.shell.snap_tracking());
  w.drag({900, 10});
  w.advance(240ms);
  EXPECT_FALSE(board->is_visible()) << "not before 300 ms at the edge again";
  w.advance(96ms);
  EXPECT_TRUE(board->is_visible()) << "back at the same edge";
  EXPECT_EQ(board->outer_position(), (Position{0, 32}));
  w.release();
  w.advance(200ms);
  EXPECT_EQ(w.app.settings().caption_position, "top");
  EXPECT_EQ(w.snap_captions->outer_position(), (Position{0, 32})) << "docked at the top";
}

TEST(Snap, ReleasingOverTheBottomBoardOfTheSecondScreen) {
  SnapWorld w(std::vector<webview::Monitor>{
      {"one", {{0, 0}, {1920, 1080}}, {{0, 32}, {1920, 1048}}, 1.0},
      {"two", {{1920, 0}, {1920, 1080}}, {{1920, 0}, {1920, 1080}}, 1.0}});
  w.drag({3000, 1070});
  w.advance(336ms);
  auto board = w.ui.get_window("snapboard");
  ASSERT_TRUE(board && board->is_visible());
  EXPECT_EQ(board->outer_position(), (Position{1920, 1080 - 176}));
  EXPECT_EQ(w.shell.snap_board()["edge"], "bottom");
  w.release();
  w.advance(200ms);
  EXPECT_EQ(w.app.settings().caption_position, "bottom");
  EXPECT_EQ(w.snap_captions->outer_position(), (Position{1920, 1080 - 176})) << "on that screen";
}

TEST(Snap, AShortHoldOrAResizeDocksNothing) {
  SnapWorld w;
  w.drag({900, 10});
  w.advance(200ms);
  w.release();
  w.advance(200ms);
  EXPECT_EQ(w.app.settings().caption_position, "floating");
  EXPECT_EQ(w.app.settings().caption_window, (Geometry{600, -10, 620, 520}))
      << "the floating place is remembered";

  w.app.clear();
  w.ui.set_left_button(true);
  w.ui.set_cursor(Position{900, 10});
  w.snap_captions->set_position({600, 100});
  w.rest();  // the follow has taken the window's size
  w.snap_captions->set_size({700, 600});
  w.advance(500ms);
  EXPECT_FALSE(w.ui.get_window("snapboard")->is_visible()) << "a resize is no drag";
  EXPECT_FALSE(w.shell.snap_tracking());
  w.release();
}

TEST(Snap, MovesThatNeverFollow) {
  struct Case {
    const char* why;
    void (*change)(Settings&);
  } cases[] = {
      {"snapping off", [](Settings& s) { s.caption_snap = false; }},
      {"viewing", [](Settings& s) { s.profile = "viewing"; }},
      {"mini", [](Settings& s) { s.caption_mini = true; }},
  };
  for (const Case& c : cases) {
    SnapWorld w;
    Settings s = w.app.settings();
    c.change(s);
    w.app.set(s);
    w.drag({900, 10});
    EXPECT_FALSE(w.shell.snap_tracking()) << c.why;
    w.release();
  }
  SnapWorld w;
  w.snap_captions->hide();
  ASSERT_EQ(*w.shell.caption_sample_show(), "shown");
  w.drag({900, 10});
  EXPECT_FALSE(w.shell.snap_tracking()) << "a sample showing";
  w.ui.set_left_button(false);
  w.snap_captions->set_position({100, 100});
  EXPECT_FALSE(w.shell.snap_tracking()) << "the button is up";
}

TEST(Snap, UndockingFloatsTheStripUnderThePointer) {
  World w;
  auto c = w.captions();
  Settings s = w.app.settings();
  s.caption_position = "top";
  w.app.set(s);
  w.shell.lay_out(c, s);
  w.ui.set_cursor(Position{800, 100});
  ASSERT_TRUE(w.shell.caption_undock(1.4, 10));
  EXPECT_EQ(c->outer_position(), (Position{800 - 620, 100 - 10}));
  EXPECT_EQ(c->inner_size(), (Size{620, 520}));
  EXPECT_EQ(w.app.settings().caption_position, "floating");
  EXPECT_FALSE(w.shell.keep_place) << "the layout that followed kept the place";

  s = w.app.settings();
  s.caption_position = "bottom";
  w.app.set(s);
  w.app.own_refusal = "the settings file is read-only";
  w.ui.set_cursor(Position{800, 900});
  auto r = w.shell.caption_undock(0.5, 5000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the settings file is read-only");
  EXPECT_EQ(c->outer_position().y, 900 - 519) << "the pointer on the window's last row";

  w.app.own_refusal.reset();
  s.caption_position = "floating";
  w.app.set(s);
  w.app.clear();
  ASSERT_TRUE(w.shell.caption_undock(0.5, 5));
  EXPECT_TRUE(w.app.calls().empty()) << "a floating window is no strip";
}

struct TrayWorld : World {
  // Set up: the models in place (any existing path does) and the notice taken.
  explicit TrayWorld(bool set_up = true) {
    if (set_up) {
      Settings s = app.settings();
      s.asr_model = s.llama_server = s.translation_model = LUMRA_WEB_DIR;
      s.notice_accepted = 4;
      s.adult_confirmed = true;
      app.set(s);
    }
    EXPECT_TRUE(shell.tray());
  }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    webview::TraySpec spec = *ui.tray_spec("lumra");
    for (auto& i : spec.menu) out.push_back(i.kind == MenuItem::Kind::Separator ? "-" : i.text);
    return out;
  }
  MenuItem item(const std::string& id) {
    webview::TraySpec spec = *ui.tray_spec("lumra");
    for (auto& i : spec.menu) {
      if (i.id == id) return i;
    }
    ADD_FAILURE() << "no item " << id;
    return {};
  }
  std::string tooltip() { return ui.tray_spec("lumra")->tooltip; }
};

TEST(TrayMenu, TheMenuAsTheStateHasIt) {
  TrayWorld w;
  using V = std::vector<std::string>;
  EXPECT_EQ(w.texts(),
            (V{"Lumra", "-", "Start listening", "Pause", "-", "Mode: Online meeting…", "-",
               "My speech…", "Saved meetings…", "Settings…", "-", "Help", "-", "Quit Lumra"}));
  EXPECT_FALSE(w.item("pause").enabled);
  EXPECT_EQ(w.tooltip(), "Lumra");

  w.app.running = true;
  w.shell.refresh();
  EXPECT_EQ(w.texts()[2], "Stop listening");
  EXPECT_TRUE(w.item("pause").enabled);
  w.app.paused_flag = true;
  w.shell.refresh();
  EXPECT_EQ(w.item("pause").text, "Resume listening");

  w.app.pending = "0.2.0";
  w.app.auto_status = 2;
  Settings s = w.app.settings();
  s.auto_stop_minutes = 90;
  w.app.set(s);
  w.shell.refresh();
  V with_update = w.texts();
  ASSERT_EQ(with_update.size(), 17u) << "the Lumra item, its separator and the 15 positions";
  EXPECT_EQ(with_update[2], "Update to 0.2.0…");
  EXPECT_EQ(with_update[3], "-");
  EXPECT_EQ(with_update[6], "Auto: stops after 60 min of silence");
  EXPECT_FALSE(w.item("auto").enabled);
  EXPECT_EQ(w.tooltip(), "Lumra: Auto: stops after 60 min of silence\nUpdate available: 0.2.0");
  s.auto_stop_minutes = 0;
  w.app.set(s);
  w.shell.refresh();
  EXPECT_EQ(w.item("auto").text, "Auto: stops after 1 min of silence");
}

// Before setup is done nothing can listen: one line says what is missing, my speech is
// not offered, and a click on either (a menu built before) opens nothing.
TEST(TrayMenu, BeforeSetupIsDoneListeningIsOneLineAndMySpeechIsNotOffered) {
  TrayWorld w(false);
  using V = std::vector<std::string>;
  EXPECT_EQ(w.texts(), (V{"Lumra", "-", "Finish setup to start listening", "Pause", "-",
                          "Mode: Online meeting…", "-", "Saved meetings…", "Settings…", "-", "Help",
                          "-", "Quit Lumra"}));
  EXPECT_FALSE(w.item("toggle").enabled);
  EXPECT_EQ(w.shell.app_menu()[0].items[2].text, "Finish setup to start listening");
  for (const char* id : {"toggle", "bar-toggle", "my-speech"}) {
    w.ui.choose_menu(id);
    w.drain();
  }
  EXPECT_FALSE(w.ui.get_window("captions"));
  EXPECT_FALSE(w.ui.get_window("speak"));

  // Models in place but the notice not yet taken is not done either.
  Settings s = w.app.settings();
  s.asr_model = s.llama_server = s.translation_model = LUMRA_WEB_DIR;
  w.app.set(s);
  w.shell.refresh();
  EXPECT_EQ(w.texts()[2], "Finish setup to start listening");
  s.notice_accepted = 4;
  s.adult_confirmed = true;
  w.app.set(s);
  w.shell.refresh();
  EXPECT_EQ(w.texts()[2], "Start listening");
  EXPECT_TRUE(w.item("toggle").enabled);
  EXPECT_EQ(w.item("my-speech").text, "My speech…");
}

TEST(TrayMenu, ThePauseItemResumesOnlyAPausedRun) {
  struct Case {
    bool running, starting, paused;
    const char* text;
  } cases[] = {
      {false, false, false, "Pause"},          {false, false, true, "Pause"},
      {true, false, false, "Pause"},           {false, true, false, "Pause"},
      {true, false, true, "Resume listening"}, {false, true, true, "Resume listening"},
  };
  TrayWorld w;
  for (const Case& c : cases) {
    w.app.running = c.running;
    w.app.starting = c.starting;
    w.app.paused_flag = c.paused;
    w.shell.refresh();
    MenuItem pause = w.item("pause");
    EXPECT_EQ(pause.text, c.text) << c.running << c.starting << c.paused;
    EXPECT_EQ(pause.enabled, c.running) << c.running << c.starting << c.paused;
  }
}

TEST(TrayMenu, TheStatusLines) {
  TrayWorld w;
  const char* lines[] = {
      "Auto: starts when someone speaks", "Auto: stops after 5 min of silence",
      "Auto: starts again after this sound ends", "Auto: no sound to hear",
      "Auto: the microphone is off for Lumra — allow it in your system's privacy "
      "settings"};
  for (int status = 1; status <= 5; ++status) {
    w.app.auto_status = status;
    w.shell.refresh();
    EXPECT_EQ(w.item("auto").text, lines[status - 1]);
  }
  w.app.auto_status = 0;
  w.shell.refresh();
  EXPECT_EQ(w.texts().size(), 14u) << "no line for automatic listening off";
}

TEST(TrayMenu, ItemsAndClicks) {
  TrayWorld w;
  w.ui.activate_tray("lumra");
  w.drain();
  EXPECT_TRUE(w.ui.get_window("start")) << "nothing runs: the start window";
  w.ui.choose_menu("open");
  w.drain();
  EXPECT_TRUE(w.app.called("open start")) << "the Lumra item is the icon's click";

  w.ui.choose_menu("toggle");
  w.drain();
  EXPECT_TRUE(w.ui.get_window("captions")) << "the main window comes up to listen";
  w.app.running = true;
  w.ui.choose_menu("bar-toggle");
  w.drain();
  EXPECT_TRUE(w.app.called("end session"));
  w.app.running = true;
  w.ui.choose_menu("pause");
  EXPECT_TRUE(w.app.called("pause"));
  w.app.paused_flag = true;
  w.ui.choose_menu("pause");
  EXPECT_TRUE(w.app.called("resume"));

  for (auto [id, label] : std::vector<std::pair<std::string, std::string>>{
           {"saved", "saved"}, {"my-speech", "speak"}, {"bar-settings", "settings"}}) {
    w.ui.choose_menu(id);
    w.drain();
    EXPECT_TRUE(w.ui.get_window(label)) << id;
  }
  w.ui.choose_menu("update");
  w.drain();
  EXPECT_EQ(w.ui.scripts("settings").back(), page_script("about"));
  w.ui.choose_menu("help");
  w.ui.choose_menu("bar-report");
  EXPECT_TRUE(w.app.called("help"));
  EXPECT_TRUE(w.app.called("report"));
  w.ui.choose_menu("bar-website");
  EXPECT_EQ(w.ui.opened(), std::vector<std::string>{"https://lumra.invalid/"});
  w.ui.choose_menu("no-such-item");
  w.ui.choose_menu("bar-quit");
  EXPECT_EQ(w.ui.exit_code(), 0) << "quits though the tray icon exists";
}

TEST(MenuBar, TheModelInTheUsersLanguageAndNoBarShown) {
  TrayWorld w;
  Settings s = w.app.settings();
  s.ui_language = "ko";
  w.app.set(s);
  std::vector<BarItem> bar = w.shell.app_menu();
  ASSERT_EQ(bar.size(), 4u);
  EXPECT_EQ(bar[0].text, "Lumra");
  ASSERT_EQ(bar[0].items.size(), 12u);
  EXPECT_EQ(bar[0].items[0].role, "about");
  EXPECT_EQ(bar[0].items[2].id, "bar-toggle");
  EXPECT_EQ(bar[0].items[4].accelerator, "Cmd+,");
  EXPECT_EQ(bar[0].items[11].accelerator, "Cmd+Q");
  EXPECT_EQ(bar[1].items.size(), 7u);
  EXPECT_EQ(bar[2].items.size(), 4u);
  EXPECT_EQ(bar[3].items[3].id, "bar-website");
  Packs ko = packs(w.app.page_files(), "ko");
  EXPECT_EQ(bar[1].text, t(ko, "menu.edit"));
  EXPECT_NE(bar[1].text, "Edit");
  EXPECT_EQ(bar[0].items[2].text, t(ko, "tray.start"));
  w.app.running = true;
  w.shell.refresh();
  EXPECT_EQ(w.ui.menu_bar()[0].items[2].text, t(ko, "tray.stop")) << "rebuilt by refresh";
  EXPECT_EQ(w.ui.menu_bar()[0].items[2].id, "bar-toggle");
}

struct ShortcutWorld : World {
  ShortcutWorld() {
    shell.shortcuts();
    for (Action a : os::shortcuts::kDeclared) (void)ui.register_shortcut(keys(a));
  }
  std::string keys(Action a) { return os::shortcuts::keys(app.settings(), a); }
  void press(Action a, bool down = true) { ui.press_shortcut(keys(a), down); }
};

TEST(Shortcuts, ShowHideAndListen) {
  ShortcutWorld w;
  EXPECT_TRUE(w.app.called("sync shortcuts"));
  auto c = w.captions();
  ASSERT_TRUE(w.shell.notes_set(true));
  w.press(Action::ShowHide);
  EXPECT_FALSE(c->is_visible());
  EXPECT_FALSE(w.ui.get_window("notes")->is_visible());
  w.press(Action::ShowHide);
  w.drain();
  EXPECT_TRUE(c->is_visible());

  w.press(Action::Listen, false);
  w.drain();
  EXPECT_FALSE(w.app.called("end session")) << "a release never dispatches";
  w.app.running = true;
  w.press(Action::Listen);
  EXPECT_TRUE(w.app.called("end session"));
  EXPECT_FALSE(c->is_visible());

  // In a room-view meeting it is the room window.
  Settings s = w.app.settings();
  s.mode = "room";
  s.room_view = true;
  w.app.set(s);
  ASSERT_TRUE(w.app.open("room"));
  w.press(Action::ShowHide);
  EXPECT_FALSE(w.ui.get_window("room")->is_visible());
}

TEST(Shortcuts, EventsAndHandedOnActions) {
  ShortcutWorld w;
  w.captions();
  w.press(Action::History);
  EXPECT_EQ(w.events("captions", "toggle-history").size(), 1u);
  w.press(Action::Ask);
  EXPECT_EQ(w.events("captions", "ask-meeting").size(), 1u);
  Settings s = w.app.settings();
  s.profile = "viewing";
  w.app.set(s);
  w.press(Action::Ask);
  EXPECT_EQ(w.events("captions", "ask-meeting").size(), 1u) << "nothing while watching";
  w.press(Action::MarkMoment);
  w.press(Action::Selection);
  EXPECT_TRUE(w.app.called("mark"));
  EXPECT_TRUE(w.app.called("selection"));
  w.press(Action::BandUnlock);
  EXPECT_TRUE(w.shell.band.unlocked);
  w.press(Action::ModeMenu);
  w.drain();
  EXPECT_EQ(w.events("captions", "mode-menu").size(), 1u);
  w.app.running = true;
  w.press(Action::Pause);
  EXPECT_TRUE(w.app.called("pause"));

  // Speak-to-type's own combination never reaches the dispatch.
  w.app.speak_to_type_keys = w.keys(Action::History);
  w.press(Action::History);
  EXPECT_EQ(w.events("captions", "toggle-history").size(), 1u);
  EXPECT_TRUE(w.app.called("speak to type " + w.keys(Action::History) + " down"));
}

}  // namespace
}  // namespace lumra::shell::test
