// The page kit in the real web view on a private X display: the kit's files load
// under the program's policy, texts show in every language and both themes paint.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "lumra/testing/xvfb.hpp"
#include "page_app.hpp"

namespace lumra::web {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// An opaque window's page: the kit in its order, one line of text, and a probe script
// that does what the test asks on "do" and answers with "result".
constexpr const char* kPage = R"(<!doctype html>
<html class="follow-appearance"><head><meta charset="utf-8">
<link rel="stylesheet" href="shared/tokens.css"><link rel="stylesheet" href="fonts/pretendard.css">
<link rel="stylesheet" href="shared/kit.css"><link rel="stylesheet" href="shared/modal.css">
<link rel="stylesheet" href="shared/look.css">
<link rel="preload" href="fonts/PretendardVariable.subset.91.woff2" as="font" type="font/woff2" crossorigin>
<script src="shared/icons.js"></script><script src="shared/accent.js"></script></head>
<body><p id="hello" data-i18n="tray.start" class="captext"></p>
<script src="shared/i18n.js"></script><script src="shared/kit.js"></script>
<script src="shared/modal.js"></script><script src="shared/look.js"></script>
<script src="probe.js"></script></body></html>)";

constexpr const char* kProbe = R"(
const answer = (id, value) => invoke('result', {id: id, value: value});
const ops = {
  async texts(arg) {
    const loaded = await initI18n(arg.code);
    return {loaded: loaded, lang: I18N.lang, docLang: document.documentElement.lang,
            texts: arg.keys.map((k) => t(k)),
            hello: document.getElementById('hello').textContent};
  },
  async look() {
    const root = document.documentElement;
    const css = getComputedStyle(root);
    return {theme: root.getAttribute('data-theme'), follow: root.hasAttribute('data-theme-follow'),
            accent: root.getAttribute('data-accent'), bg: getComputedStyle(document.body).backgroundColor,
            acc: css.getPropertyValue('--acc').trim(), soft: css.getPropertyValue('--acc-soft').trim()};
  },
  async fonts() {
    await initI18n('en');
    await document.fonts.ready;
    const faces = Array.from(document.fonts).filter((f) => f.family.includes('Pretendard Variable'));
    return {declared: faces.length, loaded: faces.filter((f) => f.status === 'loaded').length,
            hello: document.getElementById('hello').textContent};
  },
  async kit() {
    await initI18n('en');
    const faces = await document.fonts.load('16px "Pretendard Variable"', 'Lumra 한국어');
    const asked = appAsk({title: 'Save?', body: 'Notes', cancel: 'no',
                          choices: [{id: 'yes', label: 'Yes', style: 'primary'}, {id: 'no', label: 'No'}]});
    const dialog = document.querySelector('dialog.app-modal');
    const open = dialog.open && dialog.matches(':modal');
    dialog.querySelector('button').click();
    return {booted: document.documentElement.getAttribute('data-booted'), fonts: faces.length,
            icon: icon('mic').startsWith('<svg'), open: open, answer: await asked,
            titlebar: (titlebar('tray.settings'), document.title)};
  },
};
listen('do', (e) => {
  const p = e.payload;
  Promise.resolve().then(() => ops[p.op](p.arg)).then((v) => answer(p.id, v),
      (err) => answer(p.id, {error: String(err)}));
}).then(() => invoke('ready', {}));
)";

json pack(const std::string& code) {
  auto text = staged_file("i18n/" + code + ".json");
  if (!text) return json::object();
  return json::parse(*text);
}

std::string text_of(const json& pack, const std::string& key) {
  const json* node = &pack;
  std::istringstream parts(key);
  for (std::string name; std::getline(parts, name, '.');) {
    if (!node->is_object() || !node->contains(name)) return key;
    node = &(*node)[name];
  }
  return node->is_string() ? node->get<std::string>() : key;
}

