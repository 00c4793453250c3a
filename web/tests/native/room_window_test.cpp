// The room window's real page in the web view on a private X display, fed the preview
// meeting's scripted events through the bridge: lines, drafts and better translations in
// place, outside text as text; and over a long meeting the page's script heap (read
// through the remote inspector) and its DOM stay bounded.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumra/testing/contrast.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/ports.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/xvfb.hpp"
#include "page_app.hpp"

namespace lumra::web {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The inspector is read at the web view's start: the variable is set before the app.
struct Inspector {
  int port = testing::free_port();
  Inspector() {
    setenv("WEBKIT_INSPECTOR_HTTP_SERVER", fmt::format("127.0.0.1:{}", port).c_str(), 1);
  }
};

json settings() {
  return {{"theme", "dark"},   {"ui_language", "en"}, {"profile", "meeting"}, {"mode", "room"},
          {"room_view", true}, {"source", "mic"},     {"show_english", true}, {"caption_size", 30}};
}

// The script heap's bytes after a collection: what the page holds, and the engine's
// compiled code and strings beside it.
struct Heap {
  long long cells = -1, code = 0, strings = 0;
  long long own() const { return cells - code - strings; }
};

class RoomWindow {
 public:
  RoomWindow() : app_({"room"}) {
    app_.on_call([this](wv::Call& c) { return take(c); });
    wv::WindowSpec spec;
    spec.label = "room";
    spec.page = "room.html";
    spec.title = "Lumra";
    spec.width = 1280;
    spec.height = 800;
    window_ = app_.open(spec);
    if (!app_.spin([&] { return calls_["start"] > 0; }, 180s)) {
      throw std::runtime_error("the room page did not start");
    }
  }

  json probe(const std::string& expression) { return app_.probe(*window_, expression); }
  // Waits for a page condition, bounded so that a page that never gets there fails.
  bool until(const std::string& expression) {
    for (int i = 0; i < 600; ++i) {
      if (probe(expression) == true) return true;
      app_.spin([] { return false; }, 50ms);
    }
    return false;
  }

  void engine(const json& event) { app_.app().emit("engine", event); }
  void emit(const std::string& channel, const json& payload) { app_.app().emit(channel, payload); }

  // The bytes the page's script heap holds after a collection, through the inspector
  // while the loop keeps serving it; -1 when it would not answer.
  Heap heap() {
    return app_.during([&] {
      testing::RunOptions o;
      o.timeout = 3min;
      auto r = testing::run(
          {"python3", (fs::path(LUMRA_SOURCE_DIR) / "scripts/lib/page_eval.py").string(),
           std::to_string(inspector_.port), "room.html", "--heap"},
          o);
      if (!r.ok()) {
        ADD_FAILURE() << "the inspector: " << r.err;
        return Heap{};
      }
      auto j = json::parse(r.out, nullptr, false);
      if (!j.is_object()) {
        ADD_FAILURE() << "the inspector's heap: " << r.out;
        return Heap{};
      }
      return Heap{j.value("cells", -1LL), j.value("code", 0LL), j.value("strings", 0LL)};
    });
  }

 private:
  bool take(wv::Call& c) {
    ++calls_[c.name];
    json answer = nullptr;
    if (c.name == "get_settings") {
      answer = {{"settings", settings()},
                {"platform", "linux"},
                {"pair", {{"source", "en"}, {"target", "ko"}}}};
    } else if (c.name == "caption_sample") {
      answer = "no";
    } else if (c.name == "wait_for_speech") {
      answer = false;
    } else if (c.name == "mode_state") {
      answer = json::object();
    } else if (c.name == "term_meanings") {
      answer = {{"KPI", "Key performance indicator: a number that shows how well the work goes"},
                {"EBITDA", "Earnings before interest, taxes, depreciation and amortisation"}};
    } else if (c.name == "warm_state") {
      answer = "cold";
    } else if (c.name == "nearby_status" || c.name == "notes_saving_status") {
      answer = {{"on", false}};
    } else if (c.name == "shortcuts_status") {
      answer = json::array();
    }
    c.responder->resolve(answer);
    return true;
  }

