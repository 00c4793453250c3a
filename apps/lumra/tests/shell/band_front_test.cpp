// The caption band's watcher and the floating windows in front, on the stepping clock.

#include "support.hpp"

namespace lumra::shell::test {
namespace {

using namespace std::chrono_literals;

struct BandWorld : World {
  BandWorld() {
    Settings s = app.settings();
    s.profile = "viewing";
    app.set(s);
    band_window = captions();
    shell.band_handle({{100, 10, 50, 20}});
  }
  std::vector<Json> told() {
    std::vector<Json> out;
    for (auto& e : events("captions", "band")) out.push_back(e.payload);
    return out;
  }
  bool ignores() { return ui.state_of("captions")->ignores_cursor; }
  WindowPtr band_window;
};

TEST(BandWatcher, ClicksPassExceptOverTheHandles) {
  BandWorld w;
  auto origin = w.band_window->inner_position();
  w.ui.set_cursor(Position{origin.x + 600, origin.y + 15});
  w.advance(80ms);
  EXPECT_TRUE(w.ignores());
  EXPECT_EQ(w.told(), (std::vector<Json>{{{"through", true}, {"unlocked", false}}}));

  w.ui.set_cursor(Position{origin.x + 95, origin.y + 15});
  w.advance(80ms);
  EXPECT_FALSE(w.ignores()) << "5 CSS pixels left of a handle catches the mouse";
  w.advance(160ms);
  EXPECT_EQ(w.told().size(), 2u) << "told only when it changes";

  w.ui.set_cursor(Position{origin.x + 93, origin.y + 15});
  w.advance(80ms);
  EXPECT_TRUE(w.ignores()) << "7 pixels left lets the click through";

  w.ui.set_cursor(std::nullopt);
  w.advance(80ms);
  EXPECT_FALSE(w.ignores()) << "an unknown pointer catches the mouse";
}

TEST(BandWatcher, UnlockingCatchesEveryClick) {
  BandWorld w;
  w.shell.band_handle({});
  w.ui.set_cursor(Position{5, 5});
  w.advance(80ms);
  ASSERT_TRUE(w.ignores()) << "no handles, locked: clicks pass";
  w.shell.band_toggle_unlock();
  EXPECT_EQ(w.told().back(), (Json{{"through", true}, {"unlocked", true}})) << "told at once";
  w.advance(80ms);
  EXPECT_FALSE(w.ignores());
  EXPECT_EQ(w.told().back(), (Json{{"through", false}, {"unlocked", true}}));

  // Leaving viewing clears the unlock; the watcher then keeps clicks caught.
  Settings s = w.app.settings();
  s.profile = "meeting";
  w.app.set(s);
  w.shell.band_sync_shortcut(false);
  EXPECT_TRUE(w.app.called("sync shortcuts"));
  EXPECT_FALSE(w.shell.band.unlocked);
  w.advance(160ms);
  EXPECT_FALSE(w.ignores());
  w.shell.band_toggle_unlock();
  EXPECT_FALSE(w.shell.band.unlocked) << "only while viewing";
}

TEST(BandWatcher, AHiddenOrMinimizedBandNeverLetsClicksThrough) {
  BandWorld w;
  w.ui.set_cursor(Position{1500, 5});
  w.advance(80ms);
  ASSERT_TRUE(w.ignores());
  w.band_window->minimize();
  w.advance(80ms);
  EXPECT_FALSE(w.ignores());
  w.band_window->unminimize();
  w.advance(80ms);
  ASSERT_TRUE(w.ignores());
  w.band_window->hide();
  w.advance(80ms);
  EXPECT_FALSE(w.ignores());
}

TEST(BandWatcher, NewScreensLayTheBandOutAgainWithinAboutEightHundredMs) {
  BandWorld w;
  auto lay_outs = [&] {
    int n = 0;
    for (auto& s : w.ui.scripts("captions")) n += s.find("'dock-bottom'") != std::string::npos;
    return n;
  };
  const int before = lay_outs();
  w.advance(800ms);
  EXPECT_EQ(lay_outs(), before) << "the first check never lays out";
  auto screens = two_screens();
  screens.push_back({"three", {{4800, 0}, {1280, 800}}, {{4800, 0}, {1280, 800}}, 1.0});
  w.ui.set_monitors(screens);
  w.advance(800ms);
  EXPECT_EQ(lay_outs(), before + 1);
  w.advance(1600ms);
  EXPECT_EQ(lay_outs(), before + 1);

  // The chosen screen unplugged: the band goes to the primary screen.
  Settings s = w.app.settings();
  s.viewing_monitor = "two";
  w.app.set(s);
  w.ui.set_monitors({two_screens()[0]});
  w.advance(800ms);
  EXPECT_EQ(w.band_window->outer_position(), (Position{0, 1080 - 176}));
}

TEST(BandWatcher, TheScreensList) {
  World w;
  Json screens = w.shell.band_screens();
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[0]["number"], 1);
  EXPECT_EQ(screens[1]["number"], 2);
  EXPECT_EQ(screens[0]["primary"], true);
  EXPECT_EQ(screens[1]["primary"], false);
  EXPECT_EQ(screens[1]["width"], 2880);
}

struct FrontWorld : World {
  FrontWorld() {
    Settings s = app.settings();
    s.caption_on_top = true;
    app.set(s);
    front_captions = captions();
    advance(1300ms);  // the captions window's own opening passes
  }
  bool floats(const std::string& label) { return ui.state_of(label)->always_on_top; }
  WindowPtr front_captions;
};

TEST(Front, TheFloatingWindowsGiveWayAndFloatAgain) {
  FrontWorld w;
  ASSERT_TRUE(w.floats("captions"));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(w.app.open("settings"));
  w.advance(150ms);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("front: the floating windows give way to settings"), std::string::npos) << log;
  EXPECT_FALSE(w.floats("captions"));
  EXPECT_GE(w.ui.state_of("settings")->raised, 1) << "the settings window is put in front";
  EXPECT_TRUE(w.shell.giving_way());

