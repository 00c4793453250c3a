// The captions window's real page in the web view on a private X display: fed the
// engine's events through the bridge, a final line and its translation reach the DOM
// and the screen, in the dark and the light theme; a runaway line is drawn cut.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumra/testing/contrast.hpp"
#include "lumra/testing/xvfb.hpp"
#include "page_app.hpp"

namespace lumra::web {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The captions window on its real page; the loop runs on this thread while the test
// waits. Commands the page asks at load get the answers a fresh meeting gets.
class CaptionsWindow {
 public:
  explicit CaptionsWindow(std::string theme, json settings = json::object(), double width = 640,
                          double height = 420, json missed = json::array())
      : theme_(std::move(theme)),
        extra_(std::move(settings)),
        app_({"captions"}),
        missed_(std::move(missed)) {
    app_.on_call([this](wv::Call& c) { return take(c); });
    wv::WindowSpec spec;
    spec.label = "captions";
    spec.page = "index.html";
    spec.title = "Lumra";
    spec.width = width;
    spec.height = height;
    spec.centred = true;
    window_ = app_.open(spec);
    if (!app_.spin([&] { return calls_["start"] > 0 && calls_["theme_shown"] > 0; }, 60s)) {
      throw std::runtime_error("the captions page did not start");
    }
  }

  // The JSON value of an expression evaluated in the page.
  json probe(const std::string& expression) { return app_.probe(*window_, expression); }

  void engine(const json& event) { app_.app().emit("engine", event); }
  void emit(const std::string& name, const json& payload) { app_.app().emit(name, payload); }

  template <class F>
  auto during(F work) {
    return app_.during(std::move(work));
  }

  wv::Window& window() { return *window_; }

  // The meeting's kept lines, answered to `missed_lines`; a setting the next load reads.
  void missed(json lines) { missed_ = std::move(lines); }
  void set(const std::string& key, json value) { extra_[key] = std::move(value); }
  int calls(const std::string& name) { return calls_[name]; }
  template <class P>
  bool spin(P done, std::chrono::milliseconds limit) {
    return app_.spin(std::move(done), limit);
  }

 private:
  bool take(wv::Call& c) {
    ++calls_[c.name];
    json answer = nullptr;
    if (c.name == "get_settings") {
      json s = {{"theme", theme_},
                {"accent", "mint"},
                {"ui_language", "en"},
                {"profile", "meeting"},
                {"mode", "online"},
                {"source", "system"},
                {"caption_position", "floating"},
                {"show_english", true},
                {"caption_size", 30}};
      s.update(extra_);
      answer = {{"settings", s},
                {"system_theme", "dark"},
                {"platform", "linux"},
                {"pair", {{"source", "en"}, {"target", "ko"}, {"as_heard", false}}}};
    } else if (c.name == "caption_sample") {
      answer = "no";
    } else if (c.name == "wait_for_speech") {
      answer = false;
    } else if (c.name == "mode_state" || c.name == "term_meanings") {
      answer = json::object();
    } else if (c.name == "warm_state") {
      answer = "cold";
    } else if (c.name == "system_check") {
      answer = {{"warnings", json::array()}};
    } else if (c.name == "shortcuts_status") {
      answer = json::array();
    } else if (c.name == "missed_lines") {
      answer = missed_;
    }
    c.responder->resolve(answer);
    return true;
  }