  Inspector inspector_;
  PageApp app_;
  wv::WindowPtr window_;
  std::map<std::string, int> calls_;
};

// {"n": k} in the preview's rows stands for line id k.
void resolve(json& j) {
  if (j.is_object()) {
    if (j.size() == 1 && j.contains("n")) {
      j = j["n"];
      return;
    }
    for (auto& [k, v] : j.items()) resolve(v);
  } else if (j.is_array()) {
    for (json& v : j) resolve(v);
  }
}

// The preview meeting's scripted events, as the engine host plays them.
std::vector<json> preview_meeting() {
  json data = json::parse(
      testing::read_file(fs::path(LUMRA_SOURCE_DIR) / "apps/lumra/src/setup/preview_scripts.json"));
  std::vector<json> out;
  for (json row : data["meeting"]) {
    if (!row.is_object() || !row["event"].is_object()) continue;
    json e = row["event"];
    resolve(e);
    if (e["kind"] == "line" && !e.contains("lang"))
      e["lang"] = {{"source", "en"}, {"target", "ko"}};
    out.push_back(std::move(e));
  }
  return out;
}

json line(int id, const std::string& source, const std::string& target) {
  return {{"kind", "line"},
          {"id", id},
          {"source", source},
          {"target", target},
          {"lang", {{"source", "en"}, {"target", "ko"}}},
          {"speaker", (id % 2) + 1},
          {"via", "device"}};
}

// Each row's id and caption, without the badges after it.
constexpr const char* kRows =
    "Array.from(document.querySelectorAll('#flow .row[data-key]')).map((r) => {"
    " const ko = r.querySelector('.ko'); if (!ko) return [r.getAttribute('data-id'), ''];"
    " const text = ko.cloneNode(true); text.querySelectorAll('.marks').forEach((m) => m.remove());"
    " return [r.getAttribute('data-id'), text.textContent]; })";

TEST(RoomWindow, PreviewMeetingLinesDraftsAndBetterTranslationsInPlace) {
  testing::XDisplay display;
  RoomWindow w;
  std::vector<json> lines;
  bool draft_seen = false;
  for (const json& e : preview_meeting()) {
    w.engine(e);
    if (e["kind"] == "line") lines.push_back(e);
    if (e["kind"] == "draft" && !draft_seen) {
      json shown =
          w.probe("(document.querySelector('#flow .draft .ko') || {}).textContent || null");
      if (shown.is_string()) draft_seen = true;
    }
  }
  ASSERT_GE(lines.size(), 5u);
  EXPECT_TRUE(draft_seen) << "a draft is drawn as the newest bubble";
  json rows = w.probe(kRows);
  ASSERT_EQ(rows.size(), lines.size()) << rows.dump();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(rows[i][1], lines[i]["target"]) << i;
  }
  EXPECT_EQ(w.probe("document.querySelector('#flow .draft')"), nullptr)
      << "the line ended its draft";

  // A badge's tip is hidden until the badge has focus, then placed whole inside the
  // window, out of the flow that scrolls.
  json badge = w.probe(
      "(() => { const b = document.querySelector('#flow .marks .check'); if (!b) return null;"
      " const tip = b.querySelector('.tip'); const before = getComputedStyle(tip).display;"
      " b.focus(); const r = tip.getBoundingClientRect();"
      " return {label: b.firstChild.textContent, before, after: getComputedStyle(tip).display,"
      " placed: getComputedStyle(tip).position, inside: r.width > 0 && r.left >= 0 && r.top >= 0"
      " && r.right <= innerWidth && r.bottom <= innerHeight}; })()");
  ASSERT_TRUE(badge.is_object()) << "the preview meeting's numbers are checked";
  EXPECT_EQ(badge["label"], "Check numbers");
  EXPECT_EQ(badge["before"], "none") << badge.dump();
  EXPECT_EQ(badge["after"], "block") << badge.dump();
  EXPECT_EQ(badge["placed"], "fixed") << badge.dump();
  EXPECT_EQ(badge["inside"], true) << badge.dump();
  w.probe("(document.activeElement.blur(), true)");

  // A better translation takes its row's place; the rows before it stay the same nodes.
  w.probe("(window.__kept = document.querySelector('#flow .row[data-key]'), true)");
  json refined = lines.back();
  refined["via"] = "refined";
  refined["target"] = "더 나은 번역";
  w.engine(refined);
  rows = w.probe(kRows);
  EXPECT_EQ(rows.size(), lines.size());
  EXPECT_EQ(rows.back()[1], "더 나은 번역");
  EXPECT_EQ(w.probe("window.__kept === document.querySelector('#flow .row[data-key]')"), true);

  const std::string hostile =
      R"(<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>)";
  w.engine(line(900, hostile, hostile));
  w.engine({{"kind", "partial"}, {"id", 901}, {"source", hostile}, {"tail", ""}});
  EXPECT_EQ(w.probe("document.querySelectorAll('#flow img, #flow script, #heard img').length"), 0);
  EXPECT_EQ(w.probe("[...document.querySelectorAll('#flow .ko')].pop().textContent"), hostile);
  EXPECT_EQ(w.probe("window.__pwned === undefined"), true);
}

