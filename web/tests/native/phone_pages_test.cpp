// The phone's pages in the real web view at a phone's size, with a phone's user agent:
// Home with its tabs, the start replacing it with the live screen (Back does not walk
// back to it), the live screen's tab bar and a sheet that Back closes; screenshots at the
// default and at 200 % text go into the build's screens folder, and nothing is cut off
// or overlaps. What only a real engine shows: the caption slider under a finger at every
// text zoom, a line's controls and its language tag in sight of a finger, the topic
// banner, the end card beside the newest line and the ask field's words whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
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
    const bool home = page == "home.html";
    if (!app_.spin([&] { return calls_[home ? "saved_notes_list" : "start"] > 0; }, 180s)) {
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
    } else if (c.name == "get_settings") {
      answer = {
          {"settings",
           {{"ui_language", language_},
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

}  // namespace
}  // namespace lumra::web
