// The phone's pages in the real web view at a phone's size, with a phone's user agent:
// Home with its tabs, the start replacing it with the live screen (Back does not walk
// back to it), the live screen's tab bar and a sheet that Back closes; screenshots at the
// default and at 200 % text go into the build's screens folder, and nothing is cut off
// or overlaps. What only a real engine shows: the caption slider under a finger at every
// text zoom, a line's controls and its language tag in sight of a finger, the topic
// banner, the end card beside the newest line and the ask field's words whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumra/testing/process.hpp"
#include "lumra/testing/xvfb.hpp"
#include "page_app.hpp"

namespace lumra::web {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kWidth = 390;
constexpr int kHeight = 844;

enum class Phone { Android, IPhone };

// A phone's screen as a case meets it: its size, its system, its text size and the
// language of its pages; `tag` names its screenshots.
struct Screen {
  int width = kWidth;
  int height = kHeight;
  Phone phone = Phone::Android;
  double scale = 1;
  std::string language = "es";
  std::string tag = "default";
};

// What a phone's web view tells the page, and its text size.
std::string phone_script(double scale, Phone phone = Phone::Android) {
  const char* agent = phone == Phone::Android
                          ? "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Mobile "
                            "Safari/537.36"
                          : "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) "
                            "AppleWebKit/605.1.15 Mobile/15E148";
  return fmt::format(
      "Object.defineProperty(navigator, 'userAgent', {{get: () => '{}'}});"
      "Object.defineProperty(navigator, 'platform', {{get: () => '{}'}});"
      "Object.defineProperty(navigator, 'maxTouchPoints', {{get: () => 5}});"
      "window.LumraTextSize = {{fontScale: () => {}}};",
      agent, phone == Phone::Android ? "Linux armv8l" : "iPhone", scale);
}

// A page expression's opening: `drawn(e)`, an element's box as drawn. Under the text zoom
// WebKit answers an element's box in its own pixels, which the element's own width tells
// apart from the box drawn.
constexpr const char* kDrawnBox = R"((() => {
  const drawn = (e) => {
    let zoom = 1;
    for (let n = e; n && n.nodeType === 1; n = n.parentElement) zoom *= parseFloat(getComputedStyle(n).zoom) || 1;
    const r = e.getBoundingClientRect();
    const own = e.offsetWidth || r.width;
    const k = Math.abs(r.width - own) <= Math.abs(r.width - own * zoom) ? zoom : 1;
    return {left: r.left * k, right: r.right * k, top: r.top * k, bottom: r.bottom * k, width: r.width * k, height: r.height * k};
  };
)";

// Texts whose boxes overlap another's, among the visible controls and headings, each box as
// drawn.
const std::string kOverlaps =
    std::string(kDrawnBox) +
    R"(  const els = Array.from(document.querySelectorAll('button, h2, h3, .pl-chip, .pl-status, .pl-clock'))
      .filter((e) => e.getClientRects().length && !e.closest('[hidden]') && e.offsetParent !== null);
  const boxes = els.map((e) => [e, drawn(e)]).filter(([, r]) => r.width > 0 && r.height > 0);
  const out = [];
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const [a, ra] = boxes[i], [b, rb] = boxes[j];
      if (a.contains(b) || b.contains(a)) continue;
      const x = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
      const y = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
      const layer = (e) => e.closest('.pl-bar, .h-dock, .p-sheet');
      if (x > 1 && y > 1 && layer(a) === layer(b)) out.push((a.textContent.trim() || a.className).slice(0, 30) + ' / ' + (b.textContent.trim() || b.className).slice(0, 30));
    }
  }
  return out;
})())";

class PhoneWindow {
 public:
  // Home, or with `page` "room.html" the live screen started at once.
  explicit PhoneWindow(double scale, Phone phone = Phone::Android, std::string page = "home.html",
                       std::string language = "es", int width = kWidth, int height = kHeight)
      : app_({"room"}), language_(std::move(language)), platform_(phone == Phone::Android ? "android" : "ios") {
    app_.on_call([this](wv::Call& c) { return take(c); });
    wv::WindowSpec spec;
    spec.label = "room";
    spec.page = page;
    spec.title = "Lumra";
    spec.width = width;
    spec.height = height;
    spec.init_scripts = {phone_script(scale, phone)};
    window_ = app_.open(spec);
    const char* loaded = page == "home.html"   ? "saved_notes_list"
                         : page == "room.html" ? "start"
                                               : "get_settings";
    if (!app_.spin([&] { return calls_[loaded] > 0; }, 180s)) {
      throw std::runtime_error(page + " did not load");
    }
  }

  PhoneWindow(const Screen& screen, std::string page)
      : PhoneWindow(screen.scale, screen.phone, std::move(page), screen.language, screen.width,
                    screen.height) {}

  json probe(const std::string& expression) { return app_.probe(*window_, expression); }
  void engine(const json& event) { app_.app().emit("engine", event); }
  // The caption sizes the page saved, in order.
  std::vector<int> saved_sizes() {
    std::lock_guard lock(app_.mutex());
    return sizes_;
  }
  int calls(const std::string& name) {
    std::lock_guard lock(app_.mutex());
    return calls_[name];
  }
  // The arguments of the windows the page asked to open, in order.
  std::vector<json> opened() {
    std::lock_guard lock(app_.mutex());
    return opened_;
  }
  bool spin_until(const std::string& name, int at_least) {
    return app_.spin([&] { return calls_[name] >= at_least; }, 180s);
  }
  json until(const std::string& expression) {
    json v;
    for (int i = 0; i < 600; ++i) {
      v = probe(expression);
      if (v == true) return v;
      app_.spin([] { return false; }, 50ms);
    }
    return v;
  }

  // The screen as it shows now.
  testing::ScreenImage capture(const testing::XDisplay& display) {
    return app_.during([&] { return display.capture(); });
  }

  void shot(const std::string& name) {
    fs::create_directories(LUMRA_SCREENS_DIR);
    app_.during([&] {
      testing::RunOptions o;
      o.timeout = 2min;
      auto r = testing::run(
          {"import", "-window", "root", "png:" + (fs::path(LUMRA_SCREENS_DIR) / name).string()}, o);
      EXPECT_TRUE(r.ok()) << r.err;
      return 0;
    });
  }

 private:
  bool take(wv::Call& c) {
    ++calls_[c.name];
    json answer = nullptr;
    if (c.name == "save_settings") {
      const json& patch = c.args.value("patch", json::object());
      if (patch.contains("caption_size")) sizes_.push_back(patch["caption_size"].get<int>());
      answer = {{"restarting", false}};
    } else if (c.name == "open_window") {
      opened_.push_back(c.args);
    } else if (c.name == "get_settings") {
      answer = {
          {"settings",
           {{"ui_language", language_},
            {"profile", "meeting"},
            {"mode", "room"},
            {"caption_size", 28},
            {"meeting_pair", "en-ko"}}},
          {"mobile", true},
          {"version", "1"},
          {"policy", {{"locked", json::array()}}},
          {"platform", platform_},
          {"listening", false},
          {"live_notes", false},
          {"phone_tier", {{"tier", "base"}, {"next", "ai-download"}}},
          {"meeting_pairs", json::array({{{"id", "en-ko"}, {"source", "en"}, {"target", "ko"}}})},
          {"pair", {{"source", "en"}, {"target", "ko"}}}};
    } else if (c.name == "saved_notes_list") {
      json list = json::array();
      for (int i = 1; i <= 4; ++i) {
        list.push_back(
            {{"id", fmt::format("m{}", i)},
             {"started", 1767000000000LL - i * 3600000LL},
             {"updated", 1767000000000LL - i * 3600000LL + 1500000},
             {"topics",
              json::array({{{"title", "Presupuesto del trimestre y plan de contratación"}}})},
             {"languages", json::array({"en", "ko"})}});
      }
      answer = {{"meetings", list}};
    } else if (c.name == "saved_notes_get") {
      answer = {{"lumra_notes", 1},
                {"started", 1767000000000LL - 3600000LL},
                {"updated", 1767000000000LL - 3600000LL + 1500000},
                {"made", {{"app", "Lumra"}}},
                {"notes",
                 {{"summary", {{"text", "Se acordó el presupuesto."}}},
                  {"topics", json::array()},
                  {"decisions", json::array()},
                  {"actions", json::array()}}},
                {"marks", json::array()},
                {"transcript", json::array({{{"id", 1},
                                             {"source", "We agreed on the budget"},
                                             {"target", "예산에 합의했습니다"},
                                             {"lang", {{"source", "en"}, {"target", "ko"}}}}})}};
    } else if (c.name == "saved_notes_share_available") {
      answer = false;
    } else if (c.name == "microphone_allowed") {
      answer = true;
    } else if (c.name == "phone_auto_packs") {
      answer = {{"missing", json::array({"ja"})}, {"speech", json::array()}};
    } else if (c.name == "caption_sample") {
      answer = "no";
    } else if (c.name == "wait_for_speech") {
      answer = false;
    } else if (c.name == "mode_state") {
      answer = json::object();
    } else if (c.name == "term_meanings") {
      answer = json::object();
    } else if (c.name == "warm_state") {
      answer = "cold";
    } else if (c.name == "nearby_status" || c.name == "notes_saving_status") {
      answer = {{"on", false}};
    } else if (c.name == "saved_notes_retention") {
      answer = {{"days", nullptr}};
    } else if (c.name == "report_wanted" || c.name == "crash_wanted") {
      answer = false;
    } else if (c.name == "shortcuts_status" || c.name == "missed_lines" || c.name == "devices") {
      answer = json::array();
    } else if (c.name == "refresh_phone_tier") {
      answer = {{"tier", "base"}, {"next", "ai-download"}};
    } else if (c.name == "other_language_pins") {
      answer = json::array({"en", "es", "ko"});
    }
    c.responder->resolve(answer);
    return true;
  }