  std::string theme_;
  json extra_;
  PageApp app_;
  wv::WindowPtr window_;
  std::map<std::string, int> calls_;
  json missed_;
};

json line_event(int id, const std::string& source, const std::string& target) {
  return {{"kind", "line"},
          {"id", id},
          {"source", source},
          {"target", target},
          {"lang", {{"source", "en"}, {"target", "ko"}}},
          {"speaker", nullptr},
          {"via", "device"},
          {"error", nullptr},
          {"untranslated", false},
          {"negation_flipped", false},
          {"numbers", json::array()},
          {"unsure", json::array()},
          {"glossary", json::array()},
          {"jargon", json::array()},
          {"checked", json::array()},
          {"nuance", nullptr},
          {"overlapping", false},
          {"brief", false}};
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// An element's box in screen pixels.
Box screen_box(CaptionsWindow& w, const std::string& element) {
  json r = w.probe("(() => { const b = (" + element +
                   ").getBoundingClientRect();"
                   " return {x: b.left, y: b.top, w: b.width, h: b.height}; })()");
  wv::Position at = w.window().inner_position();
  auto px = [&](const char* k) {
    return r.contains(k) && r[k].is_number() ? static_cast<int>(r[k].get<double>()) : 0;
  };
  if (!r.contains("w")) ADD_FAILURE() << r.dump();
  return {at.x + px("x"), at.y + px("y"), px("w"), px("h")};
}

bool inside(Box b, int x, int y) { return x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h; }

// Pixels of `box` (outside `but`) that differ from the box's first pixel.
int uneven_pixels(const testing::ScreenImage& shot, Box box, Box but) {
  auto first = shot.at(box.x + 2, box.y + 2);
  int n = 0;
  for (int y = box.y + 2; y < box.y + box.h - 2; y += 2) {
    for (int x = box.x + 2; x < box.x + box.w - 2; x += 2) {
      if (inside(but, x, y)) continue;
      auto p = shot.at(x, y);
      if (std::abs(p.r - first.r) + std::abs(p.g - first.g) + std::abs(p.b - first.b) > 30) ++n;
    }
  }
  return n;
}

int changed_pixels(const testing::ScreenImage& a, const testing::ScreenImage& b, Box box) {
  int n = 0;
  for (int y = box.y; y < box.y + box.h; y += 2) {
    for (int x = box.x; x < box.x + box.w; x += 2) {
      auto p = a.at(x, y);
      auto q = b.at(x, y);
      if (std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 48) ++n;
    }
  }
  return n;
}

bool bare(testing::ScreenImage::Rgb p) {
  return (p.r == 246 && p.g == 245 && p.b == 244) || (p.r == 255 && p.g == 255 && p.b == 255);
}

// The screen, taken while the window keeps drawing, once it shows what `ready` asks
// of it (or after a minute, for the test to report).
template <class P>
testing::ScreenImage screen_when(testing::XDisplay& display, CaptionsWindow& w, P ready) {
  return w.during([&] {
    auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      std::this_thread::sleep_for(150ms);
      testing::ScreenImage shot = display.capture();
      if (ready(shot) || std::chrono::steady_clock::now() > end) return shot;
    }
  });
}

void final_line_reaches_the_screen(const std::string& theme) {
  testing::XDisplay display;
  CaptionsWindow w(theme);
  EXPECT_EQ(w.probe("document.documentElement.getAttribute('data-theme')"), theme);
  EXPECT_EQ(w.probe("document.documentElement.classList.contains('bubbles')"), true);
  EXPECT_EQ(w.probe("document.documentElement.dataset.booted"), "1")
      << "the window marks itself started";

  Box box = screen_box(w, "document.getElementById('cur').parentElement");
  // The warm-up as far as the caption body shows it.
  Box warmup = screen_box(w, "document.getElementById('warmup')");
  int top = std::max(warmup.y, box.y);
  warmup.h = std::min(warmup.y + warmup.h, box.y + box.h) - top;
  warmup.y = top;
  ASSERT_GT(box.w, 100);
  ASSERT_GT(box.h, 60);
  ASSERT_GT(warmup.h, 40) << "the warm-up shows while the page starts";
  // Before any line: the window drawn, with the warm-up's skeletons in sight.
  testing::ScreenImage before = screen_when(display, w, [&](const testing::ScreenImage& shot) {
    return !bare(shot.at(box.x + box.w / 2, box.y + box.h / 2)) &&
           uneven_pixels(shot, warmup, {}) > 50;
  });
  ASSERT_GT(uneven_pixels(before, warmup, {}), 50) << "the warm-up on screen";

  w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}});
  w.engine(
      line_event(1, "We ship the second build on Friday.", "두 번째 빌드는 금요일에 배포합니다."));
  EXPECT_EQ(w.probe("document.getElementById('state').textContent"), "Listening");
  json shown = w.probe(
      "(() => { const c = document.getElementById('cur');"
      " return {ko: c.querySelector('.ko').textContent, en: c.querySelector('.en').textContent,"
      " row: document.getElementById('l1') !== null, h: c.getBoundingClientRect().height}; })()");
  EXPECT_EQ(shown["ko"], "두 번째 빌드는 금요일에 배포합니다.") << shown.dump();
  EXPECT_EQ(shown["en"], "We ship the second build on Friday.");
  EXPECT_EQ(shown["row"], true) << "the history row";
  EXPECT_GT(shown["h"].get<double>(), 20.0);

  // The line on screen: its bubble drawn where the warm-up gave way.
  Box bubble = screen_box(w, "document.querySelector('#cur .p-bubble')");
  Box line = screen_box(w, "document.getElementById('cur')");
  ASSERT_GT(bubble.w, 50);
  testing::ScreenImage after = screen_when(display, w, [&](const testing::ScreenImage& shot) {
    return changed_pixels(before, shot, bubble) > 100 && uneven_pixels(shot, warmup, line) < 10;
  });
  EXPECT_LT(uneven_pixels(after, warmup, line), 10) << "the warm-up is gone from the screen";
  int changed = changed_pixels(before, after, box);
  EXPECT_GT(changed, 150) << "the caption area's pixels change: " << changed;

  // A markup text from the engine stays text on screen too.
  w.engine(line_event(2, "<b>bold</b>", "<img src=x onerror=\"window.__bad = 1\">"));
  json hostile = w.probe(
      "({imgs: document.querySelectorAll('#cur img, #hist img').length, bad: window.__bad === 1,"
      " text: document.querySelector('#cur .ko').textContent})");
  EXPECT_EQ(hostile["imgs"], 0);
  EXPECT_EQ(hostile["bad"], false);
}

TEST(CaptionsPage, AFinalLineAndItsTranslationShowInTheDarkTheme) {
  final_line_reaches_the_screen("dark");
}

TEST(CaptionsPage, AFinalLineAndItsTranslationShowInTheLightTheme) {
  final_line_reaches_the_screen("light");
}

TEST(CaptionsPage, LongLinesPageAndTheLoadingStepsFillTheBar) {
  testing::XDisplay display;
  CaptionsWindow w("dark");
  w.engine({{"kind", "state"}, {"state", "loading"}, {"what", "translation model"}});
  json loading = w.probe(
      "({status: document.getElementById('state').textContent,"
      " warm: !document.getElementById('warmup').hidden,"
      " fill: document.getElementById('ready-bar').dataset.fill})");
  EXPECT_EQ(loading["warm"], true);
  EXPECT_EQ(loading["fill"], "0.4");
  w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}});
  std::string longer;
  for (int i = 0; i < 30; ++i) longer += "This sentence goes on, and on. ";
  w.engine(line_event(1, "long", longer));
  // A bubble is cut into pages once a frame has laid it out.
  json pages = w.probe(
      "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))).then(() => {"
      " const t = document.querySelector('#cur .ko').textContent;"
      " return {len: t.length, paging: window.captionsPage.paging}; })");
  EXPECT_EQ(pages["paging"], true) << pages.dump();
  EXPECT_LT(pages["len"].get<int>(), static_cast<int>(longer.size()));
}

// The meeting's kept lines 0 to n - 1, each in its newest form: line 1 was translated again.
json kept_lines(int n) {
  json lines = json::array();
  for (int id = 0; id < n; ++id) {
    json l = line_event(id, "Said " + std::to_string(id) + ".", "말 " + std::to_string(id));
    l["run"] = 1;
    if (id == 1) {
      l["via"] = "refined";
      l["target"] = "다시 옮긴 말 1";
    }
    lines.push_back(l);
  }
  return lines;
}
constexpr const char* kRedoneShown =
    "(() => { const r = document.getElementById('l1'); return !!r && r.textContent.includes('다시 "
    "옮긴 말 1'); })()";