// One window of the kit's page; the loop runs on this thread while the test waits.
class KitWindow {
 public:
  explicit KitWindow(std::string theme)
      : theme_(std::move(theme)), app_({"kit"}, {{"kit-test.html", kPage}, {"probe.js", kProbe}}) {
    app_.on_call([this](wv::Call& c) { return take(c); });
    wv::WindowSpec spec;
    spec.label = "kit";
    spec.page = "kit-test.html";
    spec.title = "Lumra";
    spec.width = 480;
    spec.height = 320;
    spec.centred = true;
    window_ = app_.open(spec);
    if (!app_.spin([&] { return ready_ && themes_shown_ > 0; }, 60s)) {
      throw std::runtime_error("the kit's page did not come up");
    }
  }

  // Asks the probe for one of its reports.
  json ask(const std::string& op, json arg = json::object()) {
    std::string id = std::to_string(next_id_++);
    app_.app().emit_to("kit", "do", {{"id", id}, {"op", op}, {"arg", std::move(arg)}});
    app_.spin([&] { return results_.contains(id); }, 60s);
    std::lock_guard lock(app_.mutex());
    return results_.contains(id) ? results_[id] : json{{"error", "no answer"}};
  }

  // The settings event the windows get after a change of the theme.
  void set_theme(const std::string& theme) {
    int before = themes_shown_;
    app_.app().emit("settings", {{"theme", theme}, {"accent", "sky"}});
    app_.spin([&] { return themes_shown_ > before; }, 60s);
  }

  std::string last_theme_shown() {
    std::lock_guard lock(app_.mutex());
    return last_theme_;
  }

  // The middle of the window's lower half, once it has shown `want` for a moment.
  testing::ScreenImage::Rgb settled_pixel(testing::XDisplay& display,
                                          testing::ScreenImage::Rgb want,
                                          testing::ScreenImage& shot) {
    testing::ScreenImage::Rgb got;
    auto end = std::chrono::steady_clock::now() + 60s;
    do {
      app_.spin([] { return false; }, 200ms);
      shot = display.capture();
      wv::Position at = window_->inner_position();
      wv::Size size = window_->inner_size();
      got = shot.at(at.x + static_cast<int>(size.width) / 2,
                    at.y + static_cast<int>(size.height) * 3 / 4);
      if (near(got, want)) break;
    } while (std::chrono::steady_clock::now() < end);
    return got;
  }

  static bool near(testing::ScreenImage::Rgb a, testing::ScreenImage::Rgb b) {
    return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
  }

  wv::Window& window() { return *window_; }

 private:
  bool take(wv::Call& c) {
    if (c.name == "ready") {
      ready_ = true;
    } else if (c.name == "result") {
      results_[c.args.value("id", "")] = c.args.value("value", json());
    } else if (c.name == "get_settings") {
      c.responder->resolve(
          {{"settings", {{"theme", theme_}, {"accent", "mint"}}}, {"system_theme", "dark"}});
      return true;
    } else if (c.name == "theme_shown") {
      last_theme_ = c.args.value("theme", "");
      ++themes_shown_;
    } else {
      return false;
    }
    c.responder->resolve(nullptr);
    return true;
  }

  std::string theme_;
  PageApp app_;
  wv::WindowPtr window_;
  bool ready_ = false;
  int themes_shown_ = 0;
  std::string last_theme_;
  std::map<std::string, json> results_;
  int next_id_ = 1;
};

TEST(Pages, KitRunsUnderThePolicyWithItsFontsAndModal) {
  testing::XDisplay display;
  KitWindow kit("dark");
  json r = kit.ask("kit");
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["booted"], "1");
  EXPECT_GT(r["fonts"].get<int>(), 0) << "Pretendard from the staged fonts";
  EXPECT_TRUE(r["icon"].get<bool>());
  EXPECT_TRUE(r["open"].get<bool>()) << "a real modal dialog";
  EXPECT_EQ(r["answer"], "yes");
  EXPECT_EQ(r["titlebar"], text_of(pack("en"), "tray.settings"));
}