  PageApp app_;
  std::string language_;
  std::string platform_;
  wv::WindowPtr window_;
  std::map<std::string, int> calls_;
  std::vector<int> sizes_;
  std::vector<json> opened_;
};

void whole(PhoneWindow& w, const std::string& where) {
  EXPECT_EQ(w.probe(std::string(kCutTexts) + "(document.body, false)"), json::array()) << where;
  EXPECT_EQ(w.probe(kOverlaps), json::array()) << where;
}

void walk(double scale, const std::string& tag) {
  testing::XDisplay display(kWidth, kHeight);
  PhoneWindow w(scale);
  ASSERT_EQ(w.until("document.documentElement.classList.contains('phone-app') && !!homePage && "
                    "homePage.tab === 'home' "
                    "&& document.querySelectorAll('#recent .h-meeting').length === 3"),
            true);
  EXPECT_EQ(
      w.probe("getComputedStyle(document.documentElement).getPropertyValue('--text-zoom').trim()"),
      scale == 1 ? "1" : "2");
  EXPECT_EQ(
      w.probe("Array.from(document.querySelectorAll('.h-tab')).map((b) => b.textContent.trim())"),
      json::array({"Inicio", "Reuniones guardadas", "Términos"}));
  whole(w, "home " + tag);
  w.shot("phone-home-" + tag + ".png");
  w.probe("document.querySelector('.h-tab[data-tab=\"meetings\"]').click()");
  EXPECT_EQ(w.probe("location.hash"), "#meetings");
  whole(w, "meetings " + tag);

  // A saved meeting replaces Home in this window; Back returns to the tab it came from.
  w.probe("document.querySelector('#all-meetings .h-meeting').click()");
  ASSERT_EQ(
      w.until(
          "location.pathname.endsWith('saved.html') && !!document.querySelector('#main .s-meta')"),
      true);
  EXPECT_EQ(w.probe("document.querySelector('#main h2').textContent"),
            "Presupuesto del trimestre y plan de contratación");
  EXPECT_EQ(w.probe("document.querySelector('.s-side').offsetParent === null"), true)
      << "one meeting, without the list beside it";
  whole(w, "saved " + tag);
  w.shot("phone-saved-" + tag + ".png");
  w.probe("lumraBack()");
  ASSERT_EQ(w.until("location.pathname.endsWith('home.html') && !!window.homePage && homePage.tab "
                    "=== 'meetings'"),
            true);
  EXPECT_EQ(w.probe("history.length"), 1) << "Back does not walk back to the meeting";
  EXPECT_EQ(w.probe("lumraBack()"), true);
  EXPECT_EQ(w.probe("homePage.tab"), "home");

  // The start replaces Home with the live screen.
  w.probe("document.getElementById('start').click()");
  ASSERT_TRUE(w.spin_until("start", 1));
  ASSERT_EQ(
      w.until("location.pathname.endsWith('room.html') && !!document.querySelector('.pl-bar')"),
      true);
  EXPECT_EQ(w.probe("history.length"), 1) << "Back does not walk back to Home";
  EXPECT_EQ(w.probe("document.documentElement.dataset.tab"), "live");
  whole(w, "live " + tag);
  w.shot("phone-live-" + tag + ".png");
  w.probe("document.querySelector('.pl-bar [data-b=\"notes\"]').click()");
  EXPECT_EQ(w.probe("document.documentElement.dataset.tab"), "notes");
  EXPECT_EQ(w.probe("document.querySelector('.pl-notes [data-a=\"open-ai\"]') !== null"), true);
  whole(w, "notes " + tag);
  w.probe("document.querySelector('.pl-bar [data-b=\"notes\"]').click()");
  EXPECT_EQ(w.probe("document.documentElement.dataset.tab"), "live");

  // A sheet rises; Back closes it.
  w.probe("document.querySelector('.pl-bar [data-b=\"more\"]').click()");
  ASSERT_EQ(w.until("!!document.querySelector('.p-captions.up')"), true);
  whole(w, "caption sheet " + tag);
  w.shot("phone-sheet-" + tag + ".png");
  EXPECT_EQ(w.probe("lumraSheetBack()"), true);
  EXPECT_EQ(w.until("!document.querySelector('.p-captions')"), true);
  EXPECT_EQ(w.probe("lumraSheetBack()"), false);
  EXPECT_EQ(w.probe("lumraBack()"), false) << "on Live the application leaves";
}

TEST(PhonePages, HomeAndTheLiveScreenAtTheDefaultTextSize) { walk(1, "default"); }

TEST(PhonePages, HomeAndTheLiveScreenAt200PercentText) { walk(2, "200"); }

// The box of the screen where a finger lands on what `test` (a page function of the element
// hit) accepts, in steps of 2 px: the engine's own hit testing, whatever the boxes say.
std::string hit_box(const std::string& test) {
  return "((test) => { let l = Infinity, r = -Infinity, t = Infinity, b = -Infinity;"
         " for (let y = 0; y < innerHeight; y += 2) for (let x = 0; x < innerWidth; x += 2) {"
         "   const e = document.elementFromPoint(x, y);"
         "   if (e && test(e)) { l = Math.min(l, x); r = Math.max(r, x); t = Math.min(t, y);"
         "     b = Math.max(b, y); } }"
         " return r < 0 ? null : {left: l, right: r, top: t, bottom: b}; })(" +
         test + ")";
}

json line_event(int id, const std::string& source, const std::string& target,
                const std::string& heard = "en") {
  return {{"kind", "line"},
          {"id", id},
          {"source", source},
          {"target", target},
          {"lang", {{"source", heard}, {"target", "ko"}}},
          {"speaker", nullptr},
          {"via", "device"}};
}

// A sentence being translated, en → ko.
json draft_event(int id, const std::string& target) {
  return {{"kind", "draft"},
          {"id", id},
          {"target", target},
          {"masked", 0},
          {"lang", {{"source", "en"}, {"target", "ko"}}}};
}

// The live screen opened at once, loaded (its events listened to) and listening.
void listening(PhoneWindow& w) {
  ASSERT_EQ(w.until("!!window.roomPage"), true);
  ASSERT_EQ(w.probe("roomPage.ready.then(() => document.documentElement.dataset.tab === 'live')"),
            true);
  w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "Mic"}});
}