// The ids of the history's rows in the order shown, and of the page's lines, once it holds
// `n` lines (or after a minute, for the test to report).
json rows_when(CaptionsWindow& w, int n) {
  const std::string count = std::to_string(n);
  return w.probe(
      "new Promise((done) => { const end = Date.now() + 60000; const look = () => {"
      " const ids = Array.from(document.querySelectorAll('#hist .r'), (r) => r.id);"
      " const page = window.captionsPage;"
      " if ((page && page.lines.length >= " +
      count + " && ids.length >= " + count +
      ") || Date.now() > end)"
      " done({ids, lines: page ? page.lines.map((l) => l.id) : null});"
      " else setTimeout(look, 50); }; look(); })");
}

json row_ids(int from, int to) {
  json ids = json::array();
  for (int id = from; id < to; ++id) ids.push_back("l" + std::to_string(id));
  return ids;
}

// A captions window that comes mid-meeting (the other main window switched to it, or its
// page reloaded for a new display language) shows the meeting's lines so far, each once,
// in order, and goes on with the live ones.
TEST(CaptionsPage, AWindowOpenedMidMeetingOrReloadedShowsTheMeetingsLinesSoFar) {
  testing::XDisplay display;
  // The state the program sends again to a page that starts while a meeting runs.
  const json listening = {{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}};
  CaptionsWindow w("dark", json::object(), 640, 420, kept_lines(40));
  w.engine(listening);
  json shown = rows_when(w, 40);
  EXPECT_EQ(shown["ids"], row_ids(0, 40)) << shown.dump();
  EXPECT_EQ(w.probe(kRedoneShown), true) << "the line translated again, in its newest translation";

  // Live lines go on after them, also one the catch-up already brought.
  w.engine(line_event(39, "Said 39.", "말 39"));
  w.engine(line_event(40, "Said 40.", "말 40"));
  shown = rows_when(w, 41);
  EXPECT_EQ(shown["ids"], row_ids(0, 41)) << shown.dump();

  // The display language changes: the page reloads and shows them all again, in Korean.
  int starts = w.calls("start");
  w.missed(kept_lines(41));
  w.set("ui_language", "ko");
  w.emit("settings", {{"ui_language", "ko"}});
  ASSERT_TRUE(w.spin([&] { return w.calls("start") > starts; }, 60s))
      << "the page did not load again";
  w.engine(listening);
  shown = rows_when(w, 41);
  EXPECT_EQ(shown["ids"], row_ids(0, 41)) << shown.dump();
  EXPECT_EQ(w.probe(kRedoneShown), true);
  json state = w.probe(
      "new Promise((done) => { const end = Date.now() + 30000; const look = () => {"
      " const s = document.getElementById('state').textContent;"
      " if (s === '듣는 중' || Date.now() > end) done(s); else setTimeout(look, 50); };"
      " look(); })");
  EXPECT_EQ(state, "듣는 중");
}

// The meeting's clock counts on screen; drawn without compositing, its digits are drawn from
// its own shadow tree and read as its text.
TEST(CaptionsPage, TheMeetingsClockCountsOnScreen) {
  testing::XDisplay display;
  CaptionsWindow w("dark");
  w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}});
  constexpr const char* kClock =
      "(() => { const c = document.getElementById('live-clock');"
      " return {own: c.textContent, drawn: c.shadowRoot ? c.shadowRoot.textContent : null,"
      " flat: window.LUMRA_FLAT_DRAWING === true}; })()";
  // From its first second on, so that nothing else moves the row while it is watched.
  json started = w.probe(
      "new Promise((done) => { const c = document.getElementById('live-clock');"
      " const look = () => c.textContent !== '0:00' ? done(c.textContent) : setTimeout(look, 20);"
      " look(); })");
  ASSERT_TRUE(started.is_string()) << started.dump();
  Box clock = screen_box(w, "document.getElementById('live-clock')");
  ASSERT_GT(clock.w, 10);
  ASSERT_GT(clock.h, 8);
  testing::ScreenImage first = screen_when(display, w, [&](const testing::ScreenImage& shot) {
    return uneven_pixels(shot, clock, {}) > 2;
  });
  ASSERT_GT(uneven_pixels(first, clock, {}), 2) << "the digits on screen";
  testing::ScreenImage later = screen_when(display, w, [&](const testing::ScreenImage& shot) {
    return changed_pixels(first, shot, clock) > 2;
  });
  EXPECT_GT(changed_pixels(first, later, clock), 2) << "the digits change on screen";
  json now = w.probe(kClock);
  EXPECT_NE(now["own"], started) << now.dump();
  if (now["flat"] == true) {
    EXPECT_EQ(now["drawn"], now["own"]) << now.dump();
  } else {
    EXPECT_EQ(now["drawn"], nullptr) << now.dump();
  }
}

// Pixels of the level bars' `box` lit in one shot and not in the other. Each shot is read
// against its own glass, taken in the gap after the first bar, since the panel turns to its
// fainter idle glass a few seconds in.
int bar_changes(const testing::ScreenImage& a, const testing::ScreenImage& b, Box box) {
  auto lit = [&](const testing::ScreenImage& shot, int x, int y) {
    auto glass = shot.at(box.x + 2, box.y + box.h / 2);
    auto p = shot.at(x, y);
    return std::abs(p.r - glass.r) + std::abs(p.g - glass.g) + std::abs(p.b - glass.b) > 60;
  };
  int n = 0;
  for (int y = box.y; y < box.y + box.h; ++y) {
    for (int x = box.x; x < box.x + box.w; ++x) n += lit(a, x, y) != lit(b, x, y);
  }
  return n;
}