// The interface font's faces as the build wrote them: family, file and characters.
struct Face {
  std::string family, file;
  std::vector<std::pair<long, long>> ranges;
  bool blocking = false;
};

std::vector<Face> interface_faces() {
  std::vector<Face> out;
  const std::string css = staged_file("fonts/pretendard.css").value_or("");
  const std::regex face(R"re(@font-face\s*\{([^}]*)\})re"),
      family(R"re(font-family:\s*"([^"]+)")re"), file(R"re(url\("([^"]+)"\))re"),
      range(R"re(unicode-range:([^;}]+))re"), item(R"re(U\+([0-9a-fA-F]+)(?:-([0-9a-fA-F]+))?)re");
  for (auto it = std::sregex_iterator(css.begin(), css.end(), face); it != std::sregex_iterator();
       ++it) {
    const std::string body = (*it)[1];
    std::smatch m;
    Face f;
    if (std::regex_search(body, m, family)) f.family = m[1];
    if (std::regex_search(body, m, file)) f.file = m[1];
    f.blocking = body.find("font-display: block") != std::string::npos;
    if (std::regex_search(body, m, range)) {
      const std::string list = m[1];
      for (auto r = std::sregex_iterator(list.begin(), list.end(), item);
           r != std::sregex_iterator(); ++r) {
        long lo = std::stol((*r)[1], nullptr, 16);
        f.ranges.push_back({lo, (*r)[2].matched ? std::stol((*r)[2], nullptr, 16) : lo});
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

bool covers(const std::vector<Face>& faces, const std::string& family, long c) {
  for (const Face& f : faces)
    if (f.family == family)
      for (auto [lo, hi] : f.ranges)
        if (lo <= c && c <= hi) return true;
  return false;
}

// The font comes in small parts by character, so a page waits only for the parts of its
// own text: each family covers what it is for and no more, each part is staged, and the
// part the pages preload holds the Latin letters.
TEST(Pages, TheInterfaceFontComesInPartsThatCoverTheirText) {
  const auto faces = interface_faces();
  std::map<std::string, int> families;
  for (const Face& f : faces) {
    ++families[f.family];
    EXPECT_TRUE(f.blocking) << f.file;
    EXPECT_TRUE(staged_file("fonts/" + f.file).has_value()) << f.file;
    ASSERT_FALSE(f.ranges.empty()) << f.file;
    for (auto [lo, hi] : f.ranges) {
      EXPECT_LE(lo, hi) << f.file;
      if (f.family == "Pretendard Latin") {
        EXPECT_LE(hi, 0x24F) << f.file;
      } else if (f.family == "Pretendard Hangul") {
        EXPECT_TRUE(lo >= 0x1100 && hi <= 0xFFEF) << f.file;
      }
    }
  }
  EXPECT_GT(families["Pretendard Variable"], 50);
  EXPECT_GT(families["Pretendard Latin"], 0);
  EXPECT_GT(families["Pretendard Hangul"], 0);
  for (long c = 0x21; c <= 0x7E; ++c) {
    EXPECT_TRUE(covers(faces, "Pretendard Variable", c)) << std::hex << c;
    EXPECT_TRUE(covers(faces, "Pretendard Latin", c)) << std::hex << c;
  }
  for (long c : {0xAC00L, 0xD55CL, 0xAE00L, 0xD7A3L, 0x3131L}) {
    EXPECT_TRUE(covers(faces, "Pretendard Variable", c)) << std::hex << c;
    EXPECT_TRUE(covers(faces, "Pretendard Hangul", c)) << std::hex << c;
  }
  const std::regex preload(R"re(rel="preload" href="fonts/([^"]+)")re");
  for (const char* page : {"index.html", "start.html", "settings.html"}) {
    const std::string html = staged_file(page).value_or("");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(html, m, preload)) << page;
    std::vector<Face> preloaded;
    for (const Face& f : faces)
      if (f.file == m[1] && f.family == "Pretendard Variable") preloaded.push_back(f);
    for (long c : {'A', 'Z', 'a', 'z', 'L', 'u', 'm', 'r'})
      EXPECT_TRUE(covers(preloaded, "Pretendard Variable", c)) << page << " " << char(c);
  }
}

TEST(Pages, AnEnglishPageLoadsOnlyTheFontsPartsItsTextNeeds) {
  testing::XDisplay display;
  KitWindow kit("dark");
  json r = kit.ask("fonts");
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["hello"], text_of(pack("en"), "tray.start"));
  EXPECT_GT(r["declared"].get<int>(), 50);
  EXPECT_GE(r["loaded"].get<int>(), 1);
  EXPECT_LE(r["loaded"].get<int>(), 3) << "the Latin parts, not the Korean ones";
}

TEST(Pages, ATextInEveryLanguage) {
  testing::XDisplay display;
  KitWindow kit("dark");
  json index = json::parse(*staged_file("i18n/index.json"));
  ASSERT_EQ(index.size(), 5u);
  const std::vector<std::string> keys = {"tray.start", "tray.quit", "modes.talk.name",
                                         "common.close"};
  std::set<std::string> seen;
  for (const json& entry : index) {
    std::string code = entry["code"];
    json r = kit.ask("texts", {{"code", code}, {"keys", keys}});
    ASSERT_FALSE(r.contains("error")) << r.dump();
    EXPECT_TRUE(r["loaded"].get<bool>()) << code;
    EXPECT_EQ(r["lang"], code);
    EXPECT_EQ(r["docLang"], code);
    json p = pack(code);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(r["texts"][i], text_of(p, keys[i])) << code << " " << keys[i];
    }
    EXPECT_EQ(r["hello"], text_of(p, "tray.start")) << code;
    seen.insert(r["hello"].get<std::string>());
  }
  EXPECT_EQ(seen.size(), 5u) << "each language has its own words";
}

TEST(Pages, DarkAndLightThemesPaintDifferently) {
  testing::XDisplay display;
  KitWindow kit("dark");
  json dark = kit.ask("look");
  EXPECT_EQ(dark["theme"], "dark");
  EXPECT_EQ(dark["bg"], "rgb(14, 15, 19)");
  EXPECT_EQ(dark["acc"], "#5ee0a8");
  EXPECT_EQ(kit.last_theme_shown(), "dark");
  testing::ScreenImage dark_shot;
  auto dark_px = kit.settled_pixel(display, {14, 15, 19}, dark_shot);
  EXPECT_TRUE(KitWindow::near(dark_px, {14, 15, 19}))
      << dark_px.r << "," << dark_px.g << "," << dark_px.b;

  kit.set_theme("light");
  json light = kit.ask("look");
  EXPECT_EQ(light["theme"], "light");
  EXPECT_FALSE(light["follow"].get<bool>());
  EXPECT_EQ(light["accent"], "sky");
  EXPECT_EQ(light["bg"], "rgb(244, 245, 248)");
  EXPECT_EQ(light["acc"], "#1268a5") << "the light theme's darker accent";
  EXPECT_EQ(kit.last_theme_shown(), "light");
  testing::ScreenImage light_shot;
  auto light_px = kit.settled_pixel(display, {244, 245, 248}, light_shot);
  EXPECT_TRUE(KitWindow::near(light_px, {244, 245, 248}))
      << light_px.r << "," << light_px.g << "," << light_px.b;

  // The window's whole area differs between the two, not one pixel.
  wv::Position at = kit.window().inner_position();
  wv::Size size = kit.window().inner_size();
  int differ = 0, total = 0;
  for (int y = at.y; y < at.y + static_cast<int>(size.height); y += 8) {
    for (int x = at.x; x < at.x + static_cast<int>(size.width); x += 8) {
      auto a = dark_shot.at(x, y);
      auto b = light_shot.at(x, y);
      ++total;
      if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 60) ++differ;
    }
  }
  EXPECT_GT(differ, total * 9 / 10) << differ << " of " << total;
}

}  // namespace
}  // namespace lumra::web