// The longest run of the screen's row `y`, as captured in `png`, drawn in `rgb` or near it:
// its first and last columns, or none.
std::optional<std::pair<int, int>> drawn_run(const fs::path& png, int y, const std::array<int, 3>& rgb) {
  testing::RunOptions o;
  o.timeout = 2min;
  auto r = testing::run({"convert", png.string(), "-crop", fmt::format("{}x1+0+{}", kWidth, y),
                         "+repage", "-depth", "8", "txt:-"},
                        o);
  if (!r.ok()) return std::nullopt;
  std::optional<std::pair<int, int>> best;
  int from = -1;
  int last = -2;
  std::istringstream in(r.out);
  for (std::string row; std::getline(in, row);) {
    int x = 0, yy = 0, red = 0, green = 0, blue = 0;
    if (std::sscanf(row.c_str(), "%d,%d: (%d,%d,%d", &x, &yy, &red, &green, &blue) != 5) continue;
    const bool near = std::abs(red - rgb[0]) + std::abs(green - rgb[1]) + std::abs(blue - rgb[2]) <= 36;
    if (!near) continue;
    if (x != last + 1) from = x;
    last = x;
    if (!best || x - from > best->second - best->first) best = std::pair{from, x};
  }
  return best;
}

// The caption sheet's slider pressed at its ends and a quarter of its track, where the
// finger's x is in drawn pixels while the text zoom enlarges the sheet: each press shows
// and saves the size under the finger.
void slider_under_the_finger(Phone phone, double scale) {
  testing::XDisplay display(kWidth, kHeight);
  PhoneWindow w(scale, phone, "room.html");
  listening(w);
  w.probe("document.querySelector('.pl-bar [data-b=\"more\"]').click()");
  ASSERT_EQ(w.until("(() => { const s = document.querySelector('.p-captions.up');"
                    " return !!s && getComputedStyle(s).transform === 'none'; })()"),
            true);
  json box = w.probe(hit_box("(e) => e.classList.contains('p-slider')"));
  ASSERT_TRUE(box.is_object()) << box.dump();
  const double left = box["left"].get<double>();
  const double right = box["right"].get<double>() + 1;
  const double y = (box["top"].get<double>() + box["bottom"].get<double>()) / 2;
  const double thumb = 28 * scale;
  struct Press {
    double x;
    std::vector<int> sizes;
  };
  const Press presses[] = {
      {left + 1, {22}},
      {right - 1, {40}},
      {left + thumb / 2 + (right - left - thumb) / 4, {26, 27}},
  };
  for (const Press& p : presses) {
    SCOPED_TRACE(p.x);
    json shown = w.probe(fmt::format(
        "(() => {{ const el = document.elementFromPoint({0}, {1});"
        " const at = {{clientX: {0}, clientY: {1}, pointerId: 7, pointerType: 'touch', isPrimary: "
        "true, bubbles: true, cancelable: true}};"
        " el.dispatchEvent(new PointerEvent('pointerdown', at));"
        " el.dispatchEvent(new PointerEvent('pointerup', at));"
        " return Number(document.querySelector('.p-captions .p-size-n').textContent); }})()",
        p.x, y));
    ASSERT_TRUE(shown.is_number()) << shown.dump();
    EXPECT_NE(std::find(p.sizes.begin(), p.sizes.end(), shown.get<int>()), p.sizes.end())
        << "shown " << shown;
    auto saved = w.saved_sizes();
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back(), shown.get<int>()) << "the size saved is the one shown";
  }
  // The thumb as drawn: the slider's own size, grown by the text zoom, under the finger.
  const double x = left + 1 + (right - left - 2) * 0.6;
  w.probe(fmt::format(
      "(() => {{ const at = {{clientX: {0}, clientY: {1}, pointerId: 7, pointerType: 'touch',"
      " isPrimary: true, bubbles: true, cancelable: true}};"
      " const el = document.elementFromPoint({0}, {1});"
      " el.dispatchEvent(new PointerEvent('pointerdown', at));"
      " el.dispatchEvent(new PointerEvent('pointerup', at)); }})()",
      x, y));
  const json acc = w.probe(
      "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {"
      " const p = document.createElement('i'); p.style.color = 'var(--acc)';"
      " document.body.appendChild(p); const c = getComputedStyle(p).color; p.remove();"
      " done(c.match(/\\d+/g).slice(0, 3).map(Number)); })))");
  ASSERT_TRUE(acc.is_array()) << acc;
  const std::string name = fmt::format("phone-slider-{}-{}.png",
                                       phone == Phone::Android ? "android" : "iphone", scale);
  w.shot(name);
  auto run = drawn_run(fs::path(LUMRA_SCREENS_DIR) / name, static_cast<int>(y),
                       {acc[0].get<int>(), acc[1].get<int>(), acc[2].get<int>()});
  ASSERT_TRUE(run.has_value()) << "no thumb drawn on the slider's row";
  EXPECT_NEAR(run->second - run->first + 1, thumb, 4) << "the thumb's width";
  // The value goes by steps of 1, so the thumb stands within half a step of the finger.
  const double step = (right - left - thumb) / 18;
  EXPECT_NEAR((run->first + run->second) / 2.0, x, step / 2 + 3) << "the thumb under the finger";
}

TEST(PhonePages, TheCaptionSizeSliderTakesTheSizeUnderTheFingerOnAndroid) {
  slider_under_the_finger(Phone::Android, 1);
}
TEST(PhonePages, TheCaptionSizeSliderTakesTheSizeUnderTheFingerOnAndroidAt200PercentText) {
  slider_under_the_finger(Phone::Android, 2);
}
TEST(PhonePages, TheCaptionSizeSliderTakesTheSizeUnderTheFingerOnAnIPhone) {
  slider_under_the_finger(Phone::IPhone, 1);
}
TEST(PhonePages, TheCaptionSizeSliderTakesTheSizeUnderTheFingerOnAnIPhoneAt200PercentText) {
  slider_under_the_finger(Phone::IPhone, 2);
}

// Every control of a phone line shows where a finger can find it; the language tag of a
// line heard in another language, the only way into its fix, takes a finger and opens it.
TEST(PhonePages, EveryControlOfAPhoneLineShowsAndTheLanguageTagOpensTheFix) {
  testing::XDisplay display(kWidth, kHeight);
  PhoneWindow w(1, Phone::Android, "room.html");
  listening(w);
  w.engine(line_event(1, "We agreed on the budget", "예산에 합의했습니다"));
  w.engine(line_event(2, "Hola a todos", "모두 안녕하세요", "es"));
  ASSERT_EQ(w.until("document.querySelectorAll('#flow .row[data-key]').length === 2"), true);
  EXPECT_EQ(
      w.probe("Array.from(document.querySelectorAll('#flow .row button, #flow .row a[href]'))"
              ".filter((b) => { let o = 1;"
              " for (let n = b; n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity);"
              " const r = b.getBoundingClientRect();"
              " const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
              " return !(o > 0.3 && r.width >= 4 && r.height >= 4 && hit && b.contains(hit)); })"
              ".map((b) => b.className + ': ' + b.textContent)"),
      json::array())
      << "controls a finger cannot see";
  w.shot("phone-lines-default.png");
  const std::string tag = "document.querySelector('#flow .p-tag[data-fix=\"2\"]')";
  ASSERT_EQ(w.probe(tag + " !== null"), true);
  json area = w.probe(hit_box("(e) => !!e.closest && e.closest('.p-tag') === " + tag));
  ASSERT_TRUE(area.is_object()) << "the tag cannot be hit at all";
  EXPECT_GE(area["right"].get<int>() - area["left"].get<int>() + 2, 44) << area.dump();
  EXPECT_GE(area["bottom"].get<int>() - area["top"].get<int>() + 2, 44) << area.dump();
  // A finger at the top of that area, above the drawn tag, opens the fix.
  w.probe(fmt::format("document.elementFromPoint({}, {}).click()",
                      (area["left"].get<int>() + area["right"].get<int>()) / 2,
                      area["top"].get<int>() + 1));
  EXPECT_EQ(w.until("!!document.querySelector('.p-fix.up')"), true);
}

// The notes' current topic shows under the status line, in sight.
TEST(PhonePages, TheTopicBannerShowsTheNotesTopic) {
  testing::XDisplay display(kWidth, kHeight);
  PhoneWindow w(1, Phone::IPhone, "room.html");
  listening(w);
  w.engine(line_event(1, "Let us look at the budget", "예산을 봅시다"));
  w.engine({{"kind", "notes"},
            {"notes", {{"topics", json::array({{{"title", "Quarterly budget"}, {"line", 1}}})}}}});
  ASSERT_EQ(w.until("!document.querySelector('.pl-topic').hidden"), true);
  json seen = w.probe(
      "(() => { const b = document.querySelector('.pl-topic'); const r = b.getBoundingClientRect();"
      " const top = document.querySelector('.pl-top').getBoundingClientRect();"
      " const hit = document.elementFromPoint(r.left + 20, r.top + r.height / 2);"
      " return {text: b.textContent, under: r.top >= top.bottom - 1, shown: r.height > 0 && "
      "r.bottom <= innerHeight, hit: !!hit && b.contains(hit)}; })()");
  EXPECT_NE(seen["text"].get<std::string>().find("Quarterly budget"), std::string::npos) << seen;
  EXPECT_EQ(seen["under"], true) << seen;
  EXPECT_EQ(seen["shown"], true) << seen;
  EXPECT_EQ(seen["hit"], true) << seen;
}