// The level bars show on screen that sound arrives, also where the view draws without
// compositing, and come back to rest in silence.
TEST(CaptionsPage, TheLevelBarsShowSoundArrivingOnScreen) {
  testing::XDisplay display;
  CaptionsWindow w("dark");
  w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}});
  Box wave = screen_box(w, "document.getElementById('wave')");
  ASSERT_GT(wave.w, 6);
  ASSERT_GT(wave.h, 6);
  testing::ScreenImage rest = screen_when(display, w, [&](const testing::ScreenImage& shot) {
    return uneven_pixels(shot, wave, {}) > 0;
  });
  w.emit("level", 1.0);
  testing::ScreenImage loud = screen_when(display, w, [&](const testing::ScreenImage& shot) {
    return bar_changes(rest, shot, wave) > 3;
  });
  EXPECT_GT(bar_changes(rest, loud, wave), 3) << "the bars rise on screen";
  // The level glides there, so the bars are given until they would have long arrived.
  EXPECT_EQ(w.probe("new Promise((done) => { const full = 'scaleY(0.877) scaleY(1) scaleY(1)"
                    " scaleY(1)'; let n = 0; const look = () => { const now = Array.from("
                    "document.getElementById('wave').children, (b) => b.style.transform).join(' ');"
                    " if (now === full || ++n > 300) done(now); else setTimeout(look, 50); };"
                    " look(); })"),
            "scaleY(0.877) scaleY(1) scaleY(1) scaleY(1)");
  w.emit("level", 0.0);
  testing::ScreenImage quiet = screen_when(display, w, [&](const testing::ScreenImage& shot) {
    return bar_changes(rest, shot, wave) <= 1;
  });
  EXPECT_LE(bar_changes(rest, quiet, wave), 1) << "back at rest";
}

// The bar's buttons, End's red among them, stand out from their pill in either look.
TEST(CaptionsPage, TheBarsButtonsStandOutFromTheirPillInTheLightAndDarkLooks) {
  testing::XDisplay display;
  for (const char* theme : {"light", "dark"}) {
    CaptionsWindow w(theme);
    w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}});
    EXPECT_EQ(w.probe(std::string(kLowContrast) + "(document.getElementById('pill-group'), '" +
                      theme + "')"),
              json::array())
        << theme;
    // The pill of a name called: its amber stood under 4.5:1 in the light look.
    w.engine(line_event(1, "Pemsy, what do you think?", "펨시, 어떻게 생각해요?"));
    w.engine({{"kind", "name-called"}, {"line", 1}, {"name", "Pemsy"}, {"addressed", true}});
    ASSERT_EQ(w.probe("new Promise((done) => { let n = 0; const look = () =>"
                      " (!document.getElementById('call').hidden || ++n > 200) ?"
                      " done(!document.getElementById('call').hidden) : setTimeout(look, 20);"
                      " look(); })"),
              true);
    EXPECT_EQ(
        w.probe(std::string(kLowContrast) + "(document.getElementById('call'), '" + theme + "')"),
        json::array())
        << "the name called in " << theme;
  }
}

// How far the pill group reaches and whether cards, history and notes are drawn.
constexpr const char* kPlaced =
    "(() => { const g = document.getElementById('pill-group').getBoundingClientRect();"
    " const shows = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';"
    " const ids = ['pause-tool', 'more-tool', 'close'];"
    " return {right: g.right, bottom: g.bottom, width: innerWidth, height: innerHeight,"
    " inside: ids.every((id) => { const r = document.getElementById(id).getBoundingClientRect();"
    "   return r.width > 0 && r.left >= 0 && r.right <= innerWidth && r.bottom <= innerHeight; }),"
    " card: shows('cpu-slow'), hist: shows('hist'), notes: shows('notes'),"
    " prev: document.getElementById('prev').children.length,"
    " prevShown: Array.from(document.getElementById('prev').children)"
    "   .filter((c) => getComputedStyle(c).display !== 'none').length}; })()";

TEST(CaptionsPage, TheSmallestFloatingWindowKeepsPauseMoreAndEnd) {
  testing::XDisplay display;
  CaptionsWindow w("dark", json::object(), 380, 150);
  w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}});
  json r = w.probe(kPlaced);
  EXPECT_EQ(r["inside"], true) << r.dump();
}

TEST(CaptionsPage, TheMiniWindowNeverShowsACardTheHistoryOrTheNotes) {
  testing::XDisplay display;
  CaptionsWindow w("dark", {{"caption_mini", true}}, 420, 92);
  w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}});
  w.engine({{"kind", "notice"}, {"notice", "cpu-recognition-slow"}});
  w.probe(
      "(document.getElementById('history').click(), document.getElementById('notes').hidden = "
      "false)");
  json r = w.probe(kPlaced);
  EXPECT_EQ(w.probe("document.getElementById('cpu-slow').hidden"), false) << "the card is open";
  EXPECT_EQ(r["card"], false) << r.dump();
  EXPECT_EQ(r["hist"], false);
  EXPECT_EQ(r["notes"], false);
}

TEST(CaptionsPage, AStripLowerThan230PixelsShowsThePreviousAndTheCurrentLine) {
  testing::XDisplay display;
  CaptionsWindow w("dark", {{"caption_position", "top"}}, 900, 200);
  w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}});
  for (int i = 1; i <= 4; ++i) {
    w.engine(
        line_event(i, "Line number " + std::to_string(i) + ".", "줄 " + std::to_string(i) + "."));
  }
  json r = w.probe(kPlaced);
  EXPECT_EQ(w.probe("document.documentElement.classList.contains('top')"), true);
  EXPECT_GE(r["prev"].get<int>(), 1) << r.dump();
  EXPECT_EQ(r["prevShown"], 1) << r.dump();
  EXPECT_EQ(w.probe("getComputedStyle(document.getElementById('en-live')).display"), "none");
  EXPECT_EQ(r["inside"], true);
}

