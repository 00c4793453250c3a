// The phone's pages in the real web view at a phone's size, with a phone's user agent:
// Home with its tabs, the start replacing it with the live screen (Back does not walk
// back to it), the live screen's tab bar and a sheet that Back closes; screenshots at the
// default and at 200 % text go into the build's screens folder, and nothing is cut off
// or overlaps.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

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

// What an Android phone's web view tells the page, and its text size.
std::string phone_script(double scale) {
  return fmt::format(
      "Object.defineProperty(navigator, 'userAgent', {{get: () => 'Mozilla/5.0 (Linux; Android 14; "
      "Pixel 8) AppleWebKit/537.36 Mobile Safari/537.36'}});"
      "Object.defineProperty(navigator, 'maxTouchPoints', {{get: () => 5}});"
      "window.LumraTextSize = {{fontScale: () => {}}};",
      scale);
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
  explicit PhoneWindow(double scale) : app_({"room"}) {
    app_.on_call([this](wv::Call& c) { return take(c); });
    wv::WindowSpec spec;
    spec.label = "room";
    spec.page = "home.html";
    spec.title = "Lumra";
    spec.width = kWidth;
    spec.height = kHeight;
    spec.init_scripts = {phone_script(scale)};
    window_ = app_.open(spec);
    if (!app_.spin([&] { return calls_["saved_notes_list"] > 0; }, 180s)) {
      throw std::runtime_error("Home did not load");
    }
  }

  json probe(const std::string& expression) { return app_.probe(*window_, expression); }
  int calls(const std::string& name) {
    std::lock_guard lock(app_.mutex());
    return calls_[name];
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
    if (c.name == "get_settings") {
      answer = {
          {"settings",
           {{"ui_language", "es"},
            {"profile", "meeting"},
            {"mode", "room"},
            {"caption_size", 28},
            {"meeting_pair", "en-ko"}}},
          {"mobile", true},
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
    } else if (c.name == "shortcuts_status" || c.name == "missed_lines") {
      answer = json::array();
    } else if (c.name == "refresh_phone_tier") {
      answer = {{"tier", "base"}, {"next", "ai-download"}};
    }
    c.responder->resolve(answer);
    return true;
  }

  PageApp app_;
  wv::WindowPtr window_;
  std::map<std::string, int> calls_;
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

}  // namespace
}  // namespace lumra::web