// Where a finger finds what `selector` names: the screen's box of the engine's own hits on
// it (null when it cannot be hit), whatever the text zoom does to the boxes a page reads.
json finds(PhoneWindow& w, const std::string& selector) {
  return w.probe(hit_box("(e) => !!e.closest && !!e.closest('" + selector + "')"));
}
bool above(const json& a, const json& b) {
  return a.is_object() && b.is_object() && a["bottom"].get<int>() < b["top"].get<int>();
}
// The top of the floating tab bar, which the text zoom leaves alone.
int bar_top(PhoneWindow& w) {
  return w.probe("Math.floor(document.querySelector('.pl-bar').getBoundingClientRect().top)")
      .get<int>();
}
// Taps the middle of a box where it is drawn.
void tap(PhoneWindow& w, const json& box) {
  w.probe(fmt::format("document.elementFromPoint({}, {}).click()",
                      (box["left"].get<int>() + box["right"].get<int>()) / 2,
                      (box["top"].get<int>() + box["bottom"].get<int>()) / 2));
}

// The Ask tab's field at 200 % Korean text: what it says while the captions get ready shows
// whole, in one text, and goes while a question is typed.
TEST(PhonePages, TheAskFieldsWordsShowWholeAt200PercentKoreanText) {
  testing::XDisplay display(kWidth, kHeight);
  PhoneWindow w(2, Phone::Android, "room.html", "ko");
  ASSERT_EQ(w.until("!!window.roomPage"), true);
  ASSERT_EQ(w.probe("roomPage.ready.then(() => true)"), true);
  w.engine({{"kind", "state"}, {"state", "loading"}, {"what", "translation model"}});
  w.probe("document.querySelector('.pl-bar [data-b=\"ask\"]').click()");
  ASSERT_EQ(w.until("document.documentElement.dataset.tab === 'ask'"), true);
  ASSERT_EQ(w.until("!document.querySelector('.pl-leaving')"), true) << "the crossfade ends";
  const std::string field = "document.querySelector('.pl-ask .ask-input')";
  w.probe(field + ".scrollIntoView({block: 'center'})");
  w.shot("phone-ask-ko-200.png");
  json words = w.probe(std::string(kAskWords) + "(" + field + ")");
  EXPECT_EQ(words["text"], "자막이 시작되면 질문할 수 있습니다") << words;
  EXPECT_EQ(words["whole"], true) << words;
  EXPECT_EQ(words["placeholder"], "") << "one text at a time " << words;
  EXPECT_EQ(
      w.probe("(() => { const f = " + field +
              "; f.value = '예산은?'; f.dispatchEvent(new Event('input'));"
              " return getComputedStyle(f.parentElement.querySelector('.ask-hint')).visibility;"
              " })()"),
      "hidden")
      << "a question typed takes the hint's place";
}

// The settings follow the phone's text size and carry no window buttons.
void settings_page(double scale, const std::string& tag) {
  testing::XDisplay display(kWidth, kHeight);
  PhoneWindow w(scale, Phone::Android, "settings.html");
  ASSERT_EQ(w.until("!!window.SettingsPage && "
                    "document.querySelectorAll('#sidebar .nav').length > 2"),
            true);
  ASSERT_EQ(w.probe("SettingsPage.loaded.then(() => true)"), true);
  EXPECT_EQ(w.probe("document.querySelector('.titlebar, .winbtn') === null"), true)
      << "no minimise or close on a phone";
  const json nav = finds(w, "#sidebar .nav");
  ASSERT_TRUE(nav.is_object());
  // A page's row is 36 px high at the default text size.
  EXPECT_GE(nav["bottom"].get<int>() - nav["top"].get<int>() + 2, 36 * scale - 2) << nav;
  w.shot("phone-settings-" + tag + ".png");
  w.probe("document.querySelector('#sidebar .nav[data-page=\"general\"]').click()");
  ASSERT_EQ(w.until("!document.documentElement.classList.contains('s-listing')"), true);
  w.probe("document.querySelector('#content .p-select').scrollIntoView({block: 'center'})");
  const json row = finds(w, "#content .p-select");
  ASSERT_TRUE(row.is_object());
  EXPECT_GE(row["bottom"].get<int>() - row["top"].get<int>() + 2, 44 * scale - 2) << row;
  EXPECT_EQ(w.probe(std::string(kCutTexts) + "(document.getElementById('content'), false)"),
            json::array())
      << tag;
  w.shot("phone-settings-general-" + tag + ".png");
}

TEST(PhonePages, TheSettingsFollowThePhonesTextSize) { settings_page(1, "default"); }
TEST(PhonePages, TheSettingsFollowThePhonesTextSizeAt200PercentText) { settings_page(2, "200"); }

// ---- under the captions: the words heard, a failure's message, the end card

// A page expression: whether the newest line's bubble is where a finger finds it, and
// whether it shows whole in the flow.
constexpr const char* kNewestInSight = R"(new Promise((done) => requestAnimationFrame(() =>
  requestAnimationFrame(() => {
    const rows = document.querySelectorAll('#flow .row[data-key]');
    const row = rows[rows.length - 1];
    const b = row.querySelector('.p-bubble').getBoundingClientRect();
    const hit = document.elementFromPoint(b.left + 12, b.bottom - 8);
    const flow = document.getElementById('flow').getBoundingClientRect();
    done({seen: !!hit && row.contains(hit), whole: b.top >= flow.top - 1 && b.bottom <= flow.bottom + 1,
      top: Math.round(b.top), bottom: Math.round(b.bottom), flow: [Math.round(flow.top), Math.round(flow.bottom)]});
  }))))";

// A page expression: the places under `root` where a line ends inside a word (between two
// letters with no space), as "before|after".
constexpr const char* kBrokenWords = R"(((root) => {
  const out = [];
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const s = n.textContent;
    let top = null;
    for (let i = 0; i < s.length; i++) {
      const r = document.createRange();
      r.setStart(n, i);
      r.setEnd(n, i + 1);
      const box = r.getClientRects()[0];
      if (!box || !s[i].trim()) continue;
      if (top !== null && box.top > top + 2 && s[i - 1].trim()) out.push(s.slice(Math.max(0, i - 4), i) + '|' + s.slice(i, i + 4));
      top = box.top;
    }
  }
  return out;
}))";

// The short phones where a tall foot once covered the captions and went under the bar, in
// Korean, whose words it broke.
const Screen kShortScreens[] = {
    {360, 640, Phone::Android, 1, "ko", "android-360x640-ko"},
    {360, 640, Phone::Android, 2, "ko", "android-360x640-ko-200"},
    {375, 667, Phone::IPhone, 1, "ko", "iphone-375x667-ko"},
    {375, 667, Phone::IPhone, 2, "ko", "iphone-375x667-ko-200"},
};

void PrintTo(const Screen& s, std::ostream* os) { *os << s.tag; }

class PhonePagesOnAShortScreen : public ::testing::TestWithParam<Screen> {};