TEST(RoomWindow, TwoThousandLinesKeepTheHeapAndTheDomBounded) {
  testing::XDisplay display;
  RoomWindow w;
  w.engine({{"kind", "state"}, {"state", "listening"}});
  const Heap heap0 = w.heap();
  auto feed = [&](int from, int to) {
    // Every tenth sentence drafts first; a round trip now and then lets the page keep up
    // without the test waiting on each line of a busy machine.
    for (int i = from; i < to; ++i) {
      if (i % 10 == 0) {
        w.engine({{"kind", "draft"},
                  {"id", i},
                  {"source", "We will ship"},
                  {"target", "배포하겠습니다 곧"},
                  {"masked", 1},
                  {"masked_unit", "words"}});
      }
      w.engine(line(i, fmt::format("Line {} about the budget for the third quarter.", i),
                    fmt::format("3분기 예산에 대한 {}번째 문장입니다.", i)));
      if (i % 250 == 249) w.probe("true");
    }
    w.probe("true");
  };
  feed(0, 500);
  json nodes500 = w.probe("document.getElementsByTagName('*').length");
  const Heap heap500 = w.heap();
  feed(500, 1000);
  const Heap heap1000 = w.heap();
  feed(1000, 2000);
  json nodes2000 = w.probe("document.getElementsByTagName('*').length");
  const Heap heap2000 = w.heap();
  EXPECT_EQ(w.probe("document.querySelectorAll('#flow .row[data-key]').length"), 500);
  ASSERT_TRUE(nodes500.is_number() && nodes2000.is_number());
  EXPECT_LE(nodes2000.get<int>(), nodes500.get<int>() + 20) << "rows beyond 500 leave the DOM";
  for (const Heap& h : {heap0, heap500, heap1000, heap2000}) ASSERT_GT(h.own(), 0);
  // Every event reaches the page as a script of its own, which the engine compiles and
  // keeps, with its strings, in a cache that fills and empties on its own schedule: a
  // swing of half a megabyte either way. What the page holds is read without them. Once
  // the flow is full, a thousand lines more may add at most 40 bytes each to it: a page
  // that kept every line's object would add over 100.
  auto said = [](const Heap& h) {
    return fmt::format("{} (code {}, strings {})", h.own(), h.code, h.strings);
  };
  EXPECT_LT(heap2000.own() - heap1000.own(), 1000 * 40)
      << said(heap0) << " bytes at the start, " << said(heap500) << " after 500 lines, "
      << said(heap1000) << " after 1000, " << said(heap2000) << " after 2000";
  RecordProperty("heap_0", said(heap0));
  RecordProperty("heap_500", said(heap500));
  RecordProperty("heap_1000", said(heap1000));
  RecordProperty("heap_2000", said(heap2000));
}

// The banner's place against the newest bubble: drawn whole and on top where it is, and
// the newest line's row clear of it, its bubble in the flow's view with nothing over it.
constexpr const char* kTopicBanner = R"JS((() => {
  const b = document.getElementById('topic-banner');
  if (!b) return {found: false};
  const rows = document.querySelectorAll('#flow .row[data-key]');
  const row = rows[rows.length - 1];
  const bubble = row && row.querySelector('.p-bubble');
  if (!bubble) return {found: true, line: false};
  const r = b.getBoundingClientRect(), w = row.getBoundingClientRect(), n = bubble.getBoundingClientRect();
  const f = document.getElementById('flow').getBoundingClientRect();
  const on = (e, x, y) => { const h = document.elementFromPoint(x, y); return !!h && e.contains(h); };
  let clear = true;
  for (const x of [n.left + 12, (n.left + n.right) / 2, n.right - 12]) {
    for (const y of [n.top + 12, (n.top + n.bottom) / 2, n.bottom - 12]) clear = clear && on(row, x, y);
  }
  const s = getComputedStyle(b);
  const v = {found: true, line: true, text: b.textContent,
    shown: !b.hidden && s.visibility === 'visible' && Number(s.opacity) > 0.5 && r.height > 0 &&
      r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
    whole: b.scrollWidth <= b.clientWidth,
    on_top: on(b, r.left + r.width / 2, r.top + r.height / 2),
    apart: w.top >= r.bottom || w.bottom <= r.top || w.left >= r.right || w.right <= r.left,
    line_seen: n.top >= f.top && n.bottom <= f.bottom && clear};
  v.ok = v.shown && v.whole && v.on_top && v.apart && v.line_seen;
  return v;
})())JS";

