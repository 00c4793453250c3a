// Placing the captions window, remembering its places, the notes window beside a strip and
// room for a menu, through the fake web-view layer's two screens.

#include "support.hpp"

namespace lumra::shell::test {
namespace {

using namespace std::chrono_literals;

Settings positioned(World& w, std::string position, bool mini = false) {
  Settings s = w.app.settings();
  s.caption_position = std::move(position);
  s.caption_mini = mini;
  w.app.set(s);
  return s;
}

Geometry place(const WindowPtr& w) {
  auto p = w->outer_position();
  auto s = w->inner_size();
  return Geometry{p.x, p.y, s.width, s.height};
}

TEST(Placement, FloatingAtItsConfiguredSizeCentred) {
  World w;
  auto c = w.captions();
  EXPECT_EQ(place(c), (Geometry{650, 32 + 264, 620, 520}));
  EXPECT_TRUE(w.has_script("captions", "classList.toggle('dock-bottom', false)"));
  EXPECT_EQ(w.ui.scripts("captions").back(), "document.documentElement.classList.remove('top')");
  c->set_size({100, 100});
  EXPECT_EQ(c->inner_size(), (Size{560, 360})) << "the configured minimum holds";
}

TEST(Placement, StripsAlongTheWorkAreaAtScaleOneAndTwo) {
  World w;
  auto c = w.captions();
  Settings s = positioned(w, "top");
  w.shell.lay_out(c, s);
  EXPECT_EQ(place(c), (Geometry{0, 32, 1920, 176}));
  EXPECT_EQ(w.ui.scripts("captions").back(), "document.documentElement.classList.add('top')");
  EXPECT_EQ(w.shell.docked_on(), "one");

  s = positioned(w, "bottom");
  w.shell.dock_on("two");
  w.shell.lay_out(c, s);
  EXPECT_EQ(place(c), (Geometry{1920, 50 + 1750 - 352, 2880, 352}));
  EXPECT_TRUE(w.has_script("captions", "classList.toggle('dock-bottom', true)"));
  EXPECT_EQ(w.shell.docked_on(), "two");
  c->set_size({100, 10});
  EXPECT_EQ(c->inner_size(), (Size{760, 168})) << "380 × 84 logical at scale 2";

  s.top_height = 1000;
  w.shell.dock_on("nowhere");
  w.shell.lay_out(c, s);
  EXPECT_EQ(place(c), (Geometry{1920, 50 + 1750 - 720, 2880, 720}))
      << "an unknown screen name: the window's own screen";
}

TEST(Placement, MiniAndTheBand) {
  World w;
  auto c = w.captions();
  Settings s = positioned(w, "top", true);
  w.shell.lay_out(c, s);
  EXPECT_EQ(place(c), (Geometry{1920 - 460 - 24, 1080 - 92 - 24, 460, 92}));
  EXPECT_TRUE(w.has_script("captions", "classList.toggle('dock-bottom', false)"));
  EXPECT_EQ(w.ui.scripts("captions").back(), "document.documentElement.classList.remove('top')");
  c->set_size({900, 500});
  EXPECT_EQ(c->inner_size(), (Size{900, 240})) << "no higher than 240";
  c->set_size({460, 92});

  s.mini_windows["one"] = Geometry{100, 100, 500, 200};
  w.shell.lay_out(c, s);
  EXPECT_EQ(place(c), (Geometry{100, 100, 500, 200}));

  s.caption_mini = false;
  s.profile = "viewing";
  s.viewing_monitor = "two";
  w.shell.lay_out(c, s);
  EXPECT_EQ(place(c), (Geometry{1920, 50 + 1750 - 352, 2880, 352}));
  EXPECT_TRUE(w.has_script("captions", "classList.toggle('dock-bottom', false)"));
  EXPECT_EQ(w.ui.scripts("captions").back(), "document.documentElement.classList.add('top')");
  EXPECT_EQ(w.shell.docked_on(), std::nullopt) << "the band is no docked strip";
}

TEST(Placement, UndockedStripsComeBackToTheirScreensFloatingPlace) {
  World w;
  auto c = w.captions();
  Settings s = positioned(w, "bottom");
  s.caption_window = Geometry{100, 100, 700, 500};
  s.caption_windows["two"] = Geometry{2100, 300, 1400, 1000};
  w.app.set(s);
  w.shell.dock_on("two");
  w.shell.lay_out(c, s);
  s.caption_position = "floating";
  w.shell.lay_out(c, s);
  EXPECT_EQ(place(c), (Geometry{2100, 300, 1400, 1000}));
  EXPECT_EQ(w.shell.docked_on(), std::nullopt) << "taken";

  w.shell.lay_out(c, s);
  EXPECT_EQ(place(c), (Geometry{2100, 300, 1400, 1000})) << "now on two, two's place";
  c->set_position({10, 40});
  w.shell.lay_out(c, s);
  EXPECT_EQ(place(c), (Geometry{100, 100, 700, 500})) << "one has no entry: the last place";

  c->set_position({333, 444});
  w.shell.keep_place = true;
  w.shell.lay_out(c, s);
  EXPECT_EQ(c->outer_position(), (Position{333, 444}));
  EXPECT_FALSE(w.shell.keep_place);

  s.caption_window = Geometry{300, -100, 700, 500};
  s.caption_windows.clear();
  w.shell.lay_out(c, s);
  EXPECT_EQ(place(c), (Geometry{650, 296, 620, 520})) << "a place above every screen";
}

TEST(GeometryMemory, FloatingPlacesPerScreen) {
  World w;
  w.app.lay_out_after_own = false;
  auto c = w.captions();
  Settings s = w.app.settings();
  s.caption_windows["one"] = Geometry{5, 40, 620, 520};
  w.app.set(s);
  c->set_position({2400, 400});
  w.shell.remember();
  Settings after = w.app.settings();
  EXPECT_EQ(after.caption_window, (Geometry{2400, 400, 620, 520}));
  EXPECT_EQ(after.caption_windows.at("two"), (Geometry{2400, 400, 620, 520}));
  EXPECT_EQ(after.caption_windows.at("one"), (Geometry{5, 40, 620, 520}));

  // Strip-shaped: as wide as the work area less 10 and 300 high.
  c->set_position({0, 40});
  c->set_size({1910, 300});
  w.app.clear();
  w.shell.remember();
  EXPECT_EQ(w.app.calls(), std::vector<std::string>{}) << "not remembered";
  c->set_size({1910, 400});
  w.shell.remember();
  EXPECT_EQ(w.app.settings().caption_window, (Geometry{0, 40, 1910, 400}));
}

TEST(GeometryMemory, StripsRememberTheirHeight) {
  World w;
  auto c = w.captions();
  Settings s = positioned(w, "top");
  w.shell.lay_out(c, s);
  c->set_size({1920, 200});
  w.shell.remember();
  EXPECT_EQ(w.app.settings().top_height, 200u);
  EXPECT_EQ(place(c), (Geometry{0, 32, 1920, 200})) << "in place: not laid out";

  c->set_size({1920, 500});
  w.shell.remember();
  EXPECT_EQ(w.app.settings().top_height, 200u);
  EXPECT_EQ(place(c), (Geometry{0, 32, 1920, 200})) << "put back with the old height";

  c->set_position({20, 32});
  w.shell.remember();
  EXPECT_EQ(c->outer_position(), (Position{20, 32})) << "20 pixels is within the tolerance";
  c->set_position({30, 32});
  w.shell.remember();
  EXPECT_EQ(c->outer_position(), (Position{0, 32}));
}

TEST(GeometryMemory, NothingIsRememberedWhileTheMenuIsOpenOrASampleShows) {
  World w;
  auto c = w.captions();
  ASSERT_EQ(w.shell.menu_room(true, false, 200), "below");
  w.app.clear();
  w.shell.remember();
  ASSERT_EQ(w.shell.menu_room(false, false, 0), "");
  c->hide();
  ASSERT_EQ(*w.shell.caption_sample_show(), "shown");
  w.shell.remember();
  auto calls = w.app.calls();
  EXPECT_EQ(calls.end(),
            std::find_if(calls.begin(), calls.end(), [](auto& x) { return x.starts_with("own"); }));
  w.shell.sample_end();
  c->show();
  w.shell.remember();
  EXPECT_TRUE(w.app.settings().caption_window);
}

TEST(GeometryMemory, TheMiniWindowIsRememberedForItsScreen) {
  World w;
  auto c = w.captions();
  Settings s = positioned(w, "floating", true);
  w.shell.lay_out(c, s);
  c->set_position({50, 900});
  w.shell.remember();
  EXPECT_EQ(w.app.settings().mini_windows.at("one"), (Geometry{50, 900, 460, 92}));
  w.app.clear();
  w.shell.remember();
  EXPECT_TRUE(w.app.calls().empty()) << "the same place is not stored again";
  c->set_position({2000, 900});
  w.shell.lay_out(c, w.app.settings());
  EXPECT_EQ(place(c), (Geometry{1920 + 2880 - 920 - 48, 1800 - 184 - 48, 920, 184}))
      << "the other screen gets its default place";
}

TEST(GeometryMemory, PointerScreenInTheLayersPixels) {
  World w({{"p", {{0, 0}, {2000, 1000}}, {{0, 0}, {2000, 1000}}, 2.0},
           {"q", {{2000, 0}, {1920, 1080}}, {{2000, 0}, {1920, 1080}}, 1.0}});
  w.ui.set_cursor(Position{3000, 400});
  auto at = w.shell.pointer_screen();
  ASSERT_TRUE(at);
  EXPECT_EQ(at->monitor.name, "q");
  EXPECT_DOUBLE_EQ(at->x, 3000);
  EXPECT_DOUBLE_EQ(at->y, 400);
  w.ui.set_cursor(Position{1500, 200});
  EXPECT_EQ(w.shell.pointer_screen()->monitor.name, "p");
  w.ui.set_cursor(Position{9000, 200});
  EXPECT_FALSE(w.shell.pointer_screen()) << "on no screen";
  w.ui.set_cursor(std::nullopt);
  EXPECT_FALSE(w.shell.pointer_screen());
}

TEST(NotesWindow, OpensBesideAStripOnly) {
  World w;
  auto c = w.captions();
  Settings s = positioned(w, "top");
  s.hide_from_screen_capture = false;
  s.slide_translation = true;
  w.app.set(s);
  w.shell.lay_out(c, s);
  ASSERT_TRUE(w.shell.notes_set(true));
  auto notes = w.ui.get_window("notes");
  ASSERT_TRUE(notes);
  EXPECT_EQ(place(notes), (Geometry{1920 - 340, 32 + 176, 340, 460}));
  EXPECT_TRUE(notes->is_focused());
  EXPECT_TRUE(w.ui.state_of("notes")->content_protected);
  EXPECT_EQ(w.events("captions", "notes-window").back().payload, (Json{{"open", true}}));

  c->set_size({1920, 300});
  w.shell.lay_out(c, w.app.settings());
  EXPECT_EQ(place(notes).y, 32 + 176) << "it follows the strip";

  s.caption_position = "floating";
  w.shell.lay_out(c, s);
  EXPECT_FALSE(notes->is_visible());
  EXPECT_EQ(w.events("captions", "notes-window").back().payload, (Json{{"open", false}}));

  c->hide();
  ASSERT_TRUE(w.shell.notes_set(true));
  EXPECT_FALSE(notes->is_visible()) << "no notes beside a hidden captions window";
  w.app.fail_create.insert("notes");
  notes->destroy();
  c->show();
  EXPECT_EQ(w.shell.notes_set(true).error().message(), "cannot make notes");
}

TEST(MenuRoom, ABottomStripGrowsUpwardAndComesBack) {
  World w;
  auto c = w.captions();
  Settings s = positioned(w, "bottom");
  w.shell.dock_on("two");
  w.shell.lay_out(c, s);
  ASSERT_TRUE(w.shell.notes_set(true));
  Geometry before = place(c);
  EXPECT_EQ(w.shell.menu_room(true, false, 500), "above");
  EXPECT_EQ(place(c), (Geometry{before.x, before.y - 1000, before.width, before.height + 1000}));
  EXPECT_FALSE(w.ui.get_window("notes")->is_visible());
  EXPECT_TRUE(w.has_script("captions", "classList.add('menu-out', 'menu-above', 'solid')"));
  EXPECT_TRUE(w.app.called("clear effects captions"));
  EXPECT_TRUE(w.shell.menu_room_open());
  EXPECT_EQ(w.shell.menu_room(true, false, 100), "") << "one growth at a time";

  w.shell.dock_on("two");
  EXPECT_EQ(w.shell.menu_room(false, false, 0), "");
  EXPECT_EQ(place(c), before);
  EXPECT_TRUE(w.ui.get_window("notes")->is_visible());
  EXPECT_TRUE(w.app.called("look captions"));
  EXPECT_EQ(w.shell.menu_room(false, false, 0), "") << "nothing grew";
}

TEST(MenuRoom, WhichWindowsGrowAndWhere) {
  World w;
  auto c = w.captions();
  Settings s = positioned(w, "floating");
  // 600 above and 300 below.
  c->set_min_size(std::nullopt);
  c->set_position({100, 32 + 600});
  c->set_size({620, 1048 - 600 - 300});
  EXPECT_EQ(w.shell.menu_room(true, false, 400), "above");
  EXPECT_EQ(c->outer_position(), (Position{100, 32 + 200}));
  EXPECT_EQ(w.shell.menu_room(false, false, 0), "");
  EXPECT_EQ(place(c), (Geometry{100, 632, 620, 148})) << "put back";
  EXPECT_EQ(w.shell.menu_room(true, false, 250), "below");
  EXPECT_EQ(w.shell.menu_room(false, false, 0), "");
  EXPECT_EQ(w.shell.menu_room(true, false, 0), "") << "no growth asked";

  s = positioned(w, "floating", true);
  w.shell.lay_out(c, s);
  EXPECT_EQ(w.shell.menu_room(true, false, 200), "") << "mini captions keep the menu inside";
  EXPECT_NE(w.shell.menu_room(true, true, 200), "") << "but grow for a dialog";
  EXPECT_EQ(w.shell.menu_room(false, false, 0), "");

  s.caption_mini = false;
  s.profile = "viewing";
  w.app.set(s);
  EXPECT_EQ(w.shell.menu_room(true, true, 200), "") << "the band never grows";
}

TEST(MenuRoom, SpaceInThePagesUnits) {
  World w;
  auto c = w.captions();
  c->set_position({2000, 400});
  auto space = w.shell.menu_space();
  ASSERT_TRUE(space);
  EXPECT_EQ(
      *space,
      (Json{
          {"screenY", 200.0}, {"outerHeight", 260.0}, {"availTop", 25.0}, {"availHeight", 875.0}}));
  c->destroy();
  EXPECT_FALSE(w.shell.menu_space());
}

}  // namespace
}  // namespace lumra::shell::test