std::string screen_name(const ::testing::TestParamInfo<Screen>& info) {
  std::string name = info.param.tag;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// A partial that goes on and on, as a long sentence before its end is heard.
json long_partial(int id) {
  std::string words;
  for (int i = 0; i < 5; ++i) words += "and the words that are being heard at this very moment ";
  return {{"kind", "partial"}, {"id", id}, {"source", "So " + words}, {"tail", "by the recogniser"}};
}

// Lines 1 to `n` of the meeting, in the flow.
void lines_said(PhoneWindow& w, int n) {
  for (int i = 1; i <= n; ++i) {
    w.engine(line_event(i, fmt::format("Line {} of the meeting about the plan", i),
                        fmt::format("회의 계획에 관한 {}번째 줄", i)));
  }
  ASSERT_EQ(w.until(fmt::format("document.querySelectorAll('#flow .row[data-key]').length === {}", n)),
            true);
}

// Nothing of what stands under the captions lies under the floating tab bar: the part of it
// shown ends above the bar, and the bar's pixels stay the same when it is hidden.
void foot_clear_of_the_bar(PhoneWindow& w, const testing::XDisplay& display, const std::string& where) {
  const json box = w.probe(
      "(() => { const f = document.querySelector('.pl-foot').getBoundingClientRect();"
      " const b = document.querySelector('.pl-bar').getBoundingClientRect();"
      " return {foot: Math.ceil(f.bottom), left: Math.floor(b.left), top: Math.floor(b.top),"
      " right: Math.ceil(b.right), bottom: Math.ceil(b.bottom)}; })()");
  ASSERT_TRUE(box.is_object()) << where;
  EXPECT_LE(box["foot"].get<int>(), box["top"].get<int>()) << where << " " << box;
  // Two frames drawn, and a moment for the last to reach the screen.
  const std::string settle =
      "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 100))))";
  w.probe(settle);
  const testing::ScreenImage shown = w.capture(display);
  w.probe("document.querySelector('.pl-foot').style.visibility = 'hidden'");
  w.probe(settle);
  const testing::ScreenImage bare = w.capture(display);
  w.probe("document.querySelector('.pl-foot').style.visibility = ''");
  w.probe(settle);
  ASSERT_EQ(shown.width, bare.width);
  ASSERT_GT(shown.width, 0) << "no picture of the screen";
  int differ = 0;
  for (int y = std::max(0, box["top"].get<int>()); y < std::min(shown.height, box["bottom"].get<int>()); ++y) {
    for (int x = std::max(0, box["left"].get<int>()); x < std::min(shown.width, box["right"].get<int>()); ++x) {
      const auto a = shown.at(x, y);
      const auto b = bare.at(x, y);
      if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 24) ++differ;
    }
  }
  EXPECT_EQ(differ, 0) << where << ": pixels of the tab bar that change with what stands under the captions";
}

// The card of an ended meeting says the captions stay: the newest line stays in sight above
// it, the card stays above the tab bar, and the words last heard and the sentence being
// translated are gone.
void end_card(const Screen& s) {
  testing::XDisplay display(s.width, s.height);
  PhoneWindow w(s, "room.html");
  listening(w);
  // The sentence being translated first: a draft right after a line waits.
  w.engine(draft_event(7, "회의 계획에 관한 일곱 번째"));
  lines_said(w, 6);
  w.engine(long_partial(7));
  ASSERT_EQ(
      w.until(
          "!document.getElementById('heard').hidden && !!document.querySelector('#flow .draft')"),
      true);
  w.engine({{"kind", "state"}, {"state", "stopped"}});
  ASSERT_EQ(w.until("!document.querySelector('.pl-end').hidden"), true);
  EXPECT_EQ(w.probe("document.getElementById('heard').hidden"), true) << "the words last heard stay";
  EXPECT_EQ(w.probe("document.querySelectorAll('#flow .draft, #flow .m-sweep').length"), 0)
      << "the sentence being translated still sweeps";
  const json newest = w.probe(kNewestInSight);
  EXPECT_EQ(newest["seen"], true) << "the newest line is in sight " << newest;
  // A short screen at a large text size leaves the captions their least height, which
  // shows the newest line's end; a tall one shows it whole.
  if (s.height >= kHeight) {
    EXPECT_EQ(newest["whole"], true) << "the newest line is whole " << newest;
  }
  const json card = finds(w, ".pl-end");
  ASSERT_TRUE(card.is_object()) << "the card cannot be reached";
  EXPECT_LE(newest["bottom"].get<int>(), card["top"].get<int>()) << newest << card;
  EXPECT_TRUE(above(card, json{{"top", bar_top(w)}})) << "the card above the tab bar " << card;
  EXPECT_TRUE(finds(w, ".pl-end [data-a=\"run\"]").is_object()) << "Start again cannot be reached";
  EXPECT_EQ(w.probe(std::string(kBrokenWords) + "(document.querySelector('.pl-end'))"), json::array());
  whole(w, "end card " + s.tag);
  foot_clear_of_the_bar(w, display, "end card " + s.tag);
  w.shot("phone-ended-" + s.tag + ".png");
}

TEST(PhonePages, TheEndCardLeavesTheNewestLineInSight) { end_card({.tag = "default"}); }

TEST(PhonePages, TheEndCardLeavesTheNewestLineInSightAt200PercentText) {
  end_card({.scale = 2, .tag = "200"});
}

TEST_P(PhonePagesOnAShortScreen, TheEndCardLeavesTheNewestLineInSight) { end_card(GetParam()); }

// The words being heard stand between the captions and the tab bar, where they can be read,
// through the whole meeting, however long the sentence; the newest line stays in sight.
void heard_in_sight(const Screen& s) {
  testing::XDisplay display(s.width, s.height);
  PhoneWindow w(s, "room.html");
  listening(w);
  lines_said(w, 3);
  w.engine(long_partial(4));
  ASSERT_EQ(w.until("!document.getElementById('heard').hidden"), true);
  const json heard = finds(w, "#heard");
  const json back = finds(w, "#back");
  ASSERT_TRUE(heard.is_object()) << "the words heard cannot be seen at all";
  EXPECT_TRUE(above(heard, back)) << heard << back;
  EXPECT_TRUE(above(back, json{{"top", bar_top(w)}})) << back;
  EXPECT_EQ(w.probe("(() => { const f = document.querySelector('.pl-foot').getBoundingClientRect();"
                    " return f.bottom <= document.querySelector('.pl-bar').getBoundingClientRect().top"
                    " && f.top >= document.getElementById('flow').getBoundingClientRect().bottom - 1;"
                    " })()"),
            true)
      << "the words stand between the captions and the bar";
  const json newest = w.probe(kNewestInSight);
  EXPECT_EQ(newest["seen"], true) << "the newest line stays in sight above the words heard " << newest;
  whole(w, "heard " + s.tag);
  foot_clear_of_the_bar(w, display, "heard " + s.tag);
  w.shot("phone-heard-" + s.tag + ".png");
}

TEST(PhonePages, TheWordsHeardStandAboveTheTabBar) { heard_in_sight({.tag = "default"}); }
TEST(PhonePages, TheWordsHeardStandAboveTheTabBarAt200PercentText) {
  heard_in_sight({.scale = 2, .tag = "200"});
}
TEST_P(PhonePagesOnAShortScreen, TheWordsHeardStandAboveTheTabBar) { heard_in_sight(GetParam()); }

// After a failure its message and buttons, Home too, stand above the bar where a finger
// reaches them, and the empty screen no longer says it listens. A failure after a long
// sentence leaves the captions in sight and the words last heard go.
void failure_in_reach(const Screen& s) {
  testing::XDisplay display(s.width, s.height);
  PhoneWindow w(s, "room.html");
  listening(w);
  w.engine({{"kind", "state"}, {"state", "failed"}, {"error", "recogniser crashed"}});
  ASSERT_EQ(w.until("!!document.querySelector('#msg [data-a=\"alt\"]')"), true);
  const int bar = bar_top(w);
  const json text = finds(w, "#msg p");
  const json retry = finds(w, "#msg [data-a=\"run\"]");
  const json home = finds(w, "#msg [data-a=\"alt\"]");
  const json back = finds(w, "#back");
  ASSERT_TRUE(retry.is_object()) << "Try again cannot be reached";
  ASSERT_TRUE(home.is_object()) << "Home cannot be reached";
  ASSERT_TRUE(text.is_object());
  EXPECT_TRUE(above(retry, json{{"top", bar}})) << retry;
  EXPECT_TRUE(above(home, json{{"top", bar}})) << home;
  EXPECT_TRUE(above(text, back) || above(back, text)) << "the message over the pill " << text << back;
  EXPECT_EQ(w.probe("document.querySelector('.pl-empty').textContent === t('room.live.stopped_title')"),
            true)
      << w.probe("document.querySelector('.pl-empty').textContent");
  EXPECT_TRUE(above(finds(w, ".pl-empty p"), text)) << "the empty state clear of the message";
  EXPECT_EQ(w.probe(std::string(kBrokenWords) + "(document.getElementById('msg'))"), json::array());
  whole(w, "failure " + s.tag);
  w.shot("phone-failure-" + s.tag + ".png");
  tap(w, retry);
  ASSERT_TRUE(w.spin_until("start", 2)) << "Try again starts again";
  EXPECT_EQ(w.calls("mark_moment"), 0) << "the tap is not the bar's";

  w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "Mic"}});
  lines_said(w, 3);
  w.engine(long_partial(4));
  ASSERT_EQ(w.until("!document.getElementById('heard').hidden"), true);
  w.engine({{"kind", "state"}, {"state", "failed"}, {"error", "recogniser crashed"}});
  ASSERT_EQ(w.until("!!document.querySelector('#msg [data-a=\"alt\"]')"), true);
  EXPECT_EQ(w.probe("document.getElementById('heard').hidden"), true) << "the words last heard stay";
  const json newest = w.probe(kNewestInSight);
  EXPECT_EQ(newest["seen"], true) << "the newest line is in sight " << newest;
  EXPECT_TRUE(above(finds(w, "#msg [data-a=\"run\"]"), json{{"top", bar_top(w)}}));
  EXPECT_EQ(w.probe(std::string(kBrokenWords) + "(document.getElementById('msg'))"), json::array());
  whole(w, "failure after a sentence " + s.tag);
  foot_clear_of_the_bar(w, display, "failure after a sentence " + s.tag);
  w.shot("phone-failure-after-lines-" + s.tag + ".png");
  tap(w, finds(w, "#msg [data-a=\"alt\"]"));
  EXPECT_EQ(w.until("location.pathname.endsWith('home.html')"), true);
}

