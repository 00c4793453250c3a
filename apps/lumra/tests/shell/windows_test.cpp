// Opening, switching and closing windows, driven through the fake web-view layer.

#include <algorithm>

#include "support.hpp"

namespace lumra::shell::test {
namespace {

using namespace std::chrono_literals;

std::size_t index_of(const std::vector<std::string>& calls, std::string_view what) {
  auto it = std::find(calls.begin(), calls.end(), what);
  EXPECT_NE(it, calls.end()) << what;
  return static_cast<std::size_t>(it - calls.begin());
}

TEST(Windows, OpenMainCreatesAClosedWindowAndResumesAnOpenOne) {
  World w;
  ASSERT_TRUE(w.shell.open_main());
  EXPECT_TRUE(w.ui.get_window("captions"));
  EXPECT_TRUE(w.events("captions", "resume").empty()) << "a new page decides by itself";

  w.ui.get_window("captions")->hide();
  w.app.open("start");
  ASSERT_TRUE(w.shell.open_main());
  auto c = w.ui.get_window("captions");
  EXPECT_TRUE(c->is_visible());
  EXPECT_TRUE(c->is_focused());
  EXPECT_EQ(w.events("captions", "resume").size(), 1u);
  EXPECT_EQ(w.events("start", "resume").size(), 1u) << "to every window";
  EXPECT_EQ(w.shell.mode_state("start")["resume"], false);
  EXPECT_EQ(w.shell.mode_state("captions")["resume"], true);
  EXPECT_EQ(w.shell.mode_state("captions")["resume"], false) << "read once";

  // In a room meeting with the room view the room window is the main one.
  Settings s = w.app.settings();
  s.mode = "room";
  s.room_view = true;
  w.app.set(s);
  ASSERT_TRUE(w.shell.open_main());
  EXPECT_TRUE(w.ui.get_window("room"));
}

TEST(Windows, OpenOnPage) {
  World w;
  for (std::string bad : {std::string(), std::string(65, 'x'), std::string("a/b")}) {
    auto r = w.shell.open_on_page("settings", bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no page " + bad);
  }
  EXPECT_FALSE(w.ui.get_window("settings")) << "nothing opened for a bad name";

  ASSERT_TRUE(w.shell.open_on_page("settings", "about"));
  auto win = w.ui.get_window("settings");
  ASSERT_TRUE(win);
  EXPECT_EQ(win->url(), "lumra://app/settings.html#about");
  EXPECT_FALSE(w.has_script("settings", "location.hash")) << "a new window shows its section";

  ASSERT_TRUE(w.shell.open_on_page("settings", "privacy"));
  EXPECT_EQ(w.ui.scripts("settings").back(), page_script("privacy"));
  w.app.fail_create.insert("saved");
  EXPECT_EQ(w.shell.open_on_page("saved", "x").error().message(), "cannot make saved");
}

TEST(Windows, SwitchModeDestroysTheOtherMainWindow) {
  World w;
  Settings s = w.app.settings();
  s.mode = "room";
  s.room_view = true;
  w.app.set(s);
  auto captions = w.captions();
  captions->hide();
  w.shell.switch_mode();
  w.drain();
  EXPECT_FALSE(w.ui.get_window("captions"));
  EXPECT_FALSE(w.ui.get_window("room")) << "a hidden other window opens nothing";

  w.captions();
  w.app.clear();
  w.shell.switch_mode();
  w.drain();
  EXPECT_FALSE(w.ui.get_window("captions"));
  EXPECT_TRUE(w.ui.get_window("room")) << "a visible one brings the main window up";
  EXPECT_TRUE(w.events("room", "close-asked").empty());
}

TEST(Windows, StopListeningRunsItsStepsInOrder) {
  World w;
  auto captions = w.captions();
  ASSERT_TRUE(w.shell.notes_set(true));
  ASSERT_TRUE(w.app.open("room"));
  w.app.running = true;
  w.app.paused_flag = true;
  ASSERT_TRUE(w.shell.tray());
  w.app.clear();

  w.shell.stop_listening();
  w.drain();
  auto calls = w.app.calls();
  std::vector<std::string> order = {R"(trace {"kind":"command","what":"end"})",
                                    "clear paused",
                                    "my speech unpause",
                                    "auto apply",
                                    "auto stopped",
                                    "stop sharing",
                                    "leave phone link",
                                    "end session"};
  for (std::size_t i = 1; i < order.size(); ++i) {
    EXPECT_LT(index_of(calls, order[i - 1]), index_of(calls, order[i])) << order[i];
  }
  EXPECT_TRUE(w.app.called("my speech leave room"));
  EXPECT_FALSE(captions->is_visible());
  EXPECT_FALSE(w.ui.get_window("notes")->is_visible());
  EXPECT_FALSE(w.ui.get_window("room")->is_visible());
  auto stopped = w.events("captions", "engine");
  ASSERT_FALSE(stopped.empty());
  EXPECT_EQ(stopped.back().payload, (Json{{"kind", "state"}, {"state", "stopped"}}));
  w.advance(1500ms);
  EXPECT_EQ(w.shell.threads_running(), 1) << "only the band watcher is left";
}

TEST(Windows, StopListeningWhileNothingRunsAndAtTheEndOfAOneOnOne) {
  World w;
  Settings s = w.app.settings();
  s.mode = "room";
  w.app.set(s);
  w.shell.one_on_one = true;
  ASSERT_TRUE(w.shell.open_main());
  ASSERT_TRUE(w.ui.get_window("room"));
  w.shell.stop_listening();
  w.drain();
  EXPECT_TRUE(w.app.called("stop sharing"));
  EXPECT_FALSE(w.shell.one_on_one);
  EXPECT_FALSE(w.ui.get_window("room")) << "the one-on-one's room window is destroyed";
  EXPECT_FALSE(w.ui.get_window("captions")) << "and the captions window is not opened";
  ASSERT_TRUE(w.shell.open_main());
  EXPECT_TRUE(w.ui.get_window("captions")) << "the next start brings the captions window";
}

TEST(Windows, AClosedMainWindowAsksFirstDuringASession) {
  World w;
  auto captions = w.captions();
  w.app.running = true;
  w.ui.user_close("captions");
  ASSERT_TRUE(w.ui.get_window("captions"));
  EXPECT_TRUE(captions->is_focused());
  auto asked = w.events("captions", "close-asked");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].payload, "captions");
  w.app.running = false;
  w.ui.user_close("captions");
  EXPECT_FALSE(w.ui.get_window("captions"));
}

TEST(Windows, HideCaptionsCommand) {
  World w;
  auto captions = w.captions();
  captions->hide();
  ASSERT_EQ(*w.shell.caption_sample_show(), "shown");
  w.app.running = true;
  w.shell.hide_captions_command();
  EXPECT_FALSE(w.app.called("end session")) << "a sample on screen ends, listening goes on";
  EXPECT_FALSE(captions->is_visible());
  w.shell.hide_captions_command();
  EXPECT_TRUE(w.app.called("end session"));
}

TEST(Windows, AMoveIsRememberedOnceAfterItSettles) {
  World w;
  auto captions = w.captions();
  w.app.clear();
  for (int i = 0; i < 5; ++i) {
    captions->set_position({100 + i * 10, 200});
    w.advance(100ms);
  }
  w.advance(400ms);
  auto owns = std::count_if(w.app.calls().begin(), w.app.calls().end(),
                            [](const std::string& c) { return c.starts_with("own "); });
  EXPECT_EQ(owns, 0) << "not before 500 ms have passed since the last move";
  w.advance(400ms);
  auto calls = w.app.calls();
  owns = std::count_if(calls.begin(), calls.end(),
                       [](const std::string& c) { return c.starts_with("own "); });
  EXPECT_EQ(owns, 1);
  EXPECT_EQ(w.app.settings().caption_window, (Geometry{140, 200, 620, 520}));
  EXPECT_EQ(w.app.settings().caption_windows.at("one"), (Geometry{140, 200, 620, 520}));
  EXPECT_EQ(w.shell.threads_running(), 1) << "the remembering thread ended";
}

TEST(Windows, NothingIsLeftRunningWhenTheCaptionsWindowCloses) {
  World w;
  auto captions = w.captions();
  captions->set_position({300, 300});
  w.advance(100ms);
  EXPECT_EQ(w.shell.threads_running(), 2) << "the band watcher and a remembering thread";
  captions->destroy();
  w.advance(1s);
  EXPECT_EQ(w.shell.threads_running(), 0);
  EXPECT_FALSE(w.shell.band.watching);
  w.captions();
  w.advance(100ms);
  EXPECT_EQ(w.shell.threads_running(), 1) << "a new window starts a new watcher";
}

}  // namespace
}  // namespace lumra::shell::test