// A listening meeting with earlier lines of mixed length.
void a_meeting(CaptionsWindow& w) {
  w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}});
  for (int i = 1; i <= 8; ++i) {
    std::string said = "Line number " + std::to_string(i) + " is said here.";
    if (i % 2)
      said = "This line goes on over more than one row of its bubble, said slowly. " + said;
    w.engine(line_event(i, said, "줄 " + std::to_string(i) + " 번역입니다."));
  }
}

// The notice the status row shows beside its "Check the input" and "Dismiss".
json no_sound() {
  return {{"kind", "notice"}, {"notice", "no-sound"}, {"silent", true}, {"seconds", 12}};
}

TEST(CaptionsPage, NoticesEarlierLinesAndTheRetryShowWholeAtTheDefaultSizeAndAt200PercentText) {
  testing::XDisplay display;
  CaptionsWindow w("dark", json::object(), 620, 520);
  a_meeting(w);
  const std::string cut = kCutTexts;
  ASSERT_EQ(w.probe(cut + "(document.getElementById('prev'), true)"), json::array());
  // The notice makes the header taller under earlier lines already laid out.
  w.engine(no_sound());
  for (double scale : {1.0, 2.0}) {
    set_text_scale(scale);
    ASSERT_TRUE(w.probe(zoomed_to(static_cast<int>(620 / scale))).is_number());
    EXPECT_EQ(w.probe("document.getElementById('row-notice').hidden"), false);
    EXPECT_EQ(cut_after_zoom(w, "document.querySelector('.head')"), json::array())
        << "the header at " << scale;
    EXPECT_EQ(cut_after_zoom(w, "document.getElementById('prev')"), json::array())
        << "the earlier lines at " << scale;
  }
  w.engine({{"kind", "state"}, {"state", "failed"}, {"error", "boom"}});
  for (double scale : {2.0, 1.0}) {
    set_text_scale(scale);
    ASSERT_TRUE(w.probe(zoomed_to(static_cast<int>(620 / scale))).is_number());
    json action = w.probe(
        "({text: document.querySelector('#cur .msg').textContent,"
        " button: document.querySelector('#cur .act').textContent})");
    EXPECT_EQ(action["button"], "Try again") << action.dump();
    EXPECT_EQ(cut_after_zoom(w, "document.getElementById('cur')"), json::array())
        << "the failure and its action at " << scale;
  }
}

// The speakers offer shows whole while it takes at most half the window; at 200 % text it
// scrolls with its buttons after its words: they ran over the words they stood on.
TEST(CaptionsPage, TheSpeakersOfferShowsWholeAndItsWordsNeverRunUnderItsButtons) {
  testing::XDisplay display;
  CaptionsWindow w("light", json::object(), 620, 520);
  a_meeting(w);
  // The banner stands for the card; its info button opens the whole card.
  ASSERT_EQ(w.probe("(document.getElementById('voices').click(),"
                    " !document.getElementById('consent').hidden)"),
            true);
  ASSERT_EQ(w.probe("new Promise((done) => setTimeout(() => {"
                    " document.querySelector('#row-notice .rn-more').click();"
                    " done(getComputedStyle(document.getElementById('consent')).display); }))"),
            "block");
  const std::string card = "document.getElementById('consent')";
  for (double scale : {1.0, 2.0}) {
    set_text_scale(scale);
    ASSERT_TRUE(w.probe(zoomed_to(static_cast<int>(620 / scale))).is_number());
    EXPECT_EQ(w.probe(std::string(kOverlaps) + "(" + card + ")"), json::array()) << scale;
  }
  set_text_scale(1.0);
  ASSERT_TRUE(w.probe(zoomed_to(620)).is_number());
  EXPECT_EQ(w.probe("new Promise((done) => requestAnimationFrame(() => { const c ="
                    " document.getElementById('consent'); done(c.scrollHeight - c.clientHeight);"
                    " }))"),
            0);
}