TEST(PhonePages, AFailuresMessageAndButtonsStandAboveTheTabBar) {
  failure_in_reach({.tag = "default"});
}
TEST(PhonePages, AFailuresMessageAndButtonsStandAboveTheTabBarAt200PercentText) {
  failure_in_reach({.scale = 2, .tag = "200"});
}
TEST_P(PhonePagesOnAShortScreen, AFailuresMessageAndButtonsStandAboveTheTabBar) {
  failure_in_reach(GetParam());
}

// A phone not ready to caption says why, by its tier's next step, and its button opens the
// settings instead of trying again.
void not_ready(const Screen& s) {
  testing::XDisplay display(s.width, s.height);
  PhoneWindow w(s, "room.html");
  listening(w);
  w.engine({{"kind", "state"},
            {"state", "failed"},
            {"code", "phone-not-ready"},
            {"error", "no speech pack"},
            {"tier", {{"tier", "none"}, {"next", "pack-download"}}}});
  ASSERT_EQ(w.until("!!document.querySelector('#msg [data-a=\"run\"]')"), true);
  const std::string why = s.phone == Phone::Android ? "setup.models.system.pack_missing_android"
                                                    : "setup.models.system.pack_missing";
  EXPECT_EQ(w.probe("[document.querySelector('#msg p').textContent === t('" + why + "'),"
                    " document.querySelector('#msg [data-a=\"run\"]').textContent === "
                    "t('captions.settings')]"),
            json::array({true, true}))
      << w.probe("document.getElementById('msg').textContent");
  const json settings = finds(w, "#msg [data-a=\"run\"]");
  ASSERT_TRUE(above(settings, json{{"top", bar_top(w)}})) << settings;
  EXPECT_TRUE(finds(w, "#msg [data-a=\"alt\"]").is_object()) << "Home too";
  EXPECT_EQ(w.probe(std::string(kBrokenWords) + "(document.getElementById('msg'))"), json::array());
  whole(w, "not ready " + s.tag);
  tap(w, settings);
  ASSERT_TRUE(w.spin_until("open_window", 1));
  EXPECT_EQ(w.opened().back().value("label", ""), "settings");
  EXPECT_EQ(w.calls("start"), 1) << "nothing started again";
}

TEST(PhonePages, APhoneNotReadySaysWhyAndOpensTheSettings) { not_ready({.tag = "default"}); }
TEST(PhonePages, APhoneNotReadySaysWhyAndOpensTheSettingsAt200PercentText) {
  not_ready({.scale = 2, .tag = "200"});
}
TEST_P(PhonePagesOnAShortScreen, APhoneNotReadySaysWhyAndOpensTheSettings) { not_ready(GetParam()); }

// Read back before the meeting ended, the newest line is off screen: Back to live still
// shows, where a finger reaches it, and brings the newest line back.
void back_to_live_after_the_end(const Screen& s) {
  testing::XDisplay display(s.width, s.height);
  PhoneWindow w(s, "room.html");
  listening(w);
  lines_said(w, 12);
  w.probe("(() => { const f = document.getElementById('flow'); f.scrollTop = 0;"
          " f.dispatchEvent(new WheelEvent('wheel', {deltaY: -400, bubbles: true})); })()");
  ASSERT_EQ(w.until("!document.getElementById('follow').hidden"), true);
  w.engine({{"kind", "state"}, {"state", "stopped"}});
  ASSERT_EQ(w.until("!document.querySelector('.pl-end').hidden"), true);
  const std::string newest_in_sight = std::string("(") + kNewestInSight + ").then((n) => n.seen)";
  EXPECT_EQ(w.probe(newest_in_sight), false) << "read back, the newest line is off screen";
  const json follow = finds(w, "#follow");
  ASSERT_TRUE(follow.is_object()) << "no way back to the newest line";
  const json card = finds(w, ".pl-end");
  EXPECT_TRUE(above(follow, card)) << follow << card;
  EXPECT_TRUE(above(card, json{{"top", bar_top(w)}})) << card;
  whole(w, "ended, read back " + s.tag);
  foot_clear_of_the_bar(w, display, "ended, read back " + s.tag);
  w.shot("phone-ended-read-back-" + s.tag + ".png");
  tap(w, follow);
  EXPECT_EQ(w.until(newest_in_sight), true);
  EXPECT_EQ(w.probe("document.getElementById('follow').hidden"), true);
}

TEST(PhonePages, BackToLiveShowsAfterTheEndWhileReadingBack) {
  back_to_live_after_the_end({.tag = "default"});
}
TEST(PhonePages, BackToLiveShowsAfterTheEndWhileReadingBackAt200PercentText) {
  back_to_live_after_the_end({.scale = 2, .tag = "200"});
}
TEST_P(PhonePagesOnAShortScreen, BackToLiveShowsAfterTheEndWhileReadingBack) {
  back_to_live_after_the_end(GetParam());
}

// ---- Korean words kept whole

// Korean captions, notes and their words heard, long enough to wrap on a phone.
const char* const kKoreanLines[] = {
    "올해 예산과 일정에 관한 대한민국 정부의 새로운 발표를 함께 살펴보겠습니다",
    "이 문장입니다 그리고 다음 분기의 채용 계획과 마케팅 예산도 함께 논의하겠습니다",
    "마지막으로 회의록을 정리해서 모든 참석자에게 오늘 오후까지 보내 드리겠습니다",
};

