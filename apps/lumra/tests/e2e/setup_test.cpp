// The setup window as a new user meets it: a store of their own without a manifest, and
// every step drawn in English and in Korean, its window title in glyphs, not boxes.

#include <deque>
#include <tuple>

#include "e2e/program.hpp"

namespace lumra::e2e {
namespace {

const fs::path kScreens = fs::path(LUMRA_BINARY_DIR) / "screens/setup";

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  int whole = 0;               // the frame's height with the window in it
  int page_x = 0, page_y = 0;  // where the page starts on the screen
};

std::string ran(const std::vector<std::string>& argv) {
  testing::RunOptions o;
  o.timeout = 30s;
  auto r = testing::run(argv, o);
  return r.ok() ? r.out : "";
}

// The window's title bar on the screen: above its client area, as tall as the window
// manager's frame is there.
std::optional<Rect> title_bar(const std::string& id) {
  const std::string info = ran({"xwininfo", "-id", id});
  const std::string extents = ran({"xprop", "-id", id, "_NET_FRAME_EXTENTS"});
  int x = 0, y = 0, w = 0, h = 0, left = 0, right = 0, top = 0, bottom = 0;
  auto field = [&](const std::string& name, int& out) {
    auto at = info.find(name);
    if (at == std::string::npos) return false;
    out = std::atoi(info.c_str() + at + name.size());
    return true;
  };
  auto eq = extents.find("= ");
  if (!field("Absolute upper-left X:", x) || !field("Absolute upper-left Y:", y) ||
      !field("Width:", w) || !field("Height:", h) || eq == std::string::npos ||
      std::sscanf(extents.c_str() + eq + 2, "%d, %d, %d, %d", &left, &right, &top, &bottom) != 4 ||
      top <= 0)
    return std::nullopt;
  return Rect{x - left, y - top, w + left + right, top, top + h + bottom, x, y};
}

// The ink of a title's text: pixels much lighter than the bar around them, in pieces.
// A piece whose outline is a closed rectangle is the box drawn for a character that no
// font has.
struct Ink {
  int pieces = 0;
  int boxes = 0;
};

Ink title_ink(const testing::ScreenImage& img, const Rect& bar) {
  // The middle of the bar: the window's buttons and icon sit at its ends.
  const int x0 = bar.x + bar.w / 6, x1 = bar.x + bar.w - bar.w / 6;
  const int y0 = bar.y, y1 = bar.y + bar.h;
  const int w = x1 - x0, h = y1 - y0;
  if (w <= 0 || h <= 0) return {};
  std::vector<int> light(w * h), seen(w * h);
  long sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto p = img.at(x0 + x, y0 + y);
      light[y * w + x] = (p.r + p.g + p.b) / 3;
      sum += light[y * w + x];
    }
  const long mean = sum / (w * h);
  auto ink = [&](int x, int y) { return light[y * w + x] > mean + 45; };
  Ink out;
  for (int sy = 0; sy < h; ++sy)
    for (int sx = 0; sx < w; ++sx) {
      if (seen[sy * w + sx] || !ink(sx, sy)) continue;
      int minx = sx, maxx = sx, miny = sy, maxy = sy;
      std::vector<std::pair<int, int>> piece;
      std::deque<std::pair<int, int>> todo = {{sx, sy}};
      seen[sy * w + sx] = 1;
      while (!todo.empty()) {
        auto [x, y] = todo.front();
        todo.pop_front();
        piece.emplace_back(x, y);
        minx = std::min(minx, x), maxx = std::max(maxx, x);
        miny = std::min(miny, y), maxy = std::max(maxy, y);
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[ny * w + nx] || !ink(nx, ny))
              continue;
            seen[ny * w + nx] = 1;
            todo.emplace_back(nx, ny);
          }
      }
      if (piece.size() < 3) continue;
      ++out.pieces;
      const int pw = maxx - minx + 1, ph = maxy - miny + 1;
      if (pw < 5 || ph < 7) continue;
      int top = 0, bottom = 0, left = 0, right = 0;
      for (auto [x, y] : piece) {
        top += y == miny, bottom += y == maxy, left += x == minx, right += x == maxx;
      }
      // Both sides whole and a whole top or bottom, around empty space: the box's lines
      // may lose one edge to the bar's own shading.
      const double full = 0.8;
      const bool sides = left >= full * ph && right >= full * ph;
      const bool closed = top >= full * pw || bottom >= full * pw;
      const bool hollow = piece.size() <= 2 * std::size_t(pw + ph);
      if (sides && closed && hollow) ++out.boxes;
    }
  return out;
}

// A rectangle of the screen as its rows of pixels.
std::vector<std::uint8_t> area(const testing::ScreenImage& img, int x0, int y0, int w, int h) {
  std::vector<std::uint8_t> out;
  for (int y = std::max(0, y0); y < std::min(img.height, y0 + h); ++y)
    for (int x = std::max(0, x0); x < std::min(img.width, x0 + w); ++x) {
      auto p = img.at(x, y);
      out.insert(out.end(), {std::uint8_t(p.r), std::uint8_t(p.g), std::uint8_t(p.b)});
    }
  return out;
}