  ::testing::internal::CaptureStderr();
  w.front_captions->set_focus();
  w.advance(150ms);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(w.floats("captions"));
  EXPECT_FALSE(w.shell.giving_way());
  EXPECT_NE(log.find("front: the floating windows float again (front Floating, class )"),
            std::string::npos)
      << log;
  EXPECT_TRUE(w.app.called(
      R"(trace {"kind":"window","what":"float-again","why":"front Floating, class "})"));
}

TEST(Front, AnotherProgramInFrontFloatsThemAgainAfterThreeAnswers) {
  FrontWorld w;
  ASSERT_TRUE(w.app.open("settings"));
  w.advance(150ms);
  ASSERT_FALSE(w.floats("captions"));
  ::testing::internal::CaptureStderr();
  w.ui.focus_elsewhere();
  w.advance(300ms);
  EXPECT_FALSE(w.floats("captions")) << "not before the third answer";
  w.advance(150ms);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(w.floats("captions"));
  EXPECT_NE(log.find("(front Other, class )"), std::string::npos) << log;
}

TEST(Front, AnotherOrdinaryWindowTakingTheFocusKeepsThemGivingWay) {
  FrontWorld w;
  ASSERT_TRUE(w.app.open("saved"));
  w.advance(150ms);
  ASSERT_TRUE(w.app.open("settings"));
  w.advance(150ms);
  w.ui.get_window("settings")->destroy();
  w.ui.get_window("saved")->set_focus();
  w.advance(600ms);
  EXPECT_FALSE(w.floats("captions"));
  EXPECT_TRUE(w.shell.giving_way());
}

// Two windows that take the focus one after the other before either's give way ran (the
// meeting's end card and the start window): each is given way to once and neither takes
// the focus back, so the window in front stays there; a later look at the window already
// given way to changes nothing.
TEST(Front, WindowsGiveWayOncePerChangeOfTheFrontWindow) {
  FrontWorld w;
  auto lines = [](const std::string& log) {
    std::size_t n = 0;
    for (auto at = log.find("give way to"); at != std::string::npos;
         at = log.find("give way to", at + 1))
      ++n;
    return n;
  };
  ASSERT_TRUE(w.app.open("saved"));
  w.advance(1300ms);
  ASSERT_TRUE(w.app.open("start"));
  w.advance(1300ms);
  ASSERT_TRUE(w.ui.get_window("start")->is_focused());

  ::testing::internal::CaptureStderr();
  w.ui.get_window("saved")->set_focus();
  w.ui.get_window("start")->set_focus();
  w.advance(1300ms);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines(log), 2u) << log;
  EXPECT_TRUE(w.ui.get_window("start")->is_focused());
  EXPECT_FALSE(w.floats("captions"));
  EXPECT_TRUE(w.shell.giving_way());

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(w.app.open("start"));  // its opening looks for the focus and finds it
  w.advance(1300ms);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines(log), 0u) << log;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(w.app.open("saved"));
  w.advance(1300ms);
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("give way to saved"), std::string::npos) << log;
  EXPECT_TRUE(w.ui.get_window("saved")->is_focused());
}

TEST(Front, WindowsThatDoNotFloatAreLeftAlone) {
  World w;
  auto c = w.captions();  // caption_on_top is off by default
  w.advance(1300ms);
  EXPECT_TRUE(w.shell.floating_windows().empty());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(w.app.open("settings"));
  w.advance(150ms);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("give way"), std::string::npos);
  EXPECT_FALSE(w.shell.giving_way());

  // A configured floating window opening never makes the others give way.
  ASSERT_TRUE(w.app.open("typing"));
  w.advance(1300ms);
  EXPECT_FALSE(w.shell.giving_way());
}

TEST(Front, AWindowNeverFocusedWithinEightTriesCausesNothing) {
  FrontWorld w;
  ASSERT_TRUE(w.app.open("saved"));
  w.ui.focus_elsewhere();
  w.advance(1200ms);
  EXPECT_TRUE(w.floats("captions"));
  EXPECT_FALSE(w.shell.giving_way());
  EXPECT_EQ(w.shell.threads_running(), 1) << "the tries ended; the band watcher is left";
}

TEST(Front, AChangedOnTopChoice) {
  FrontWorld w;
  // Turned off: normal in every case.
  Settings s = w.app.settings();
  s.caption_on_top = false;
  w.app.set(s);
  w.shell.take_choice();
  w.drain();
  EXPECT_FALSE(w.floats("captions"));
  // Turned on from the captions window itself: raised at once.
  s.caption_on_top = true;
  w.app.set(s);
  w.front_captions->set_focus();
  w.shell.take_choice();
  w.drain();
  EXPECT_TRUE(w.floats("captions"));
  // Turned on from the settings window: they stay below it, giving way.
  s.caption_on_top = false;
  w.app.set(s);
  w.shell.take_choice();
  w.drain();
  ASSERT_TRUE(w.app.open("settings"));
  w.advance(150ms);
  s.caption_on_top = true;
  w.app.set(s);
  w.shell.take_choice();
  w.drain();
  EXPECT_FALSE(w.floats("captions"));
  EXPECT_TRUE(w.shell.giving_way());
  w.ui.focus_elsewhere();
  w.advance(450ms);
  EXPECT_TRUE(w.floats("captions")) << "until the settings window loses the front";
}

}  // namespace
}  // namespace lumra::shell::test