// The live screen's long texts in Korean, in a Korean or an English interface: the
// captions, a sentence being translated, the notes, the Ask tab, the caption and stop
// sheets and the end card break their lines between words only, and Korean text keeps
// its words whole by its computed style.
void korean_kept_whole(const Screen& s) {
  testing::XDisplay display(s.width, s.height);
  PhoneWindow w(s, "room.html");
  listening(w);
  // The sentence being translated first: a draft right after a line waits.
  w.engine(draft_event(4, kKoreanLines[1]));
  int id = 1;
  for (const char* ko : kKoreanLines) {
    w.engine(line_event(id++, "We will look at this year's budget and the schedule together", ko));
  }
  ASSERT_EQ(w.until("document.querySelectorAll('#flow .row[data-key]').length === 3 && "
                    "!!document.querySelector('#flow .draft')"),
            true);
  const std::string broken = std::string(kBrokenWords);
  EXPECT_EQ(
      w.probe("getComputedStyle(document.querySelector('#flow .row[data-key] .ko')).wordBreak"),
      "keep-all")
      << s.tag;
  EXPECT_EQ(w.probe(broken + "(document.getElementById('flow'))"), json::array())
      << "captions " << s.tag;
  w.shot("phone-korean-captions-" + s.tag + ".png");

  w.engine(
      {{"kind", "notes"},
       {"notes",
        {{"summary", {{"text", kKoreanLines[0]}}},
         {"decisions", json::array({{{"text", kKoreanLines[2]}, {"lines", json::array({1})}}})},
         {"actions", json::array({{{"task", kKoreanLines[1]}, {"owner", "김민지"}}})}}}});
  w.probe("document.querySelector('.pl-bar [data-b=\"notes\"]').click()");
  ASSERT_EQ(
      w.until("document.documentElement.dataset.tab === 'notes' && "
              "!document.querySelector('.pl-leaving') && !!document.querySelector('.pl-card')"),
      true);
  EXPECT_EQ(w.probe(broken + "(document.querySelector('.pl-notes'))"), json::array())
      << "notes " << s.tag;
  w.shot("phone-korean-notes-" + s.tag + ".png");
  w.probe("document.querySelector('.pl-bar [data-b=\"ask\"]').click()");
  ASSERT_EQ(w.until("document.documentElement.dataset.tab === 'ask' && "
                    "!document.querySelector('.pl-leaving')"),
            true);
  EXPECT_EQ(w.probe(broken + "(document.querySelector('.pl-ask'))"), json::array())
      << "ask " << s.tag;
  w.shot("phone-korean-ask-" + s.tag + ".png");
  w.probe("document.querySelector('.pl-bar [data-b=\"ask\"]').click()");
  ASSERT_EQ(w.until("document.documentElement.dataset.tab === 'live'"), true);

  for (const auto& [button, sheet] :
       {std::pair{"more", ".p-captions"}, std::pair{"end", ".p-stop"}}) {
    w.probe(std::string("document.querySelector('.pl-bar [data-b=\"") + button + "\"]').click()");
    ASSERT_EQ(w.until(std::string("(() => { const s = document.querySelector('") + sheet +
                      ".up'); return !!s && getComputedStyle(s).transform === 'none'; })()"),
              true);
    EXPECT_EQ(w.probe(broken + "(document.querySelector('" + sheet + "'))"), json::array())
        << sheet << " " << s.tag;
    w.shot(std::string("phone-korean-") + button + "-sheet-" + s.tag + ".png");
    EXPECT_EQ(w.probe("lumraSheetBack()"), true);
    ASSERT_EQ(w.until(std::string("!document.querySelector('") + sheet + "')"), true);
  }

  w.engine({{"kind", "state"}, {"state", "stopped"}});
  ASSERT_EQ(w.until("!document.querySelector('.pl-end').hidden"), true);
  EXPECT_EQ(w.probe(broken + "(document.querySelector('.pl-end'))"), json::array())
      << "end card " << s.tag;
  EXPECT_EQ(w.probe(broken + "(document.querySelector('.pl-top'))"), json::array())
      << "status " << s.tag;
  EXPECT_EQ(w.probe(broken + "(document.getElementById('flow'))"), json::array())
      << "captions " << s.tag;
}

class PhoneLiveInKorean : public ::testing::TestWithParam<Screen> {};

TEST_P(PhoneLiveInKorean, KoreanWordsStayWhole) { korean_kept_whole(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    PhonePages, PhoneLiveInKorean,
    ::testing::Values(Screen{360, 640, Phone::Android, 1, "ko", "360x640-ko"},
                      Screen{360, 640, Phone::Android, 1, "en", "360x640-en"},
                      Screen{360, 640, Phone::IPhone, 2, "ko", "360x640-ko-200"},
                      Screen{390, 844, Phone::IPhone, 2, "en", "390x844-en-200"}),
    screen_name);

// Home with its tabs, a saved meeting and every settings page in Korean break their lines
// between words only.
void korean_pages_whole(const Screen& s) {
  testing::XDisplay display(s.width, s.height);
  const std::string broken = std::string(kBrokenWords) + "(document.body)";
  {
    PhoneWindow w(s, "home.html");
    ASSERT_EQ(w.until("!!window.homePage && homePage.tab === 'home' && "
                      "document.querySelectorAll('#recent .h-meeting').length === 3"),
              true);
    EXPECT_EQ(w.probe("getComputedStyle(document.body).wordBreak"), "keep-all");
    EXPECT_EQ(w.probe(broken), json::array()) << "home " << s.tag;
    for (const char* tab : {"meetings", "terms"}) {
      w.probe(std::string("document.querySelector('.h-tab[data-tab=\"") + tab + "\"]').click()");
      ASSERT_EQ(w.until(std::string("homePage.tab === '") + tab + "'"), true);
      EXPECT_EQ(w.probe(broken), json::array()) << tab << " " << s.tag;
    }
    w.probe("document.querySelector('#all-meetings .h-meeting').click()");
    ASSERT_EQ(w.until("location.pathname.endsWith('saved.html') && !!document.querySelector('#main "
                      ".s-meta')"),
              true);
    EXPECT_EQ(w.probe(broken), json::array()) << "saved " << s.tag;
    w.shot("phone-korean-saved-" + s.tag + ".png");
  }
  PhoneWindow w(s, "settings.html");
  ASSERT_EQ(
      w.until("!!window.SettingsPage && document.querySelectorAll('#sidebar .nav').length > 2"),
      true);
  ASSERT_EQ(w.probe("SettingsPage.loaded.then(() => true)"), true);
  EXPECT_EQ(w.probe(broken), json::array()) << "the settings' pages " << s.tag;
  const json pages = w.probe(
      "Array.from(document.querySelectorAll('#sidebar .nav[data-page]')).map((b) => "
      "b.dataset.page)");
  ASSERT_TRUE(pages.is_array());
  for (const auto& page : pages) {
    const std::string id = page.get<std::string>();
    w.probe("document.querySelector('#sidebar .nav[data-page=\"" + id + "\"]').click()");
    ASSERT_EQ(w.until("!document.documentElement.classList.contains('s-listing')"), true);
    EXPECT_EQ(w.probe(broken), json::array()) << id << " " << s.tag;
    w.shot("phone-korean-settings-" + id + "-" + s.tag + ".png");
    ASSERT_EQ(w.probe("lumraBack()"), true);
    ASSERT_EQ(w.until("document.documentElement.classList.contains('s-listing')"), true);
  }
}

TEST(PhonePages, KoreanWordsStayWholeOnHomeASavedMeetingAndTheSettings) {
  korean_pages_whole({360, 640, Phone::Android, 1, "ko", "360x640-ko"});
}
TEST(PhonePages, KoreanWordsStayWholeOnHomeASavedMeetingAndTheSettingsAt200PercentText) {
  korean_pages_whole({360, 640, Phone::IPhone, 2, "ko", "360x640-ko-200"});
}

// ---- nothing wider than the screen

// A page expression: what lies beyond the screen's sides, each box as drawn: the page
// itself scrolling sideways, a scrolling box whose content is wider than it, and any
// element that reaches past the screen where no box clips it.
const std::string kWiderThanTheScreen =
    std::string(kDrawnBox) +
    R"(  const name = (e) => (e.id ? '#' + e.id : e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/).join('.') : '')) +
      ' "' + (e.textContent || e.value || '').trim().slice(0, 24) + '"';
  const out = [];
  const page = document.scrollingElement;
  if (page.scrollWidth > innerWidth + 1) out.push('the page: ' + page.scrollWidth + ' > ' + innerWidth);
  for (const e of document.body.querySelectorAll('*')) {
    if (!e.getClientRects().length || e.closest('[hidden]')) continue;
    const s = getComputedStyle(e);
    if (s.visibility !== 'visible' && e.children.length === 0) continue;
    if ((s.overflowX === 'auto' || s.overflowX === 'scroll') && e.scrollWidth > e.clientWidth + 1) {
      out.push('scrolls sideways: ' + name(e) + ' ' + e.scrollWidth + ' > ' + e.clientWidth);
    }
    const b = drawn(e);
    if (b.width <= 0 || b.height <= 0) continue;
    // A box that scrolls lets its content be reached sideways: only one that hides it clips.
    let clipped = false;
    for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
      const x = getComputedStyle(a).overflowX;
      if (x === 'hidden' || x === 'clip') {
        clipped = true;
        break;
      }
    }
    if (!clipped && (b.right > innerWidth + 1 || b.left < -1)) out.push(name(e) + ' ' + Math.round(b.left) + '..' + Math.round(b.right));
  }
  return out;
})())";

class PhoneSettingsOnEveryScreen : public ::testing::TestWithParam<Screen> {};

