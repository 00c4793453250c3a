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

// Texts whose boxes overlap another's, among the visible controls and headings.
constexpr const char* kOverlaps = R"((() => {
  const els = Array.from(document.querySelectorAll('button, h2, h3, .pl-chip, .pl-status, .pl-clock'))
      .filter((e) => e.getClientRects().length && !e.closest('[hidden]') && e.offsetParent !== null);
  const boxes = els.map((e) => [e, e.getBoundingClientRect()]).filter(([, r]) => r.width > 0 && r.height > 0);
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
                       std::string language = "es")
      : app_({"room"}), language_(std::move(language)) {
    app_.on_call([this](wv::Call& c) { return take(c); });
    wv::WindowSpec spec;
    spec.label = "room";
    spec.page = page;
    spec.title = "Lumra";
    spec.width = kWidth;
    spec.height = kHeight;
    spec.init_scripts = {phone_script(scale, phone)};
    window_ = app_.open(spec);
    const char* loaded = page == "home.html"   ? "saved_notes_list"
                         : page == "room.html" ? "start"
                                               : "get_settings";
    if (!app_.spin([&] { return calls_[loaded] > 0; }, 180s)) {
      throw std::runtime_error(page + " did not load");
    }
  }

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
          {"platform", "android"},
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

// The card of an ended meeting says the captions stay: the newest line stays in sight above
// it, and the card stays above the tab bar.
void end_card(double scale, const std::string& tag) {
  testing::XDisplay display(kWidth, kHeight);
  PhoneWindow w(scale, Phone::Android, "room.html");
  listening(w);
  for (int i = 1; i <= 6; ++i) {
    w.engine(line_event(i, fmt::format("Line {} of the meeting about the plan", i),
                        fmt::format("회의 계획에 관한 {}번째 줄", i)));
  }
  ASSERT_EQ(w.until("document.querySelectorAll('#flow .row[data-key]').length === 6"), true);
  w.engine({{"kind", "state"}, {"state", "stopped"}});
  ASSERT_EQ(w.until("!document.querySelector('.pl-end').hidden"), true);
  json seen = w.probe(
      "new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {"
      " const rows = document.querySelectorAll('#flow .row[data-key]');"
      " const b = rows[rows.length - 1].querySelector('.p-bubble').getBoundingClientRect();"
      " const hit = document.elementFromPoint(b.left + 12, b.bottom - 8);"
      " const flow = document.getElementById('flow').getBoundingClientRect();"
      " const card = document.querySelector('.pl-end').getBoundingClientRect();"
      " const bar = document.querySelector('.pl-bar').getBoundingClientRect();"
      " done({newest: !!hit && rows[rows.length - 1].contains(hit), whole: b.top >= flow.top,"
      " above: b.bottom <= card.top, clear: card.bottom <= bar.top}); })))");
  EXPECT_EQ(seen["newest"], true) << "the newest line is in sight " << seen;
  EXPECT_EQ(seen["whole"], true) << "the newest line is whole " << seen;
  EXPECT_EQ(seen["above"], true) << seen;
  EXPECT_EQ(seen["clear"], true) << "the card above the tab bar " << seen;
  whole(w, "end card " + tag);
  w.shot("phone-ended-" + tag + ".png");
}

TEST(PhonePages, TheEndCardLeavesTheNewestLineInSight) { end_card(1, "default"); }

TEST(PhonePages, TheEndCardLeavesTheNewestLineInSightAt200PercentText) { end_card(2, "200"); }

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

// The words being heard stand above the tab bar and the back pill, where they can be read,
// through the whole meeting.
void heard_in_sight(double scale, const std::string& tag) {
  testing::XDisplay display(kWidth, kHeight);
  PhoneWindow w(scale, Phone::Android, "room.html");
  listening(w);
  for (int i = 1; i <= 3; ++i) {
    w.engine(line_event(i, fmt::format("Line {} said in the meeting.", i),
                        fmt::format("회의에서 한 {}번째 말.", i)));
  }
  w.engine({{"kind", "partial"},
            {"id", 4},
            {"source", "And now the words that are being heard at this very moment"},
            {"tail", "by the recogniser"}});
  ASSERT_EQ(w.until("!document.getElementById('heard').hidden"), true);
  const json heard = finds(w, "#heard");
  const json back = finds(w, "#back");
  ASSERT_TRUE(heard.is_object()) << "the words heard cannot be seen at all";
  EXPECT_TRUE(above(heard, back)) << heard << back;
  EXPECT_TRUE(above(back, json{{"top", bar_top(w)}})) << back;
  EXPECT_EQ(w.probe("(() => { const r = document.getElementById('heard').getBoundingClientRect();"
                    " return r.bottom <= document.querySelector('.pl-bar').getBoundingClientRect().top"
                    " && r.top >= document.getElementById('flow').getBoundingClientRect().bottom - 1;"
                    " })()"),
            true)
      << "the whole line stands between the captions and the bar";
  EXPECT_EQ(w.probe("(() => { const rows = document.querySelectorAll('#flow .row[data-key]');"
                    " const b = rows[rows.length - 1].getBoundingClientRect();"
                    " const hit = document.elementFromPoint(b.left + 12, b.bottom - 8);"
                    " return !!hit && rows[rows.length - 1].contains(hit); })()"),
            true)
      << "the newest line stays in sight above the words heard";
  whole(w, "heard " + tag);
  w.shot("phone-heard-" + tag + ".png");
}

TEST(PhonePages, TheWordsHeardStandAboveTheTabBar) { heard_in_sight(1, "default"); }
TEST(PhonePages, TheWordsHeardStandAboveTheTabBarAt200PercentText) { heard_in_sight(2, "200"); }