// At 200 % text the default window is only 260 CSS pixels high: with a lasting notice,
// a question card and the pills of a meeting the header keeps to one notice line, the
// card stands in it, and nothing is cut, the newest line least of all, also when the
// header grows under a line already shown. The card pushed that line out of the window.
TEST(CaptionsPage, ANoticeAndAQuestionCardLeaveTheNewestLineWholeAt200PercentText) {
  testing::XDisplay display;
  struct Case {
    const char* language;
    json card;
    bool after;  // the card and a call come after the line
    const char* source;
    const char* target;
    bool pause = false;  // then the meeting is paused: a longer status, another row
    int height = 520;
  };
  const json offer = {{"kind", "offer-speakers"}};
  const Case cases[] = {
      {"en", offer, false, "Let us start.", "시작하세요."},
      {"ko", offer, false, "Let us start.", "시작하세요."},
      {"ko",
       {{"kind", "speaker-name"}, {"speaker", 2}, {"name", "Mina"}},
       false,
       "Let us start.",
       "시작하세요."},
      {"en", offer, true, "Can you share the release plan by Friday?",
       "금요일까지 릴리스 계획을 공유해 줄 수 있나요?"},
      {"en", offer, false, "Can you share the release plan by Friday?",
       "금요일까지 릴리스 계획을 공유해 줄 수 있나요 그리고 다음 주 회의는 언제인가요", true, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.card.dump() + " " + c.source +
                 (c.pause ? " paused" : ""));
    CaptionsWindow w("dark", {{"ui_language", c.language}}, 620, c.height);
    a_meeting(w);
    w.engine({{"kind", "speakers-agreed"}});
    w.engine({{"kind", "notice"}, {"notice", "separation-off"}, {"slow", true}});
    json line = line_event(20, c.source, c.target);
    line["speaker"] = 2;
    const json called = {
        {"kind", "name-called"}, {"line", 8}, {"name", "Pemsy"}, {"addressed", true}};
    if (!c.after) w.engine(called), w.engine(c.card);
    set_text_scale(2.0);
    ASSERT_TRUE(w.probe(zoomed_to(310)).is_number());
    w.engine(line);
    if (c.after || c.pause) {
      ASSERT_EQ(cut_after_zoom(w, "document.querySelector('#cur .ko')"), json::array());
      ASSERT_EQ(w.probe("document.getElementById('cur').textContent.includes('" +
                        std::string(c.target) + "')"),
                true)
          << "drawn whole before the header grows";
    }
    if (c.after) {
      w.engine(called);
      w.engine(c.card);
    }
    if (c.pause) {
      w.engine({{"kind", "state"}, {"state", "paused"}});
      ASSERT_EQ(w.probe("document.querySelector('.pause-tool.paused') !== null"), true);
    }
    EXPECT_EQ(w.probe("document.getElementById('row-notice').hidden"), false);
    // The words heard keep to one line there, with an ellipsis; the rest shows whole, but
    // for the paused status, which gives way with an ellipsis as any longer status does.
    if (!c.pause) {
      EXPECT_EQ(cut_after_zoom(w, "document.querySelector('.head')"), json::array());
    }
    EXPECT_EQ(cut_after_zoom(w, "document.querySelector('#cur .ko')"), json::array());
    // Its words from the first to the last between the header and the window's foot.
    json newest = w.probe(
        "(() => { const en = document.querySelector('#cur .en').getBoundingClientRect();"
        " const ko = document.querySelector('#cur .ko').getBoundingClientRect();"
        " return {top: en.top, bottom: ko.bottom, below: "
        "document.querySelector('.head').getBoundingClientRect().bottom,"
        " height: innerHeight, text: document.getElementById('cur').textContent,"
        " page: document.querySelector('#cur .ko').textContent}; })()");
    EXPECT_GE(newest["top"].get<double>(), newest["below"].get<double>()) << newest.dump();
    EXPECT_LE(newest["bottom"].get<double>(), newest["height"].get<double>()) << newest.dump();
    // Where the header leaves less room than the line had, it goes by pages of it.
    const std::string page = c.pause ? newest["page"].get<std::string>() : std::string(c.target);
    EXPECT_NE(newest["text"].get<std::string>().find(page.substr(0, 6)), std::string::npos)
        << newest.dump();
    EXPECT_NE(std::string(c.target).find(page), std::string::npos) << newest.dump();
  }
  set_text_scale(1.0);
}

// A page expression: the texts of the panel and its controls, each with its contrast
// against what lies behind it (the backgrounds down to the panel, over black, with the
// opacities on the way), and whether it is caption text. Waits for the look's
// transitions to end.
constexpr const char* kContrasts = R"(Promise.all(document.getAnimations()
  .filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity)
  .map((a) => a.finished.catch(() => null)))
  .then(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))))
  .then(() => {
  const parse = (c) => {
    let m = /^rgba?\(([^)]+)\)$/.exec(c);
    if (m) { const p = m[1].split(',').map(Number); return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]; }
    m = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.e-]+))?\)$/.exec(c);
    return m ? [m[1] * 255, m[2] * 255, m[3] * 255, m[4] === undefined ? 1 : Number(m[4])] : null;
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const lum = (c) => c.slice(0, 3).map((v) => (v /= 255) <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4))
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
  const panel = document.getElementById('panel');
  const out = [];
  for (const el of panel.querySelectorAll('*')) {
    if (!el.getClientRects().length || el.closest('svg, [hidden]') || getComputedStyle(el).visibility === 'hidden') continue;
    const text = Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim());
    if (!text && !el.matches('button, [role="button"], [role="tab"], input, select')) continue;
    const chain = [];
    for (let a = el; a !== panel.parentElement; a = a.parentElement) chain.unshift(a);
    let behind = [0, 0, 0, 1];
    let alpha = 1;
    for (const a of chain) {
      const s = getComputedStyle(a);
      const bg = parse(s.backgroundColor);
      if (bg && bg[3] > 0) behind = over(bg, behind);
      alpha *= Number(s.opacity);
    }
    const c = parse(getComputedStyle(el).color) || [0, 0, 0, 1];
    out.push({text: (el.textContent.trim() || el.id || el.className).slice(0, 30),
              ratio: ratio(over([c[0], c[1], c[2], c[3] * alpha], behind), behind),
              rgb: c.slice(0, 3).map(Math.round),
              caption: !!el.closest('.captext, .cur') && !el.closest('button, .who, .marks, .p-av, .p-chip')});
  }
  return out;
}))";