TEST(RoomWindow, TheTopicBannerShowsOverTheBubblesAndLeavesTheNewestLineInSight) {
  testing::XDisplay display;
  RoomWindow w;
  w.engine({{"kind", "state"}, {"state", "listening"}});
  EXPECT_EQ(w.probe("document.getElementById('topic-banner').hidden"), true);
  // One line sits at the flow's top, right under where the banner goes; thirty fill the
  // flow, which follows the newest to its foot.
  int next = 0;
  for (int lines : {1, 30}) {
    for (; next < lines; ++next) {
      w.engine(line(next, fmt::format("Line {} about the budget for the third quarter.", next),
                    fmt::format("3분기 예산에 대한 {}번째 문장입니다.", next)));
    }
    w.engine(
        {{"kind", "notes"},
         {"notes", {{"topics", json::array({{{"title", "Quarterly budget"}, {"line", 0}}})}}}});
    w.until(std::string(kTopicBanner) + ".ok");
    json seen = w.probe(kTopicBanner);
    EXPECT_EQ(seen["text"], json("Now: Quarterly budget")) << lines << " " << seen;
    for (const char* what : {"shown", "whole", "on_top", "apart", "line_seen"}) {
      EXPECT_EQ(seen[what], true) << what << " with " << lines << " lines: " << seen;
    }
  }
}

TEST(RoomWindow, TermsUnderlinedWithATipInTheWindowAndTheHeadAndMenuWholeAt200PercentText) {
  testing::XDisplay display;
  RoomWindow w;
  json s = settings();
  s["keywords"] = "budget";
  w.emit("settings", s);
  w.engine({{"kind", "state"}, {"state", "listening"}, {"device", "USB microphone"}});
  json l = line(0, "The budget KPI for the third quarter is on track.",
                "3분기 예산 KPI는 순조롭습니다.");
  // The second term the translation put in other words: it gets its quiet mark.
  l["jargon"] = json::array({{{"term", "KPI"}, {"said", "KPI"}, {"shown", "KPI"}},
                             {{"term", "EBITDA"}, {"said", "EBITDA"}, {"shown", ""}}});
  w.engine(l);
  EXPECT_EQ(
      w.probe("getComputedStyle(document.querySelector('#flow .ko .term')).textDecorationLine"),
      "underline");
  EXPECT_EQ(w.probe("document.querySelectorAll('#flow .term.mark').length"), 1);
  EXPECT_EQ(w.probe(std::string(testing::kLowContrastTexts) + "(document.getElementById('flow'))"),
            json::array())
      << "every word of the line, its quiet mark too, reads at 4.5:1";
  json tip = w.probe(
      "(() => { document.querySelector('#flow .ko .term').dispatchEvent(new MouseEvent('mouseover',"
      " {bubbles: true})); const tip = document.getElementById('term-tip'); const r ="
      " tip.getBoundingClientRect(); return {hidden: tip.hidden, text: tip.textContent, inside:"
      " r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <="
      " innerHeight}; })()");
  EXPECT_EQ(tip["hidden"], false) << tip.dump();
  EXPECT_EQ(tip["inside"], true) << tip.dump();
  EXPECT_EQ(tip["text"],
            "KPI Key performance indicator: a number that shows how well the work goes");
  EXPECT_EQ(w.probe("document.querySelector('#alert').hidden"), false) << "the keyword alert is up";
  for (double scale : {1.0, 2.0}) {
    set_text_scale(scale);
    ASSERT_TRUE(w.probe(zoomed_to(static_cast<int>(1280 / scale))).is_number());
    EXPECT_EQ(cut_after_zoom(w, "document.querySelector('.head')"), json::array())
        << "the head bar at " << scale;
    w.probe("(document.getElementById('more-tool').click(), true)");
    EXPECT_EQ(cut_after_zoom(w, "document.getElementById('more-menu')"), json::array())
        << "the menu at " << scale;
    EXPECT_EQ(w.probe("document.querySelectorAll('#more-menu .m-item').length"), 5);
    w.probe(
        "(document.querySelector('#more-menu .m-item').dispatchEvent(new KeyboardEvent('keydown',"
        " {key: 'Escape', bubbles: true, cancelable: true})), true)");
    EXPECT_EQ(w.probe("document.getElementById('more-menu').hidden"), true);
  }
}

}  // namespace
}  // namespace lumra::web
