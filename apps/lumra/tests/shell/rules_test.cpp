#include "shell/rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumra::shell {
namespace {

using settings::Geometry;
using settings::Settings;
using webview_rect = platform::webview::Rect;

Monitor monitor(std::string name, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                double scale, std::uint32_t top_bar = 0) {
  return Monitor{std::move(name),
                 {{x, y}, {w, h}},
                 {{x, y + static_cast<std::int32_t>(top_bar)}, {w, h - top_bar}},
                 scale};
}

Settings with(std::string_view mode, bool room_view, std::string_view profile) {
  Settings s;
  s.mode = mode;
  s.room_view = room_view;
  s.profile = profile;
  return s;
}

TEST(MainWindow, TheRoomOnlyForARoomMeetingWithTheRoomViewOrAOneOnOne) {
  struct Case {
    const char* mode;
    bool room_view;
    bool one_on_one;
    const char* profile;
    std::string_view label;
  } cases[] = {
      {"room", false, false, "meeting", kCaptions}, {"room", true, false, "meeting", kRoom},
      {"room", false, true, "meeting", kRoom},      {"room", true, false, "talk", kCaptions},
      {"room", true, true, "viewing", kCaptions},   {"online", true, true, "meeting", kCaptions},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(main_window(with(c.mode, c.room_view, c.profile), c.one_on_one), c.label)
        << c.mode << " " << c.room_view << " " << c.one_on_one << " " << c.profile;
    EXPECT_NE(other_main(c.label), c.label);
  }
}

TEST(OpenOnPage, NamesAndTheScript) {
  EXPECT_FALSE(page_name_ok(""));
  EXPECT_FALSE(page_name_ok(std::string(65, 'a')));
  EXPECT_TRUE(page_name_ok(std::string(64, 'a')));
  EXPECT_FALSE(page_name_ok("about/x"));
  EXPECT_FALSE(page_name_ok("ab\"c"));
  EXPECT_TRUE(page_name_ok("about_me-2"));
  EXPECT_EQ(page_script("about"),
            "if (window.lumraResetting && window.askForPage) askForPage(\"about\"); else "
            "location.hash = \"#about\";");
}

TEST(Placement, MiniComesBeforeTheBandAndTheStrips) {
  Settings s;
  s.caption_position = "top";
  s.caption_mini = true;
  EXPECT_EQ(placement(s, false), Placement::Mini);
  s.profile = "viewing";
  EXPECT_EQ(placement(s, false), Placement::Band) << "viewing is never mini";
  EXPECT_FALSE(dock_bottom(Placement::Band));
  EXPECT_EQ(bar(s), Edge::Bottom) << "the band lies along the bottom whatever the position";
  s.profile = "meeting";
  s.caption_mini = false;
  EXPECT_EQ(placement(s, false), Placement::Top);
  s.caption_position = "bottom";
  EXPECT_EQ(placement(s, false), Placement::Bottom);
  EXPECT_TRUE(dock_bottom(Placement::Bottom));
  s.caption_position = "left";
  EXPECT_EQ(placement(s, false), Placement::Floating);
  EXPECT_EQ(bar(s), std::nullopt);
  // Mini needs the captions window to be the main one.
  s.caption_mini = true;
  s.mode = "room";
  EXPECT_FALSE(mini(s, true));
}

TEST(Placement, StripHeightsAndFrames) {
  EXPECT_EQ(strip_height(50), 84u);
  EXPECT_EQ(strip_height(1000), 360u);
  EXPECT_EQ(strip_height(176), 176u);
  Rect wa{0, 50, 2880, 1800};
  Rect bottom = strip_frame(wa, 2, 176, Edge::Bottom);
  EXPECT_EQ(bottom, (Rect{0, 1448, 2880, 1800}));
  EXPECT_EQ(width(bottom), 2880u);
  EXPECT_EQ(height(bottom), 352u);
  EXPECT_EQ(strip_frame(wa, 2, 176, Edge::Top), (Rect{0, 50, 2880, 402}));
  EXPECT_EQ(strip_frame(Rect{0, 32, 1920, 1080}, 1, 50, Edge::Top), (Rect{0, 32, 1920, 116}));
  // Near the 32-bit ends the edges saturate instead of wrapping.
  Rect far{std::numeric_limits<std::int32_t>::max() - 10, std::numeric_limits<std::int32_t>::min(),
           std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min() + 10};
  Rect top = strip_frame(far, 2, 360, Edge::Top);
  EXPECT_EQ(top.bottom, std::numeric_limits<std::int32_t>::min() + 720);
  Rect low = strip_frame(far, 2, 360, Edge::Bottom);
  EXPECT_EQ(low.top, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(edges(webview_rect{{std::numeric_limits<std::int32_t>::max(), 0}, {100, 5}}).right,
            std::numeric_limits<std::int32_t>::max());
}

TEST(Placement, MiniPlaceAtScaleOneAndTwo) {
  Rect wa{0, 0, 1920, 1080};
  Geometry tall{100, 100, 600, 300};
  EXPECT_EQ(mini_place(wa, 1, tall), (Geometry{1920 - 460 - 24, 1080 - 92 - 24, 460, 92}));
  EXPECT_EQ(mini_place(wa, 2, tall), tall) << "480 physical pixels are allowed at scale 2";
  EXPECT_EQ(mini_place(Rect{0, 0, 2880, 1800}, 2, std::nullopt),
            (Geometry{2880 - 920 - 48, 1800 - 184 - 48, 920, 184}));
  Geometry outside{1800, 100, 300, 80};
  EXPECT_NE(mini_place(wa, 1, outside), outside);
  // A work area smaller than the default window.
  EXPECT_EQ(mini_place(Rect{10, 10, 300, 60}, 1, std::nullopt), (Geometry{10, 10, 290, 50}));
}

TEST(Placement, RememberedFloatingPlacesAreCheckedAndFitted) {
  std::vector<Monitor> ms{monitor("a", 0, 0, 1920, 1080, 1, 32)};
  Geometry left{-100, 200, 600, 400};
  ASSERT_TRUE(place_visible(left, ms));
  EXPECT_EQ(fit(left, ms), (Geometry{0, 200, 600, 400}));
  Geometry above{300, 32 - 50, 600, 400};
  EXPECT_FALSE(place_visible(above, ms));
  EXPECT_FALSE(place_visible(left, {}));
  Geometry huge{0, 40, 4000, 3000};
  EXPECT_EQ(fit(huge, ms), (Geometry{0, 32, 1920, 1048}));
  // Equal overlap with two screens: the later one wins.
  std::vector<Monitor> two{monitor("a", 0, 0, 1000, 1000, 1), monitor("b", 1000, 0, 1000, 1000, 1)};
  Geometry middle{900, 100, 200, 100};
  EXPECT_EQ(fit(middle, two).x, 1000);
  EXPECT_EQ(fit(middle, {}), middle);
}

TEST(Placement, OnTopRule) {
  Settings s;
  s.caption_on_top = false;
  s.viewing_on_top = true;
  EXPECT_FALSE(on_top(s, "captions"));
  EXPECT_FALSE(on_top(s, "notes"));
  EXPECT_TRUE(on_top(s, "typing"));
  s.profile = "viewing";
  EXPECT_TRUE(on_top(s, "captions"));
}

TEST(GeometryMemory, StripShapedPlacesAreNeverFloatingPlaces) {
  for (double scale : {1.0, 2.0}) {
    Monitor m = monitor("a", 0, 0, scaled(1920, scale), scaled(1080, scale), scale);
    Geometry strip{0, 0, scaled(1920 - 10, scale), scaled(300, scale)};
    Geometry window{0, 0, scaled(1920 - 10, scale), scaled(400, scale)};
    EXPECT_TRUE(strip_shaped(strip, m)) << scale;
    EXPECT_FALSE(strip_shaped(window, m)) << scale;
    Settings s;
    s.caption_window = strip;
    EXPECT_EQ(floating_place_of(s, std::nullopt, std::vector{m}), std::nullopt);
    s.caption_windows["a"] = window;
    EXPECT_EQ(floating_place_of(s, "a", std::vector{m}), window);
    EXPECT_EQ(floating_place_of(s, "b", std::vector{m}), std::nullopt) << "falls back to the strip";
  }
}

TEST(GeometryMemory, StripHeightsAndPlaces) {
  EXPECT_EQ(remembered_top_height(500, 1), std::nullopt);
  EXPECT_EQ(remembered_top_height(200, 1), 200u);
  EXPECT_EQ(remembered_top_height(400, 2), 200u);
  EXPECT_EQ(remembered_top_height(60, 1), 84u);
  EXPECT_EQ(remembered_top_height(384, 1), 360u);
  EXPECT_EQ(remembered_top_height(769, 2), std::nullopt) << "384.5 rounds to 385";
  Rect frame{0, 32, 1920, 1080};
  Size size{1920, 176};
  EXPECT_FALSE(strip_out_of_place(frame, Edge::Top, {20, 32}, size));
  EXPECT_TRUE(strip_out_of_place(frame, Edge::Top, {30, 32}, size));
  EXPECT_FALSE(strip_out_of_place(frame, Edge::Bottom, {0, 1080 - 176}, size));
  EXPECT_TRUE(strip_out_of_place(frame, Edge::Bottom, {0, 32}, size));
  EXPECT_TRUE(strip_out_of_place(frame, Edge::Top, {0, 32}, Size{1800, 176}));
}

TEST(Band, HandlesCatchTheMouseWithinSixCssPixels) {
  std::vector<BandRect> handles{{100, 10, 50, 20}};
  EXPECT_TRUE(over_handle({100 - 5, 15}, {0, 0}, 1, handles));
  EXPECT_FALSE(over_handle({100 - 7, 15}, {0, 0}, 1, handles));
  EXPECT_TRUE(over_handle({156, 36}, {0, 0}, 1, handles)) << "bounds included";
  // Scale 2: 206 physical pixels right of the window's left edge is 103 CSS pixels.
  EXPECT_TRUE(over_handle({1000 + 206, 500 + 40}, {1000, 500}, 2, handles));
  EXPECT_FALSE(over_handle({1000 + 176, 500 + 40}, {1000, 500}, 2, handles));
  EXPECT_FALSE(over_handle({100, 15}, {0, 0}, 1, {}));
  std::vector<BandRect> sent{{10, 10, NAN, 20}, {1, 2, 3, 4}, {INFINITY, 0, 1, 1}};
  EXPECT_EQ(finite_rects(sent), (std::vector<BandRect>{{1, 2, 3, 4}}));
}

TEST(Band, ScreensAndTheBandsScreen) {
  Monitor a = monitor("a", 0, 0, 1920, 1080, 1);
  Monitor b = monitor("b", 1920, 0, 2880, 1800, 2);
  std::vector<Monitor> both{a, b};
  EXPECT_EQ(band_monitor(both, b, a, "gone")->name, "a") << "an unplugged choice: the primary";
  EXPECT_EQ(band_monitor(both, b, a, "")->name, "b") << "none chosen: where the captions are";
  EXPECT_EQ(band_monitor(both, b, a, "a")->name, "a");
  EXPECT_EQ(band_monitor(both, std::nullopt, std::nullopt, "")->name, "a");
  EXPECT_EQ(band_monitor({}, b, a, "b")->name, "a") << "an empty list answers the primary";
  Monitor moved = b;
  moved.frame.position.x = 0;
  EXPECT_EQ(band_monitor(both, moved, std::nullopt, "")->name, "a")
      << "the current monitor is found by name and position";

  auto key = layout_key(both);
  ASSERT_EQ(key.size(), 2u);
  EXPECT_EQ(key[1].frame, (Rect{1920, 0, 4800, 1800}));
  EXPECT_NE(layout_key(std::vector{a}), key);
  Monitor rescaled = b;
  rescaled.scale_factor = 1.5;
  EXPECT_NE(layout_key(std::vector{a, rescaled}), key);

  base::Json screens = screens_json(both, a);
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(
      screens[0],
      (base::Json{
          {"name", "a"}, {"number", 1}, {"width", 1920}, {"height", 1080}, {"primary", true}}));
  EXPECT_EQ(screens[1]["number"], 2);
  EXPECT_EQ(screens[1]["primary"], false);
  EXPECT_EQ(screens_json(both, std::nullopt)[0]["primary"], false);
}

TEST(NotesWindow, DocksBesideTheStrip) {
  // A top strip 1200 wide with 700 pixels below it.
  Rect wa{0, 0, 1920, 876};
  Rect top{0, 0, 1200, 176};
  EXPECT_EQ(notes_dock(top, wa, 1, false), (Geometry{1200 - 340, 176, 340, 460}));
  // A bottom strip with 150 logical pixels above it reaches 50 past the work area.
  Rect low{0, 150, 1920, 326};
  EXPECT_EQ(notes_dock(low, Rect{0, 0, 1920, 326}, 1, true), (Geometry{1920 - 340, -50, 340, 200}));
  EXPECT_EQ(notes_dock(Rect{0, 400, 3840, 752}, Rect{0, 0, 3840, 752}, 2, true),
            (Geometry{3840 - 680, 0, 680, 400}))
      << "at scale 2, 200 logical pixels of room";
  EXPECT_EQ(notes_dock(Rect{0, 0, 200, 100}, wa, 1, false).width, 200u)
      << "never wider than the strip";
  Settings s;
  s.caption_position = "bottom";
  EXPECT_TRUE(notes_above(s));
  s.caption_position = "top";
  EXPECT_FALSE(notes_above(s));
  s.profile = "viewing";
  EXPECT_TRUE(notes_above(s));
  Settings p;
  p.hide_from_screen_capture = false;
  EXPECT_FALSE(notes_protected(p));
  p.slide_translation = true;
  EXPECT_TRUE(notes_protected(p));
}

TEST(MenuRoom, GrowthAndSide) {
  EXPECT_EQ(menu_growth(500, 2), 1000u);
  EXPECT_EQ(menu_growth(2000, 1), 960u);
  EXPECT_EQ(menu_growth(2000, 2), 1920u);
  EXPECT_EQ(menu_growth(NAN, 1), 0u);
  EXPECT_EQ(menu_growth(-5, 1), 0u);
  EXPECT_EQ(grow_side(Edge::Bottom, 0, 5000, 100), "above");
  EXPECT_EQ(grow_side(Edge::Top, 5000, 0, 100), "below");
  EXPECT_EQ(grow_side(std::nullopt, 600, 300, 400), "above");
  EXPECT_EQ(grow_side(std::nullopt, 600, 300, 250), "below");
  EXPECT_EQ(grow_side(std::nullopt, 0, std::nullopt, 250), "below") << "without a monitor";
}

TEST(Front, SettleAnswers) {
  using F = Front;
  struct Case {
    std::vector<F> answers;
    bool done;
    std::optional<F> go_on;
  } cases[] = {
      {{F::Ordinary}, true, std::nullopt},
      {{F::Floating}, true, F::Floating},
      {{F::Other}, false, std::nullopt},
      {{F::Other, F::Other}, false, std::nullopt},
      {{F::Other, F::Other, F::Other}, true, F::Other},
      {{F::Other, F::Ordinary}, true, std::nullopt},
      {{F::Other, F::Other, F::Floating}, true, F::Floating},
  };
  for (const Case& c : cases) {
    Settle s = settle(c.answers);
    EXPECT_EQ(s.done, c.done) << c.answers.size();
    EXPECT_EQ(s.go_on, c.go_on) << c.answers.size();
  }
  EXPECT_EQ(float_again_reason(F::Other, ""), "front Other, class ");
  EXPECT_EQ(float_again_reason(F::Floating, ""), "front Floating, class ");
}

TEST(Front, EventsAndChoices) {
  using K = platform::webview::WindowEvent::Kind;
  struct Case {
    K kind;
    bool focused, floating, giving_way;
    FrontStep step;
  } cases[] = {
      {K::Focused, true, false, false, FrontStep::GiveWay},
      {K::Focused, true, false, true, FrontStep::GiveWay},
      {K::Focused, false, false, true, FrontStep::Settle},
      {K::Focused, false, false, false, FrontStep::Nothing},
      {K::Destroyed, false, false, true, FrontStep::Settle},
      {K::Focused, true, true, true, FrontStep::Settle},
      {K::Focused, true, true, false, FrontStep::Nothing},
      {K::Moved, false, false, true, FrontStep::Nothing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(front_step(c.kind, c.focused, c.floating, c.giving_way), c.step)
        << int(c.kind) << c.focused << c.floating << c.giving_way;
  }
  EXPECT_EQ(take_choice(Front::Floating, true), Choice::Raise);
  EXPECT_EQ(take_choice(Front::Other, true), Choice::Raise);
  EXPECT_EQ(take_choice(Front::Ordinary, true), Choice::GiveWay);
  for (Front f : {Front::Ordinary, Front::Floating, Front::Other}) {
    EXPECT_EQ(take_choice(f, false), Choice::Normal);
  }
}

TEST(Modes, ModeOfAndPatches) {
  EXPECT_EQ(mode_of(with("online", false, "talk")), "talk");
  EXPECT_EQ(mode_of(with("room", false, "viewing")), "watching");
  EXPECT_EQ(mode_of(with("room", false, "meeting")), "in_person");
  EXPECT_EQ(mode_of(with("online", true, "meeting")), "online");
  EXPECT_EQ(mode_label_id(with("online", false, "meeting"), true), "in_person");
  EXPECT_EQ(find_mode("Online"), nullptr);
  ASSERT_NE(find_mode("online"), nullptr);

  Settings mic = with("room", false, "meeting");
  mic.source = "mic";
  auto [watching, n1] = mode_patch(*find_mode("watching"), mic, false);
  EXPECT_EQ(watching, (base::Json{{"profile", "viewing"}}));
  auto [online, n2] = mode_patch(*find_mode("online"), mic, false);
  EXPECT_EQ(online,
            (base::Json{
                {"profile", "meeting"}, {"mode", "online"}, {"source", "system"}, {"device", ""}}));
  Settings system = mic;
  system.source = "system";
  auto [online2, n3] = mode_patch(*find_mode("online"), system, false);
  EXPECT_EQ(online2, (base::Json{{"profile", "meeting"}, {"mode", "online"}}));
  auto [talk, notice] = mode_patch(*find_mode("talk"), system, true);
  EXPECT_EQ(talk, (base::Json{{"profile", "talk"}}));
  EXPECT_TRUE(notice);
  auto [in_person, n4] = mode_patch(*find_mode("in_person"), system, false);
  EXPECT_EQ(
      in_person,
      (base::Json{{"profile", "meeting"}, {"mode", "room"}, {"source", "mic"}, {"device", ""}}));
  EXPECT_FALSE(n1 || n2 || n3 || n4);
}

TEST(Look, GlassCorners) {
  Settings s;
  s.caption_position = "top";
  EXPECT_EQ(glass(s, false).radius, 20);
  EXPECT_EQ(glass(s, false).corners, 3u);
  s.caption_position = "bottom";
  EXPECT_EQ(glass(s, false).corners, 12u);
  s.caption_position = "floating";
  EXPECT_EQ(glass(s, false).radius, 24);
  EXPECT_EQ(glass(s, false).corners, 15u);
  s.caption_mini = true;
  EXPECT_EQ(glass(s, false).radius, 0);
  EXPECT_FALSE(glass(s, false).clips);
  s.caption_mini = false;
  s.profile = "viewing";
  s.caption_position = "top";
  EXPECT_EQ(glass(s, false).corners, 0u);
}

TEST(Level, QuantisedInSteps) {
  EXPECT_DOUBLE_EQ(quantise_level(0.41), 0.4);
  EXPECT_DOUBLE_EQ(quantise_level(0.44), 0.45);
  EXPECT_DOUBLE_EQ(quantise_level(1.7), 1.0);
  EXPECT_DOUBLE_EQ(quantise_level(-0.2), 0.0);
  EXPECT_EQ(base::Json(quantise_level(0.351)).dump(), "0.35");
  EXPECT_FALSE(level_changed(0.4, 0.4));
  EXPECT_TRUE(level_changed(0.45, 0.4));
  EXPECT_TRUE(level_changed(0.0, 0.05));
  EXPECT_FALSE(level_changed(quantise_level(NAN), 0.0));
  EXPECT_FALSE(level_changed(0.0, 0.0)) << "silence is sent once";
}

// Drawn without compositing: four steps, each left only a twentieth past the middle.
TEST(Level, DrawnFlatInFourStepsThatHoldNearTheirMiddles) {
  struct Case {
    double level, shown, step;
  };
  for (const Case& c : std::vector<Case>{
           {0.0, 0.0, 0.0},   {0.2, 0.0, 0.0},    {0.25, 0.0, 0.35}, {0.65, 0.0, 0.7},
           {0.9, 0.0, 1.0},   {0.55, 0.35, 0.35}, {0.6, 0.35, 0.7},  {0.15, 0.35, 0.35},
           {0.1, 0.35, 0.0},  {0.85, 0.7, 0.7},   {0.9, 0.7, 1.0},   {0.5, 0.7, 0.7},
           {0.45, 0.7, 0.35}, {0.0, 0.7, 0.0},    {0.85, 1.0, 1.0},  {0.8, 1.0, 0.7},
           {0.35, 1.0, 0.35}, {0.4, 0.5, 0.35},   {0.75, 0.4, 0.7},
       }) {
    SCOPED_TRACE(::testing::Message() << c.level << " from " << c.shown);
    EXPECT_DOUBLE_EQ(flat_level_step(c.level, c.shown), c.step);
  }
  EXPECT_TRUE(std::isnan(flat_level_step(quantise_level(NAN), 0.35)));
  EXPECT_EQ(base::Json(flat_level_step(0.4, 0.0)).dump(), "0.35");
  EXPECT_EQ(base::Json(flat_level_step(0.7, 0.0)).dump(), "0.7");
}

TEST(Snap, WhetherSnappingApplies) {
  Settings s;
  EXPECT_TRUE(snaps(s, false));
  Settings off = s;
  off.caption_snap = false;
  EXPECT_FALSE(snaps(off, false));
  Settings viewing = s;
  viewing.profile = "viewing";
  EXPECT_FALSE(snaps(viewing, false));
  Settings room = with("room", true, "meeting");
  EXPECT_FALSE(snaps(room, false));
  room.profile = "talk";
  EXPECT_TRUE(snaps(room, false));
  EXPECT_FALSE(snaps(with("room", false, "meeting"), true)) << "a one-on-one's room view";
  Settings mini_on = s;
  mini_on.caption_mini = true;
  EXPECT_FALSE(snaps(mini_on, false));
  Settings docked = s;
  docked.caption_position = "top";
  EXPECT_FALSE(snaps(docked, false));
}

TEST(Snap, EdgesBoardAndUndock) {
  for (double scale : {1.0, 2.0}) {
    Rect screen{0, 0, static_cast<std::int32_t>(1920 * scale),
                static_cast<std::int32_t>(1080 * scale)};
    double mid = 540 * scale;
    Size size{scaled(600, scale), scaled(400, scale)};
    Position up{100, sat32(std::llround(-30 * scale))};
    EXPECT_EQ(snap_edge(mid, screen, up, size, scale), Edge::Top) << scale;
    Position inside{100, sat32(std::llround(200 * scale))};
    EXPECT_EQ(snap_edge(mid, screen, inside, size, scale), std::nullopt) << scale;
    EXPECT_EQ(snap_edge(10 * scale, screen, inside, size, scale), Edge::Top) << scale;
    EXPECT_EQ(snap_edge(1070 * scale, screen, inside, size, scale), Edge::Bottom) << scale;
    // Both edges: the nearer to the pointer wins.
    Size tall{scaled(600, scale), scaled(1200, scale)};
    Position over{0, sat32(std::llround(-50 * scale))};
    EXPECT_EQ(snap_edge(200 * scale, screen, over, tall, scale), Edge::Top);
    EXPECT_EQ(snap_edge(900 * scale, screen, over, tall, scale), Edge::Bottom);
  }
  EXPECT_EQ(board_rect(Rect{0, 0, 2880, 1800}, 2, 500, Edge::Bottom), (Rect{0, 1080, 2880, 1800}));

  Rect area{0, 0, 1920, 1080};
  Geometry g = undock_place(800, 300, area, Size{620, 520}, 1.4, 10, 1);
  EXPECT_EQ(g, (Geometry{180, 290, 620, 520})) << "across 1.4 counts as 1";
  Geometry low = undock_place(800, 600, area, Size{620, 520}, 0.5, 10000, 1);
  EXPECT_EQ(low.y, 600 - 519) << "the pointer ends on the window's last row";
  Geometry corner = undock_place(5, 5, area, Size{620, 520}, 0.5, 100, 2);
  EXPECT_EQ(corner, (Geometry{0, 0, 620, 520})) << "kept inside the area";
  EXPECT_EQ(undock_place(800, 300, area, Size{4000, 4000}, 0, 0, 1).width, 1920u);

  // A pointer or offset far off any screen lands the window on the nearest edge, not
  // on the far one through a wrapped sum.
  const double big = std::numeric_limits<double>::max();
  struct Far {
    double px, py, down;
    std::int32_t x, y;
  } far[] = {
      {-big, 300, 10, 0, 290},    {big, 300, 10, 1300, 290},   {800, -big, 10, 180, 0},
      {800, big, 10, 180, 560},   {-9.3e18, -9.3e18, 0, 0, 0}, {800, 600, big, 180, 81},
      {800, 600, -big, 180, 560},
  };
  for (const Far& f : far) {
    Geometry p = undock_place(f.px, f.py, area, Size{620, 520}, 1, f.down, 1);
    EXPECT_EQ(p, (Geometry{f.x, f.y, 620, 520})) << f.px << " " << f.py << " " << f.down;
  }
}

TEST(Tray, EntriesLinesAndMinutes) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(tray_entries(false, false), (V{"toggle", "pause", "-", "mode", "-", "my-speech",
                                           "saved", "settings", "-", "help", "-", "quit"}));
  EXPECT_EQ(tray_entries(true, true),
            (V{"update", "-", "toggle", "pause", "auto", "-", "mode", "-", "my-speech", "saved",
               "settings", "-", "help", "-", "quit"}));
  EXPECT_EQ(tray_entries(true, true).size(), 15u);
  const char* keys[] = {nullptr,          "tray.auto.waiting",  "tray.auto.listening",
                        "tray.auto.held", "tray.auto.no_input", "tray.auto.mic_denied"};
  for (int i = 0; i < 6; ++i) {
    auto key = auto_line_key(i);
    EXPECT_EQ(key.has_value(), keys[i] != nullptr) << i;
    if (key) {
      EXPECT_EQ(*key, keys[i]);
    }
  }
  EXPECT_EQ(auto_line_key(6), std::nullopt);
  EXPECT_EQ(shown_minutes(0), 1u);
  EXPECT_EQ(shown_minutes(90), 60u);
  EXPECT_EQ(shown_minutes(7), 7u);
}

}  // namespace
}  // namespace lumra::shell