TEST_F(Program, EverySetupStepInEnglishAndKoreanWithItsTitleInGlyphs) {
  fs::create_directories(kScreens);
  const fs::path settings = fs::path(std::getenv("XDG_CONFIG_HOME")) / "lumra/config.json";
  const std::tuple<std::string, std::string, std::string> languages[] = {
      {"en", "Get started with Lumra", "Quit Lumra"}, {"ko", "Lumra 시작하기", "Lumra 끝내기"}};
  for (const auto& [language, title, quit_item] : languages) {
    SCOPED_TRACE(language);
    fs::create_directories(settings.parent_path());
    testing::write_file(settings, Json{{"ui_language", language}}.dump());
    start({"LUMRA_PREVIEW="});
    std::optional<testing::TopWindow> window;
    ASSERT_TRUE(eventually([&] {
      window = testing::find_window(title, lumra_.pid());
      return window.has_value() || !lumra_.running();
    })) << log();
    ASSERT_TRUE(lumra_.running()) << log();
    std::vector<std::uint8_t> last_heading;
    for (const char* step : {"welcome", "sound", "languages", "models", "done"}) {
      SCOPED_TRACE(step);
      const std::string shown = "SetupPage.ctx.show('" + std::string(step) +
                                "', false), !document.getElementById('step-" + step +
                                "').hidden && document.fonts.check('16px \"Pretendard Variable\"')";
      ASSERT_TRUE(eventually([&] { return look("setup", shown) == true; })) << log();
      auto bar = title_bar(window->id);
      ASSERT_TRUE(bar) << "no title bar";
      // Painted, which the window does in its own time: the step's heading drawn on the
      // screen, other than the last step's there, and the same a moment later.
      const Json heading =
          look("setup", "(r => [r.left, r.top, r.width, r.height].map(Math.ceil))(" +
                            std::string("document.getElementById('") + step +
                            "-title').getBoundingClientRect())");
      ASSERT_TRUE(heading.is_array()) << heading.dump();
      const int hx = bar->page_x + heading[0].get<int>(), hy = bar->page_y + heading[1].get<int>();
      const int hw = heading[2].get<int>(), hh = heading[3].get<int>();
      testing::ScreenImage screen;
      std::vector<std::uint8_t> seen;
      int same = 0;
      ASSERT_TRUE(eventually([&] {
        screen = display_.capture();
        auto now = area(screen, hx, hy, hw, hh);
        same = now == seen ? same + 1 : 0;
        seen = std::move(now);
        return same >= 2 && colours(screen, hx, hy, hx + hw, hy + hh) > 20 && seen != last_heading;
      })) << "the step was not painted";
      last_heading = seen;
      const fs::path png = kScreens / (language + "-" + step + ".png");
      const std::string frame = std::to_string(bar->w) + "x" + std::to_string(bar->whole) + "+" +
                                std::to_string(bar->x) + "+" + std::to_string(bar->y);
      const fs::path ppm = dir_ / "screen.ppm";
      testing::write_file(ppm, "P6\n" + std::to_string(screen.width) + " " +
                                   std::to_string(screen.height) + "\n255\n" +
                                   std::string(screen.rgb.begin(), screen.rgb.end()));
      EXPECT_TRUE(
          testing::run({"convert", ppm.string(), "-crop", frame, "+repage", png.string()}).ok());
      const Ink ink = title_ink(screen, *bar);
      EXPECT_GE(ink.pieces, 5) << "no title drawn: " << png;
      EXPECT_EQ(ink.boxes, 0) << "boxes for glyphs in the title: " << png;
    }
    quit(quit_item);
  }
}

TEST_F(Program, AStoreWithoutAManifestIsToldNotTakenForBadChecksums) {
  // Model files as a user has them, with no manifest written for them.
  const fs::path store = dir_ / "my models";
  fs::create_directories(store / "parakeet-tdt-0.6b-v3");
  testing::write_file(store / "parakeet-tdt-0.6b-v3/vocab.txt", "a 0\n");
  testing::write_file(store / "gemma-4-E4B_q4_0-it.gguf", "GGUF");
  start({"LUMRA_PREVIEW=", "LUMRA_MODEL_STORE=" + store.string()});
  const std::string state =
      "document.getElementById('install-error').hidden ? '' : "
      "document.getElementById('install-error').textContent";
  ASSERT_TRUE(eventually([&] {
    return look("setup", "SetupPage.ctx.show('models', false), 1") == 1 || !lumra_.running();
  })) << log();
  ASSERT_TRUE(eventually([&] {
    return look("setup", "document.querySelectorAll('.part').length > 0") == true;
  })) << log();
  ASSERT_TRUE(eventually(
      [&] { return look("setup", "document.getElementById('install').click(), 1") == 1; }));
  Json error;
  ASSERT_TRUE(eventually([&] {
    error = look("setup", state);
    return (error.is_string() && !error.get<std::string>().empty()) || !lumra_.running();
  })) << log();
  const std::string text = error.get<std::string>();
  EXPECT_NE(text.find("The models couldn't be installed."), std::string::npos) << text;
  EXPECT_NE(text.find("the model store " + store.string() + " has no manifest.json"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("checksum"), std::string::npos) << text;
  const fs::path models = fs::path(std::getenv("XDG_DATA_HOME")) / "lumra/models";
  EXPECT_TRUE(!fs::exists(models) || fs::is_empty(models)) << "something was fetched";
  quit();
}

}  // namespace
}  // namespace lumra::e2e