// The high-contrast look over the light theme, which would otherwise lend it its dark
// text: every caption text in the look's colour, every text and control at 4.5:1 or more.
void the_contrast_look_reads(const std::string& look, std::vector<int> colour) {
  testing::XDisplay display;
  CaptionsWindow w("light", {{"caption_contrast", look}}, 620, 640);
  a_meeting(w);
  w.engine(no_sound());
  const json draft = {{"kind", "draft"},
                      {"id", 9},
                      {"source", "And the next one"},
                      {"target", "다음 줄은"},
                      {"speaker", nullptr},
                      {"lang", {{"source", "en"}, {"target", "ko"}}},
                      {"masked", 0},
                      {"masked_unit", "words"},
                      {"delay_ms", nullptr}};
  // The last line is held on screen for a while before a draft may take its place: the
  // draft comes again, as the engine sends it, until it shows.
  bool drafted = false;
  for (int i = 0; i < 600 && !drafted; ++i) {
    w.engine(draft);
    drafted = w.probe("document.getElementById('cur').textContent.includes('다음 줄은')") == true;
    if (!drafted) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(drafted) << "the draft never showed";
  w.probe("document.getElementById('more-tool').click()");
  json texts = w.probe(kContrasts);
  ASSERT_TRUE(texts.is_array()) << texts.dump();
  int captions = 0;
  for (const json& t : texts) {
    EXPECT_GE(t["ratio"].get<double>(), 4.5) << t.dump();
    if (!t["caption"].get<bool>()) continue;
    ++captions;
    EXPECT_EQ(t["rgb"].get<std::vector<int>>(), colour) << t.dump();
  }
  EXPECT_GE(captions, 6) << "the lines, the words heard and the draft" << texts.dump();
  EXPECT_EQ(w.probe("document.getElementById('more-menu').hidden"), false)
      << "the ⋯ menu was read too";
}

TEST(CaptionsPage, YellowOnBlackShowsEveryCaptionTextInYellowAndEveryTextAt45To1) {
  the_contrast_look_reads("yellow", {255, 212, 0});
}

TEST(CaptionsPage, WhiteOnBlackShowsEveryCaptionTextInWhiteAndEveryTextAt45To1) {
  the_contrast_look_reads("white", {255, 255, 255});
}

// A page expression: the faults of every "Not translated" badge on top and whole, once
// nothing moves it or its line any more; "not shown" when none is in ten seconds.
const std::string kBadgeFaults =
    std::string(
        "new Promise((done) => { let n = 0; const look = () => {"
        " const whole = (b) => { let o = 1; for (let a = b; a; a = a.parentElement)"
        "   o *= Number(getComputedStyle(a).opacity); return o > 0.99; };"
        " const onTop = (b) => { const r = b.getBoundingClientRect(); if (!r.width) return false;"
        "   const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
        "   return !!hit && (hit === b || b.contains(hit)); };"
        " const still = (b) => !document.getAnimations().some((a) => a.playState === 'running' &&"
        "   a.effect && a.effect.target && a.effect.target.contains(b));"
        " const shown = [...document.querySelectorAll('.check')].filter((b) =>"
        "   onTop(b) && whole(b) && still(b));"
        " if (shown.length) done(shown.flatMap((b) => (") +
    testing::kLowContrastTexts +
    ")(b)));"
    " else if (++n > 500) done('not shown'); else setTimeout(look, 20); }; look(); })";

// The badge of an untranslated line reads at 4.5:1 in either theme and in every caption
// look. Motion is off: the colours are the same, and no line's entrance is waited for.
TEST(CaptionsPage, TheNotTranslatedBadgeReadsInEveryThemeAndLook) {
  testing::XDisplay display;
  for (const char* theme : {"light", "dark"}) {
    for (const char* look : {"auto", "white", "yellow"}) {
      SCOPED_TRACE(std::string(theme) + " " + look);
      CaptionsWindow w(theme, {{"caption_contrast", look}, {"motion", false}}, 620, 520);
      w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}});
      json line = line_event(1, "Please keep it short.", "Please keep it short.");
      line["untranslated"] = true;
      w.engine(line);
      EXPECT_EQ(w.probe(kBadgeFaults), json::array());
    }
  }
}

// A meeting's lines with each mark a line can carry: numbers checked, a nuance, two voices
// at once, a line not translated, a term, a line shown as heard, unsure words and a
// flipped "not".
std::vector<json> marked_lines() {
  auto line = [](int id, int speaker, const char* source, const char* target) {
    json l = line_event(id, source, target);
    l["speaker"] = speaker;
    return l;
  };
  std::vector<json> out;
  out.push_back(
      line(1, 1, "Revenue grew 12% to 4.5 million dollars.", "3분기 매출은 12% 증가했습니다."));
  out.back()["numbers"] = {"4.5 million"};
  out.back()["checked"] = {"12%"};
  out.push_back(line(2, 1, "That's an interesting idea.", "흥미로운 아이디어네요."));
  out.back()["nuance"] = {{"phrase", "an interesting idea"},
                          {"note", "동의한다는 뜻은 아닐 수 있어요."}};
  out.push_back(line(3, 2, "I think we should wait.", "제 생각엔 기다려야 해요."));
  out.back()["overlapping"] = true;
  out.push_back(line(4, 2, "Please keep it short.", "Please keep it short."));
  out.back()["untranslated"] = true;
  out.push_back(
      line(5, 1, "We're back. Orvel, go ahead.", "다시 시작하겠습니다. 오벨, 시작하세요."));
  out.back()["via"] = "fallback";
  out.back()["glossary"] = json::array({{{"name", "Orvel"}, {"expected", "오벨"}}});
  out.push_back(line(6, 1, "Any questions so far?", ""));
  out.back()["error"] = "translation unavailable";
  out.push_back(line(7, 2, "We can't ship it before Friday.", "금요일 전에 출시할 수 있습니다."));
  out.back()["negation_flipped"] = true;
  out.back()["unsure"] = {"ship"};
  return out;
}

// A page expression: true once the line `id` has its history row and its words heard are
// in the caption body, a frame later; false after ten seconds.
std::string line_shown(const json& line) {
  return "new Promise((done) => { let n = 0; const look = () => {"
         " const cur = document.getElementById('cur').parentElement.textContent;"
         " if (document.getElementById('l" +
         std::to_string(line["id"].get<int>()) + "') && cur.includes(" +
         json(line["source"].get<std::string>().substr(0, 12)).dump() +
         ")) requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"
         " else if (++n > 500) done(false); else setTimeout(look, 20); }; look(); })";
}

// A page expression: the texts under 4.5:1 over `behind` (as kLowContrastTexts says them),
// but for the earlier lines, which the idle window dims on purpose.
std::string low_but_earlier_lines(const std::string& behind) {
  const std::string low = std::string("(") + testing::kLowContrastTexts + ")";
  return "(() => { const dim = new Set(" + low + "(document.getElementById('prev'), " + behind +
         ")); return " + low + "(document.body, " + behind + ").filter((f) => !dim.has(f)); })()";
}

// A page expression: the panel in its idle look, as it is twenty seconds after the last
// line, once its glass has faded down; true then.
constexpr const char* kIdle = R"(new Promise((done) => {
  const panel = document.getElementById('panel');
  panel.classList.add('idle');
  getComputedStyle(panel).backgroundColor;
  Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null)))
    .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));
}))";