// Every settings page, its advanced rows shown, stays within the screen's width at every
// text size: rows wrap, fields and choices take the width they are given.
TEST_P(PhoneSettingsOnEveryScreen, EveryPageStaysWithinTheScreensWidth) {
  const Screen& s = GetParam();
  testing::XDisplay display(s.width, s.height);
  PhoneWindow w(s, "settings.html");
  ASSERT_EQ(
      w.until("!!window.SettingsPage && document.querySelectorAll('#sidebar .nav').length > 2"),
      true);
  ASSERT_EQ(w.probe("SettingsPage.loaded.then(() => true)"), true);
  const json pages = w.probe(
      "Array.from(document.querySelectorAll('#sidebar .nav[data-page]')).map((b) => "
      "b.dataset.page)");
  ASSERT_TRUE(pages.is_array() && pages.size() > 2) << pages;
  EXPECT_EQ(w.probe(kWiderThanTheScreen), json::array()) << "the list of pages";
  for (const auto& page : pages) {
    const std::string id = page.get<std::string>();
    SCOPED_TRACE(id);
    w.probe("document.querySelector('#sidebar .nav[data-page=\"" + id + "\"]').click()");
    ASSERT_EQ(w.until("!document.documentElement.classList.contains('s-listing')"), true);
    w.probe(
        "(() => { const a = document.getElementById('advanced-link');"
        " if (a && a.getAttribute('aria-expanded') !== 'true') a.click(); })()");
    EXPECT_EQ(w.probe(kWiderThanTheScreen), json::array()) << id << " " << s.tag;
    w.shot("phone-settings-" + id + "-" + s.tag + ".png");
    ASSERT_EQ(w.probe("lumraBack()"), true);
    ASSERT_EQ(w.until("document.documentElement.classList.contains('s-listing')"), true);
  }
}

const Screen kEveryScreen[] = {
    {320, 568, Phone::IPhone, 1, "en", "320x568"},
    {320, 568, Phone::IPhone, 2, "en", "320x568-200"},
    {360, 640, Phone::Android, 1, "en", "360x640"},
    {360, 640, Phone::Android, 2, "en", "360x640-200"},
    {375, 667, Phone::IPhone, 2, "en", "375x667-200"},
    {390, 844, Phone::Android, 1, "en", "390x844"},
    {390, 844, Phone::Android, 2, "en", "390x844-200"},
    {320, 568, Phone::Android, 2, "ko", "320x568-ko-200"},
    {360, 640, Phone::IPhone, 2, "es", "360x640-es-200"},
};

// A page expression: the foot's buttons that are not wholly in sight, between the foot's
// visible top and the tab bar, where a finger's tap lands on them; and whether the foot
// shows that more of it lies below.
constexpr const char* kFootOutOfSight = R"(new Promise((done) => requestAnimationFrame(() =>
  requestAnimationFrame(() => {
    const drawn = (e) => {
      let zoom = 1;
      for (let n = e; n && n.nodeType === 1; n = n.parentElement) zoom *= parseFloat(getComputedStyle(n).zoom) || 1;
      const r = e.getBoundingClientRect();
      const own = e.offsetWidth || r.width;
      const k = Math.abs(r.width - own) <= Math.abs(r.width - own * zoom) ? zoom : 1;
      return {left: r.left * k, right: r.right * k, top: r.top * k, bottom: r.bottom * k};
    };
    const foot = document.querySelector('.pl-foot');
    const f = foot.getBoundingClientRect();
    const bar = document.querySelector('.pl-bar').getBoundingClientRect().top;
    const out = [];
    for (const b of foot.querySelectorAll('button')) {
      if (!b.getClientRects().length || b.closest('[hidden]') || getComputedStyle(b).display === 'none') continue;
      const r = drawn(b);
      const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
      const seen = r.top >= f.top - 1 && r.bottom <= Math.min(f.bottom, bar) + 1 && !!hit && b.contains(hit);
      if (!seen) out.push(b.textContent.trim());
    }
    done({out, more: foot.classList.contains('pl-more'), scrolls: foot.scrollHeight > foot.clientHeight + 1,
      band: [Math.round(f.left), Math.round(f.bottom - 24), Math.round(f.right), Math.round(f.bottom)]});
  }))))";

// The pixels of the screen's box `band` ({left, top, right, bottom}) that differ between
// two pictures of it.
int differing(const testing::ScreenImage& a, const testing::ScreenImage& b, const json& band) {
  int n = 0;
  for (int y = std::max(0, band[1].get<int>()); y < std::min(a.height, band[3].get<int>()); ++y) {
    for (int x = std::max(0, band[0].get<int>()); x < std::min(a.width, band[2].get<int>()); ++x) {
      const auto p = a.at(x, y);
      const auto q = b.at(x, y);
      if (std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 24) ++n;
    }
  }
  return n;
}

// What stands under the captions once the meeting stopped or failed: each of its buttons is
// in sight, or the foot's lower edge shows that more lies below, and scrolled to its end
// the foot shows them.
void foot_in_sight(const Screen& s, const std::string& state) {
  testing::XDisplay display(s.width, s.height);
  PhoneWindow w(s, "room.html");
  listening(w);
  lines_said(w, 3);
  w.engine(state == "failed"
               ? json{{"kind", "state"}, {"state", "failed"}, {"error", "recogniser crashed"}}
               : json{{"kind", "state"}, {"state", "stopped"}});
  ASSERT_EQ(w.until(state == "failed" ? "!!document.querySelector('#msg [data-a=\"alt\"]')"
                                      : "!document.querySelector('.pl-end').hidden"),
            true);
  const std::string where = state + " " + s.tag;
  const json first = w.probe(kFootOutOfSight);
  ASSERT_TRUE(first.is_object()) << first;
  const std::string settle =
      "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() "
      "=> done(true), 300))))";
  w.probe(settle);
  w.shot("phone-foot-" + state + "-" + s.tag + ".png");
  if (first["out"].empty()) {
    EXPECT_EQ(first["more"], false)
        << where << ": no sign while the foot shows everything " << first;
    return;
  }
  EXPECT_EQ(first["scrolls"], true)
      << where << ": buttons out of sight in a foot that cannot scroll " << first;
  EXPECT_EQ(first["more"], true) << where << ": buttons out of sight with no sign " << first;
  // The sign is drawn: the foot's lower edge shows otherwise without it.
  const testing::ScreenImage marked = w.capture(display);
  w.probe(
      "(() => { document.head.insertAdjacentHTML('beforeend',"
      " '<style>.pl-test-bare .pl-more-sign { visibility: hidden; }</style>');"
      " document.querySelector('.pl-foot').classList.add('pl-test-bare'); })()");
  w.probe(settle);
  const testing::ScreenImage bare = w.capture(display);
  w.probe("document.querySelector('.pl-foot').classList.remove('pl-test-bare')");
  ASSERT_GT(marked.width, 0) << "no picture of the screen";
  EXPECT_GT(differing(marked, bare, first["band"]), 60)
      << where << ": the sign does not show " << first;
  // At its end the foot shows every button, and the sign goes.
  w.probe(
      "(() => { const f = document.querySelector('.pl-foot'); f.scrollTop = f.scrollHeight; })()");
  const json end = w.probe(kFootOutOfSight);
  EXPECT_EQ(end["out"], json::array()) << where << ": scrolled to its end " << end;
  EXPECT_EQ(end["more"], false) << where << " " << end;
  w.shot("phone-foot-" + state + "-end-" + s.tag + ".png");
}

class PhoneFootOnEveryScreen : public ::testing::TestWithParam<Screen> {};

TEST_P(PhoneFootOnEveryScreen, TheEndCardsButtonsAreInSightOrTheFootSaysItScrolls) {
  foot_in_sight(GetParam(), "stopped");
}
TEST_P(PhoneFootOnEveryScreen, AFailuresButtonsAreInSightOrTheFootSaysItScrolls) {
  foot_in_sight(GetParam(), "failed");
}

INSTANTIATE_TEST_SUITE_P(PhonePages, PhoneFootOnEveryScreen, ::testing::ValuesIn(kEveryScreen),
                         screen_name);

INSTANTIATE_TEST_SUITE_P(PhonePages, PhoneSettingsOnEveryScreen, ::testing::ValuesIn(kEveryScreen),
                         screen_name);

INSTANTIATE_TEST_SUITE_P(PhonePages, PhonePagesOnAShortScreen, ::testing::ValuesIn(kShortScreens),
                         screen_name);

}  // namespace
}  // namespace lumra::web