// After a failure its message and buttons, Home too, stand above the bar where a finger
// reaches them, and the empty screen no longer says it listens.
void failure_in_reach(double scale, const std::string& tag) {
  testing::XDisplay display(kWidth, kHeight);
  PhoneWindow w(scale, Phone::Android, "room.html");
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
  whole(w, "failure " + tag);
  w.shot("phone-failure-" + tag + ".png");
  tap(w, retry);
  ASSERT_TRUE(w.spin_until("start", 2)) << "Try again starts again";
  EXPECT_EQ(w.calls("mark_moment"), 0) << "the tap is not the bar's";
  w.engine({{"kind", "state"}, {"state", "failed"}, {"error", "recogniser crashed"}});
  ASSERT_EQ(w.until("!!document.querySelector('#msg [data-a=\"alt\"]')"), true);
  tap(w, finds(w, "#msg [data-a=\"alt\"]"));
  EXPECT_EQ(w.until("location.pathname.endsWith('home.html')"), true);
}

TEST(PhonePages, AFailuresMessageAndButtonsStandAboveTheTabBar) { failure_in_reach(1, "default"); }
TEST(PhonePages, AFailuresMessageAndButtonsStandAboveTheTabBarAt200PercentText) {
  failure_in_reach(2, "200");
}

// A phone not ready to caption says why, by its tier's next step, and its button opens the
// settings instead of trying again.
void not_ready(double scale, const std::string& tag) {
  testing::XDisplay display(kWidth, kHeight);
  PhoneWindow w(scale, Phone::Android, "room.html");
  listening(w);
  w.engine({{"kind", "state"},
            {"state", "failed"},
            {"code", "phone-not-ready"},
            {"error", "no speech pack"},
            {"tier", {{"tier", "none"}, {"next", "pack-download"}}}});
  ASSERT_EQ(w.until("!!document.querySelector('#msg [data-a=\"run\"]')"), true);
  EXPECT_EQ(w.probe("[document.querySelector('#msg p').textContent === "
                    "t('setup.models.system.pack_missing_android'),"
                    " document.querySelector('#msg [data-a=\"run\"]').textContent === "
                    "t('captions.settings')]"),
            json::array({true, true}))
      << w.probe("document.getElementById('msg').textContent");
  const json settings = finds(w, "#msg [data-a=\"run\"]");
  ASSERT_TRUE(above(settings, json{{"top", bar_top(w)}})) << settings;
  EXPECT_TRUE(finds(w, "#msg [data-a=\"alt\"]").is_object()) << "Home too";
  whole(w, "not ready " + tag);
  tap(w, settings);
  ASSERT_TRUE(w.spin_until("open_window", 1));
  EXPECT_EQ(w.opened().back().value("label", ""), "settings");
  EXPECT_EQ(w.calls("start"), 1) << "nothing started again";
}

TEST(PhonePages, APhoneNotReadySaysWhyAndOpensTheSettings) { not_ready(1, "default"); }
TEST(PhonePages, APhoneNotReadySaysWhyAndOpensTheSettingsAt200PercentText) {
  not_ready(2, "200");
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

// Read back before the meeting ended, the newest line is off screen: Back to live still
// shows, where a finger reaches it, and brings the newest line back.
void back_to_live_after_the_end(double scale, const std::string& tag) {
  testing::XDisplay display(kWidth, kHeight);
  PhoneWindow w(scale, Phone::Android, "room.html");
  listening(w);
  for (int i = 1; i <= 12; ++i) {
    w.engine(line_event(i, fmt::format("Line {} of the meeting about the plan", i),
                        fmt::format("회의 계획에 관한 {}번째 줄", i)));
  }
  ASSERT_EQ(w.until("document.querySelectorAll('#flow .row[data-key]').length === 12"), true);
  w.probe("(() => { const f = document.getElementById('flow'); f.scrollTop = 0;"
          " f.dispatchEvent(new WheelEvent('wheel', {deltaY: -400, bubbles: true})); })()");
  ASSERT_EQ(w.until("!document.getElementById('follow').hidden"), true);
  w.engine({{"kind", "state"}, {"state", "stopped"}});
  ASSERT_EQ(w.until("!document.querySelector('.pl-end').hidden"), true);
  const std::string newest_in_sight =
      "(() => { const rows = document.querySelectorAll('#flow .row[data-key]');"
      " const b = rows[rows.length - 1].querySelector('.p-bubble').getBoundingClientRect();"
      " const hit = document.elementFromPoint(b.left + 12, b.bottom - 8);"
      " return !!hit && rows[rows.length - 1].contains(hit); })()";
  EXPECT_EQ(w.probe(newest_in_sight), false) << "read back, the newest line is off screen";
  const json follow = finds(w, "#follow");
  ASSERT_TRUE(follow.is_object()) << "no way back to the newest line";
  const json card = finds(w, ".pl-end");
  EXPECT_TRUE(above(follow, card)) << follow << card;
  EXPECT_TRUE(above(card, json{{"top", bar_top(w)}})) << card;
  whole(w, "ended, read back " + tag);
  w.shot("phone-ended-read-back-" + tag + ".png");
  tap(w, follow);
  EXPECT_EQ(w.until(newest_in_sight), true);
  EXPECT_EQ(w.probe("document.getElementById('follow').hidden"), true);
}

TEST(PhonePages, BackToLiveShowsAfterTheEndWhileReadingBack) {
  back_to_live_after_the_end(1, "default");
}
TEST(PhonePages, BackToLiveShowsAfterTheEndWhileReadingBackAt200PercentText) {
  back_to_live_after_the_end(2, "200");
}

}  // namespace
}  // namespace lumra::web