// Every text of the see-through captions window reads at 4.5:1 over its glass as the
// screen shows it, with each mark a line can carry, floating and docked, in either theme:
// over black, where no compositing manager lays the window over the desktop (and so over
// a dark desktop), and over a white desktop under one; and so do they on the fainter glass
// of the idle window, where only the earlier lines dim. The idle look is put on here by
// hand; the window tour waits the twenty seconds for it.
TEST(CaptionsPage, EveryTextReadsOverBlackAndOverAWhiteDesktopInEitherThemeAndPlace) {
  testing::XDisplay display;
  struct Place {
    const char* theme;
    const char* position;
    double width, height;
  };
  const Place kPlaces[] = {{"light", "floating", 640, 520},
                           {"dark", "floating", 640, 520},
                           {"light", "top", 1000, 200},
                           {"dark", "top", 1000, 200}};
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(std::string(p.theme) + ", " + p.position);
    CaptionsWindow w(p.theme, {{"motion", false}, {"caption_position", p.position}}, p.width,
                     p.height);
    w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}});
    auto reads = [&](const std::string& when) {
      for (const char* behind : {"[0, 0, 0]", "[255, 255, 255]"})
        EXPECT_EQ(w.probe(testing::kLowContrastTexts + "(document.body, " + behind + ")"),
                  json::array())
            << when << ", over " << behind;
    };
    for (const json& line : marked_lines()) {
      w.engine(line);
      ASSERT_EQ(w.probe(line_shown(line)), true) << "line " << line["id"] << " never showed";
      reads("line " + line["id"].dump());
    }
    w.probe("document.getElementById('history').click()");
    reads("the history open");
    ASSERT_EQ(w.probe(kIdle), true);
    auto idle_reads = [&](const std::string& when) {
      for (const char* behind : {"[0, 0, 0]", "[255, 255, 255]"})
        EXPECT_EQ(w.probe(low_but_earlier_lines(behind)), json::array())
            << when << " idle, over " << behind;
    };
    idle_reads("the history open");
    w.probe("document.getElementById('history').click()");
    idle_reads("the captions");
  }
}

// A runaway answer (1 MB on one line) is drawn cut: the window shows it and goes on
// answering, where laying it out and paging it whole froze the page for two minutes.
TEST(CaptionsPage, AOneMegabyteTranslationIsDrawnCutAndThePageGoesOn) {
  testing::XDisplay display;
  CaptionsWindow w("dark");
  w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}});
  std::string big;
  while (big.size() < (std::size_t(1) << 20)) big += "palabra ";
  w.engine(line_event(1, "We ship on Friday.", big));
  const std::string after_frames =
      "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))).then(() => ({"
      " cur: document.getElementById('cur').textContent,"
      " row: (document.querySelector('#l1 .ct') || {}).textContent || '',"
      " kept: window.captionsPage.lines[0].target.length}))";
  json shown = w.probe(after_frames);
  ASSERT_TRUE(shown.contains("row")) << "the page stopped answering: " << shown.dump();
  const std::string row = shown["row"];
  EXPECT_TRUE(row.starts_with("palabra palabra")) << row.substr(0, 40);
  EXPECT_TRUE(row.ends_with("…")) << row.substr(row.size() > 40 ? row.size() - 40 : 0);
  EXPECT_LE(row.size(), 2100u);
  EXPECT_NE(shown["cur"].get<std::string>().find("palabra"), std::string::npos);
  EXPECT_EQ(shown["kept"], big.size()) << "the line keeps its whole text";

  w.engine(line_event(2, "See you then.", "Hasta entonces."));
  json next = w.probe(
      "new Promise((r) => setTimeout(r, 3000)).then(() =>"
      " (document.querySelector('#l2 .ct') || {}).textContent || '')");
  EXPECT_EQ(next, "Hasta entonces.");
}

// The Ask view shows one ask field, the notes' own, with one text in it: the bar under the
// captions stood over it with its own, the captions' warm-up hint showing through.
TEST(CaptionsPage, TheAskViewShowsOneAskFieldWithOneText) {
  testing::XDisplay display;
  CaptionsWindow w("dark", json::object(), 640, 420);
  w.engine({{"kind", "state"}, {"state", "loading"}, {"what", "translation model"}});
  const std::string shown =
      "Array.from(document.querySelectorAll('.ask-input')).filter((f) => f.getClientRects().length"
      " && getComputedStyle(f).visibility !== 'hidden')";
  EXPECT_EQ(w.probe(shown + ".length"), 1) << "under the captions, the bar";
  w.probe("document.querySelector('#view-tabs [data-view=\"ask\"]').click()");
  ASSERT_EQ(w.probe("document.getElementById('panel').classList.contains('view-ask')"), true);
  EXPECT_EQ(w.probe(shown + ".map((f) => f.closest('[id]').id)"), json::array({"ask"}));
  auto words = [&] { return w.probe(std::string(kAskWords) + "(" + shown + "[0])"); };
  json warm = words();
  EXPECT_EQ(warm["text"], "Questions work once captions start") << warm;
  EXPECT_EQ(warm["whole"], true) << warm;
  EXPECT_EQ(warm["placeholder"], "") << "one text at a time " << warm;
  // The first line ends the warm-up, and the field says what it is for.
  w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}});
  w.engine(line_event(1, "Hello there", "안녕하세요"));
  ASSERT_EQ(w.probe("new Promise((done) => { const look = () => (document.getElementById('warmup')"
                    ".hidden ? done(true) : setTimeout(look, 20)); look(); })"),
            true);
  json ready = words();
  EXPECT_EQ(ready["text"], "Ask about the meeting…") << ready;
  EXPECT_EQ(ready["placeholder"], "") << "one text at a time " << ready;
}

}  // namespace
}  // namespace lumra::web
