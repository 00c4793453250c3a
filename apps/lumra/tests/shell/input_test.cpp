// What the pages hand the shell (handles, page names, mode names, heights, undock
// points): a bounded random run and one large input each, never a crash or a wrong
// window, and every refusal with its text.

#include <cmath>
#include <limits>
#include <random>

#include "support.hpp"

namespace lumra::shell::test {
namespace {

using namespace std::chrono_literals;

double any_number(std::mt19937& rng) {
  static const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::max(),
                               -std::numeric_limits<double>::max(),
                               0.0,
                               -0.0,
                               1e-300};
  if (rng() % 5 == 0) return odd[rng() % std::size(odd)];
  return std::uniform_real_distribution<double>(-5000, 5000)(rng);
}

std::string any_text(std::mt19937& rng, std::size_t most) {
  std::string s(rng() % (most + 1), '\0');
  for (char& c : s) c = static_cast<char>(rng() % 256);
  return s;
}

TEST(PageInput, ARandomRunNeverBreaksTheShell) {
  World w;
  Settings s = w.app.settings();
  s.profile = "viewing";
  w.app.set(s);
  auto band = w.captions();
  std::mt19937 rng(41);
  for (int round = 0; round < 300; ++round) {
    std::vector<BandRect> rects(rng() % 6);
    for (auto& r : rects) r = {any_number(rng), any_number(rng), any_number(rng), any_number(rng)};
    w.shell.band_handle(rects);
    {
      std::lock_guard lk(w.shell.band.mu);
      for (const BandRect& r : w.shell.band.handles) {
        ASSERT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
                    std::isfinite(r.height));
      }
    }
    w.ui.set_cursor(Position{static_cast<std::int32_t>(rng() % 4000) - 1000,
                             static_cast<std::int32_t>(rng() % 3000) - 1000});
    w.advance(80ms);

    std::string page = any_text(rng, 80);
    auto opened = w.shell.open_on_page("settings", page);
    if (!page_name_ok(page)) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message(), "no page " + page);
    }
    std::string mode = any_text(rng, 12);
    auto switched = w.shell.set_mode(mode, false, false);
    if (!find_mode(mode)) {
      ASSERT_FALSE(switched);
      EXPECT_EQ(switched.error().message(), "no mode " + mode);
    }
    w.app.set(s);
    (void)w.shell.menu_room(rng() % 2 == 0, rng() % 2 == 0, any_number(rng));
    (void)w.shell.caption_undock(any_number(rng), any_number(rng));
    // Wherever the strip was pressed, the undocked window lies inside the area.
    Rect area{0, 32, 1920, 1080};
    Geometry g = undock_place(any_number(rng), any_number(rng), area, Size{620, 520},
                              any_number(rng), any_number(rng), rng() % 2 ? 1.0 : 2.0);
    ASSERT_GE(g.x, area.left);
    ASSERT_GE(g.y, area.top);
    ASSERT_LE(std::int64_t{g.x} + g.width, area.right);
    ASSERT_LE(std::int64_t{g.y} + g.height, area.bottom);
  }
  (void)w.shell.menu_room(false, false, 0);
  EXPECT_TRUE(w.ui.get_window("captions"));
}

TEST(PageInput, LargeInputs) {
  World w;
  Settings s = w.app.settings();
  s.profile = "viewing";
  w.app.set(s);
  auto band = w.captions();
  // About 100 KB of handles, the last one under the pointer.
  std::vector<BandRect> many(4000, BandRect{-900, -900, 1, 1});
  many.back() = BandRect{100, 10, 50, 20};
  w.shell.band_handle(many);
  auto at = band->inner_position();
  w.ui.set_cursor(Position{at.x + 110, at.y + 15});
  w.advance(80ms);
  EXPECT_FALSE(w.ui.state_of("captions")->ignores_cursor) << "the last handle catches the mouse";
  w.ui.set_cursor(Position{at.x + 1000, at.y + 15});
  w.advance(80ms);
  EXPECT_TRUE(w.ui.state_of("captions")->ignores_cursor);

  std::string big(100 * 1024, 'a');
  auto r = w.shell.open_on_page("settings", big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no page " + big);
  EXPECT_FALSE(w.ui.get_window("settings"));
  EXPECT_EQ(w.shell.set_mode(big, true, true).error().message(), "no mode " + big);
  EXPECT_FALSE(w.shell.one_on_one);
}

}  // namespace
}  // namespace lumra::shell::test
