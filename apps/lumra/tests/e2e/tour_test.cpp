// Every window of the program as a user sees it, in English and in Korean, at the default
// and at 200 % system text, in the light theme and (in English) in the dark one: each is
// kept as a screenshot in the build's screens folder and checked for text outside its box,
// boxes lying over each other, words that stand under 4.5:1 against what the screen shows
// behind them, and bands of one flat colour over more than a tenth of the window. The
// captions window is read awake and idle.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "e2e/program.hpp"
#include "lumra/testing/contrast.hpp"

namespace lumra::e2e {
namespace {

const fs::path kScreens = fs::path(LUMRA_BINARY_DIR) / "screens/tour";

// Each window by its label and the address part of its page. The captions window comes
// with preview mode; the others are opened beside it.
struct Window {
  const char* label;
  const char* page;
};
constexpr Window kWindows[] = {
    {"captions", "app/index.html"},      {"start", "app/start.html"},
    {"settings", "app/settings.html"},   {"saved", "app/saved.html"},
    {"setup", "app/setup.html"},         {"speak", "app/speak.html"},
    {"ended", "app/ended.html"},         {"notes", "app/notes-window.html"},
    {"typing", "app/typing.html"},       {"selection", "app/selection.html"},
    {"snapboard", "app/snapboard.html"}, {"rehearsal", "app/rehearsal.html"},
    {"room", "app/room.html"},
};

// The faults a page shows by its boxes, as short texts: "cut: …", "overlap: … / …". Text
// is looked at where it shows (what lies under another element is not seen); a scroll
// container's hidden part is a scroll away, not cut.
constexpr const char* kFaults = R"js((() => {
  const W = innerWidth, H = innerHeight, out = [];
  const name = (el) => (el.id ? '#' + el.id : el.tagName.toLowerCase() +
      (el.classList.length ? '.' + el.classList[0] : ''));
  const seen = (el) => {
    for (let a = el; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.display === 'none' || s.visibility === 'hidden' || Number(s.opacity) < 0.05) return false;
    }
    return el.getClientRects().length > 0;
  };
  const on = (el, r) => {
    const x = Math.min(W - 1, Math.max(0, (r.left + r.right) / 2));
    const y = Math.min(H - 1, Math.max(0, (r.top + r.bottom) / 2));
    if (r.bottom < 0 || r.top > H || r.right < 0 || r.left > W) return false;
    const hit = document.elementFromPoint(x, y);
    return !!hit && (hit === el || el.contains(hit) || hit.contains(el));
  };
  // The box that clips what an element shows, in the window's coordinates.
  const clip = (el) => {
    const b = {left: 0, right: W, top: -Infinity, bottom: Infinity, ellipsis: false, scrollers: []};
    for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
      const s = getComputedStyle(a);
      const r = a.getBoundingClientRect();
      if (s.textOverflow === 'ellipsis') b.ellipsis = true;
      if (s.overflowY === 'auto' || s.overflowY === 'scroll') b.scrollers.push(r);
      if (s.overflowX !== 'visible') { b.left = Math.max(b.left, r.left); b.right = Math.min(b.right, r.right); }
      if (s.overflowY === 'hidden' || s.overflowY === 'clip') {
        b.top = Math.max(b.top, r.top); b.bottom = Math.min(b.bottom, r.bottom);
      }
    }
    return b;
  };
  const texts = [];
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const el = n.parentElement;
    if (!el || !n.textContent.trim() || el.closest('script, style, template') || !seen(el)) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const rects = Array.from(range.getClientRects()).filter((r) => r.width > 1 && r.height > 1);
    if (!rects.length) continue;
    const text = n.textContent.trim().slice(0, 40);
    texts.push({el, text, rects});
    const b = clip(el);
    if (b.ellipsis) continue;
    // Cut: a line that crosses the edge of what clips it, part in sight and part not; a
    // line wholly out of its box, or out of a box that scrolls it, is a scroll away (or on
    // a page not shown).
    const inside = (r) => r.left >= b.left - 1 && r.right <= b.right + 1 && r.top >= b.top - 1 &&
        r.bottom <= b.bottom + 1;
    const away = (r) => b.scrollers.some((s) => r.bottom <= s.top + 1 || r.top >= s.bottom - 1);
    const crosses = (r) => !inside(r) && !away(r) && r.right > b.left + 1 && r.left < b.right - 1 &&
        r.bottom > b.top + 1 && r.top < b.bottom - 1;
    if (rects.some(crosses)) out.push('cut: ' + text + ' in ' + name(el));
  }
  const meet = (a, b) => ({left: Math.max(a.left, b.left), right: Math.min(a.right, b.right),
    top: Math.max(a.top, b.top), bottom: Math.min(a.bottom, b.bottom)});
  const big = (r) => r.right - r.left > 2 && r.bottom - r.top > 2;
  // Whether an opaque box above `under` and below the top of the stack covers the point.
  const covered = (top, under, r) => {
    const x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    const stack = document.elementsFromPoint(x, y);
    const i = stack.findIndex((e) => e === under || under.contains(e));
    for (const e of stack.slice(0, i < 0 ? stack.length : i)) {
      if (e === top || e.contains(under) || under.contains(e)) continue;
      const s = getComputedStyle(e);
      const bg = s.backgroundColor.match(/[\d.]+/g);
      if ((bg && (bg.length < 4 || Number(bg[3]) > 0.5)) || s.backgroundImage !== 'none') return true;
    }
    return i < 0;
  };
  for (let i = 0; i < texts.length; i++) {
    for (let j = i + 1; j < texts.length; j++) {
      const a = texts[i], b = texts[j];
      if (a.el === b.el || a.el.contains(b.el) || b.el.contains(a.el)) continue;
      for (const ra of a.rects) for (const rb of b.rects) {
        const m = meet(ra, rb);
        if (!big(m)) continue;
        if (m.right < 0 || m.left > W || m.bottom < 0 || m.top > H) continue;
        const top = on(a.el, m) ? a : on(b.el, m) ? b : null;
        if (!top) continue;
        const under = top === a ? b : a;
        if (!covered(top.el, under.el, m)) out.push('overlap: ' + a.text + ' / ' + b.text);
      }
    }
  }
  const controls = document.querySelectorAll('button, a[href], select, input, textarea, [role="button"], ' +
      '[role="radio"], [role="tab"], [role="switch"], [role="checkbox"], [role="menuitem"]');
  // Controls lying over each other.
  const boxes = Array.from(controls).filter((el) => seen(el) && on(el, el.getBoundingClientRect()));
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i], b = boxes[j];
      if (a.contains(b) || b.contains(a)) continue;
      const m = meet(a.getBoundingClientRect(), b.getBoundingClientRect());
      if (big(m) && m.right - m.left > 4 && m.bottom - m.top > 4) out.push('overlap: ' + name(a) + ' / ' + name(b));
    }
  }
  return Array.from(new Set(out)).slice(0, 40);
})())js";

// Every text of the page with its colour and box, to be read against the window's pixels:
// behind a translucent page lies what the screen shows there, which no colour of the page
// says.
const std::string kTexts = std::string("(") + testing::kShownTexts + ")(document.body)";

// Whether the captions window is awake: twenty seconds after the last thing said it dims
// its glass and its earlier lines on purpose, until the next line. A slow machine lets the
// sample meeting fall quiet that long; the window is read as it looks while one speaks,
// and once more as it looks idle.
constexpr const char* kAwake = "!document.querySelector('.panel.idle')";
constexpr const char* kIdle = "!!document.querySelector('.panel.idle')";

// The texts of kTexts but the earlier lines, which the idle window dims on purpose; every
// other text stands on its fainter glass at full strength.
const std::string kIdleTexts =
    std::string("(() => { const shown = (") + testing::kShownTexts +
    "); const dim = new Set(shown(document.getElementById('prev')).map((t) => JSON.stringify(t)));"
    " return shown(document.body).filter((t) => !dim.has(JSON.stringify(t))); })()";

// How many of the page's animations that end are still running.
constexpr const char* kAnimating =
    "document.getAnimations().filter((a) => a.playState === 'running' && a.effect &&"
    " a.effect.getComputedTiming().endTime !== Infinity).length";

// The longest band of whole rows (or whole columns) of one colour, as a share of the
// window: an empty or unpainted stretch across the window.
double flat_band(const testing::ScreenImage& img) {
  auto row_flat = [&](int y) {
    auto first = img.at(0, y);
    for (int x = 1; x < img.width; ++x) {
      auto p = img.at(x, y);
      if (p.r != first.r || p.g != first.g || p.b != first.b) return false;
    }
    return true;
  };
  auto column_flat = [&](int x) {
    auto first = img.at(x, 0);
    for (int y = 1; y < img.height; ++y) {
      auto p = img.at(x, y);
      if (p.r != first.r || p.g != first.g || p.b != first.b) return false;
    }
    return true;
  };
  auto same = [&](testing::ScreenImage::Rgb a, testing::ScreenImage::Rgb b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
  };
  double worst = 0;
  int run = 0;
  for (int y = 0; y < img.height; ++y) {
    run = row_flat(y) && (run == 0 || same(img.at(0, y), img.at(0, y - 1))) ? run + 1 : 0;
    worst = std::max(worst, double(run) / img.height);
  }
  run = 0;
  for (int x = 0; x < img.width; ++x) {
    run = column_flat(x) && (run == 0 || same(img.at(x, 0), img.at(x - 1, 0))) ? run + 1 : 0;
    worst = std::max(worst, double(run) / img.width);
  }
  return worst;
}

std::string ran(const std::vector<std::string>& argv) {
  testing::RunOptions o;
  o.timeout = 30s;
  auto r = testing::run(argv, o);
  return r.ok() ? r.out : "";
}

void keep_png(const testing::ScreenImage& img, const fs::path& ppm, const fs::path& png) {
  testing::write_file(ppm, "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) +
                               "\n255\n" + std::string(img.rgb.begin(), img.rgb.end()));
  (void)testing::run({"convert", ppm.string(), png.string()});
}

class Tour : public Program {
 protected:
  // The windows that no start opens: the notes from the captions' notes button, the
  // selection tool from its keys, the snap board from dragging the captions to the top
  // edge of the screen (the button stays down until the board is looked at).
  void opened_by_hand(std::string_view label) {
    if (label != "notes" && label != "selection" && label != "snapboard") return;
    auto captions = testing::find_window("tour-captions", lumra_.pid());
    // The tool hides when its window loses the focus, and minimising the window that has
    // it passes the focus on: the others go before the keys, so that once it shows only
    // the captions window, behind it, is left to minimise.
    if (label == "selection")
      for (const auto& other : testing::top_windows())
        if (other.pid == lumra_.pid() && (!captions || other.id != captions->id))
          (void)ran({"xdotool", "windowminimize", "--sync", other.id});
    if (captions) (void)ran({"xdotool", "windowactivate", "--sync", captions->id});
    if (label == "notes") {
      (void)invoke("app/index.html", "notes_window", "{open: true}");
    } else if (label == "selection") {
      selection_answered();
    } else if (captions) {
      (void)ran({"xdotool", "windowmove", "--sync", captions->id, "200", "300"});
      (void)ran({"xdotool", "mousemove", "--sync", "500", "1"});
      (void)ran({"xdotool", "mousedown", "1"});
      (void)ran({"xdotool", "windowmove", "--sync", captions->id, "200", "40"});
    }
  }

  // The keys go through the server's grab to the main loop, which starts the tool's grab
  // thread; that thread asks the main loop for the pointer and its monitor before it shows
  // the window. Under a sanitizer on a busy machine that chain can outlast the twenty
  // seconds a window is looked for, so the tour waits for the program to say that the keys
  // came and what the tool did with them, and prints how long each took. A tool that never
  // answers still fails, as the window not on screen, with what the program said.
  void selection_answered() {
    using Clock = std::chrono::steady_clock;
    const auto pressed = Clock::now();
    std::optional<Clock::duration> heard, answered;
    auto said = [&](std::string_view start) {
      std::istringstream lines(log());
      for (std::string line; std::getline(lines, line);)
        if (line.starts_with(start)) return true;
      return false;
    };
    (void)ran({"xdotool", "key", "--clearmodifiers", "ctrl+alt+t"});
    (void)eventually(
        [&] {
          if (!heard && said("shortcut: CommandOrControl+Alt+T")) heard = Clock::now() - pressed;
          return heard.has_value() || !lumra_.running();
        },
        testing::kPatience);
    (void)eventually(
        [&] {
          if (heard && said("selection: ")) answered = Clock::now() - pressed;
          return answered.has_value() || !heard || !lumra_.running();
        },
        testing::kPatience);
    auto seconds = [](const std::optional<Clock::duration>& d) {
      if (!d) return std::string("never");
      char text[32];
      std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(*d).count());
      return std::string(text);
    };
    std::fprintf(stderr, "tour: the selection keys heard after %s, answered after %s\n",
                 seconds(heard).c_str(), seconds(answered).c_str());
  }

  // One reading of the page's texts against two pictures of the window, taken one after
  // the other: the texts that stood still through it, with their contrast. A slow machine
  // shows a window a while after its page changed, so a text is read only where the page
  // held it in the same place and colour before the pictures and after them, no animation
  // that ends ran on it, the two pictures show its box alike (it was painted, and not
  // painted over between them) and the window was awake. `shown` is what the page showed,
  // when it could be read; no picture gives `pictured` false.
  struct Reading {
    bool looked = false, awake = false;  // awake: in the state asked for
    Json shown = Json::array();
    std::vector<testing::Contrast> read;
    bool pictured = true;
  };
  // `idle` reads the window idle instead, but for its earlier lines.
  Reading read_once(const std::string& page, const std::string& window, int scale,
                    bool idle = false) {
    Reading r;
    const char* state = idle ? kIdle : kAwake;
    const std::string& texts = idle ? kIdleTexts : kTexts;
    (void)eventually([&] { return look(page, state) == true || !lumra_.running(); }, 60s);
    const Json before = look(page, texts);
    const testing::ScreenImage shot = testing::capture_window(window);
    const testing::ScreenImage again = testing::capture_window(window);
    const Json after = look(page, texts);
    // A look that failed on a busy machine is tried again with the next reading.
    if (!before.is_array() || !after.is_array()) return r;
    r.looked = true;
    r.shown = after;
    if (shot.width == 0) {
      r.pictured = false;
      return r;
    }
    if (look(page, state) != true) return r;
    r.awake = true;
    Json still = Json::array();
    for (const Json& t : after)
      if (t.value("settled", false) && std::find(before.begin(), before.end(), t) != before.end())
        still.push_back(t);
    r.read = testing::contrasts_on(shot, scale, testing::alike_in(shot, again, scale, still));
    return r;
  }

  // The faults the page shows now, its texts' contrast read against the window's pixels;
  // not an array when the page could not be read. The captions move while lines come in,
  // so the reading is done again, up to five times, until every text the page shows has
  // been read once; what is never read is said, so that a window whose texts never settle
  // is seen.
  // `idle` reads only the contrast on the idle glass, its low texts said as found there, with
  // the lowest figures read: the window's boxes were read awake.
  Json faults_now(const std::string& page, const std::string& window, int scale,
                  bool idle = false) {
    Json found = idle ? Json::array() : look(page, kFaults);
    if (!found.is_array()) return nullptr;
    std::set<std::pair<std::string, std::string>> read;
    std::map<std::pair<std::string, std::string>, double> least;
    auto key = [](const Json& t) { return std::pair(t.value("where", ""), t.value("words", "")); };
    for (int reading = 1;; ++reading) {
      const Reading r = read_once(page, window, scale, idle);
      if (!r.pictured) {
        found.push_back("no picture to read the contrast from");
        return found;
      }
      if (!r.looked) {
        if (reading == 5) return nullptr;
        continue;
      }
      for (const testing::Contrast& c : r.read) {
        read.insert({c.where, c.words});
        const std::pair k{c.where, c.words};
        least[k] = least.contains(k) ? std::min(least[k], c.ratio) : c.ratio;
        std::string f = testing::low_contrast(c) + (idle ? " on the idle glass" : "");
        if (c.ratio < 4.5 && std::find(found.begin(), found.end(), f) == found.end())
          found.push_back(std::move(f));
      }
      std::string left;
      int out = 0;
      for (const Json& t : r.shown)
        if (!read.contains(key(t)) && ++out <= 8)
          left += " \"" + t.value("words", "") + "\" in " + t.value("where", "");
      if (out == 0 || reading == 5) {
        std::string figures;
        if (idle) {
          std::vector<std::pair<double, std::pair<std::string, std::string>>> lowest;
          for (const auto& [k, ratio] : least) lowest.push_back({ratio, k});
          std::ranges::sort(lowest);
          figures = "; the lowest contrasts read:";
          for (std::size_t i = 0; i < lowest.size() && i < 8; ++i) {
            char figure[16];
            std::snprintf(figure, sizeof figure, " %.2f", lowest[i].first);
            figures +=
                figure + (" \"" + lowest[i].second.second + "\" in " + lowest[i].second.first);
          }
        }
        std::fprintf(stderr,
                     "tour: %zu of %zu texts read against the picture%s in %d readings%s%s%s\n",
                     r.shown.size() - out, r.shown.size(), idle ? " idle" : "", reading,
                     out ? "; never read:" : "", left.c_str(), figures.c_str());
        return found;
      }
    }
  }

  // The sample meeting brings the captions' marks after the window is first looked at:
  // the badges of what the checks found (a line not translated, a term, numbers), those
  // of a nuance, two voices or a line shown as heard, and the chips of numbers. Each stays
  // in sight for a few lines, so the window is read again and again as the sample goes
  // on, until a text of each kind has been read in two readings, or the sample is over. A
  // text counts as low once two readings have found it so: one picture of a moment the
  // window was redrawing is not enough. These readings are of the marks' colours on the
  // glass: a text drawn faded (the window's quiet dimming, a line dimmed on purpose) counts
  // where the window is first looked at, as any text does, and is only said here, with how
  // faded it was. The lowest figures read are said, and so is a kind never read twice,
  // with why the readings came to nothing: on a heavily loaded machine the page may not
  // answer, or the window dim while the sample falls quiet, as long as its marks are in
  // sight.
  void follow_the_sample(const std::string& page, const std::string& window, int scale,
                         std::vector<std::string>& faults) {
    static const char* const kMarks[] = {"span.check", "span.nuance", "span.p-num"};
    using Key = std::pair<std::string, std::string>;
    std::map<Key, int> reads, lows;
    std::map<Key, double> least;
    std::optional<testing::Contrast> faded;
    auto twice = [&](const char* kind) {
      return std::ranges::any_of(
          reads, [&](const auto& r) { return r.first.first == kind && r.second >= 2; });
    };
    const auto end = std::chrono::steady_clock::now() + 200s;
    int readings = 0, unread = 0, asleep = 0;
    while (std::chrono::steady_clock::now() < end && lumra_.running() &&
           !std::ranges::all_of(kMarks, twice)) {
      const Reading r = read_once(page, window, scale);
      ++readings;
      unread += !r.looked || !r.pictured;
      asleep += r.looked && r.pictured && !r.awake;
      for (const testing::Contrast& c : r.read) {
        if (c.alpha < 0.99) {
          if (!faded || c.ratio < faded->ratio) faded = c;
          continue;
        }
        const Key k{c.where, c.words};
        ++reads[k];
        least[k] = least.contains(k) ? std::min(least[k], c.ratio) : c.ratio;
        if (c.ratio < 4.5 && ++lows[k] == 2) faults.push_back(testing::low_contrast(c));
      }
    }
    std::vector<std::pair<double, Key>> lowest;
    for (const auto& [k, ratio] : least) lowest.push_back({ratio, k});
    std::ranges::sort(lowest);
    std::string figures;
    for (std::size_t i = 0; i < lowest.size() && i < 6; ++i) {
      char figure[16];
      std::snprintf(figure, sizeof figure, " %.2f", lowest[i].first);
      figures += figure + (" \"" + lowest[i].second.second + "\" in " + lowest[i].second.first);
    }
    std::string missed;
    for (const char* kind : kMarks)
      if (!twice(kind)) missed += std::string(" ") + kind;
    if (faded) {
      char figure[64];
      std::snprintf(figure, sizeof figure, "; faded, left out: %.2f at %.0f %% strength",
                    faded->ratio, faded->alpha * 100);
      figures += figure + (" \"" + faded->words + "\" in " + faded->where);
    }
    std::fprintf(stderr,
                 "tour: the sample's marks in %d readings (%d of the page or window not read, %d "
                 "dimmed)%s%s; the lowest contrasts read:%s\n",
                 readings, unread, asleep,
                 missed.empty() ? "" : "; never read twice:", missed.c_str(), figures.c_str());
  }

  // The captions window idle, as it is twenty seconds after the last thing said: its glass
  // fainter, its earlier lines dimmed. The meeting is paused for it, so that the sample
  // does not wake it; the window has no quicker way to idle than the user's wait. The
  // paused header is laid out otherwise (its Resume label), so only contrast is read.
  void read_idle(const std::string& page, const std::string& window, int scale,
                 const std::string& shots, std::vector<std::string>& faults) {
    const bool paused = invoke(page, "pause", "{on: true}");
    if (!eventually([&] { return look(page, kIdle) == true || !lumra_.running(); }, 90s)) {
      faults.push_back("never idle in 90 s of a paused meeting");
    } else if (const testing::ScreenImage shot = painted(window); shot.width > 0) {
      keep_png(shot, dir_ / "shot.ppm", kScreens / shots / "captions-idle.png");
      const Json found = faults_now(page, window, scale, true);
      if (!found.is_array())
        faults.push_back("the idle page could not be read: " + last_look_);
      else
        for (const Json& f : found)
          if (std::ranges::find(faults, f.get<std::string>()) == faults.end())
            faults.push_back(f.get<std::string>());
    }
    if (paused) (void)invoke(page, "pause", "{on: false}");
  }

  // The window moved wholly onto the screen, so that its pictures hold every text it
  // shows: now and then the captions window starts with its foot below the screen's,
  // where its newest lines and their marks are. Said when it is moved.
  void wholly_on_screen(const std::string& id, const char* label) {
    std::map<std::string, int> at;
    std::istringstream lines(ran({"xdotool", "getwindowgeometry", "--shell", id}));
    for (std::string line; std::getline(lines, line);)
      if (const auto eq = line.find('='); eq != std::string::npos)
        at[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    int width = 0, height = 0;
    std::istringstream(ran({"xdotool", "getdisplaygeometry"})) >> width >> height;
    if (!at.contains("WIDTH") || !at.contains("HEIGHT") || width == 0 || height == 0) return;
    const int x = std::clamp(at["X"], 0, std::max(0, width - at["WIDTH"]));
    const int y = std::clamp(at["Y"], 0, std::max(0, height - at["HEIGHT"]));
    if (x == at["X"] && y == at["Y"]) return;
    std::fprintf(
        stderr,
        "tour: the %s window lay partly off the screen at %d,%d (%d x %d); moved to %d,%d\n", label,
        at["X"], at["Y"], at["WIDTH"], at["HEIGHT"], x, y);
    (void)ran({"xdotool", "windowmove", "--sync", id, std::to_string(x), std::to_string(y)});
  }

  // The window's picture once it is painted: the same twice in a row. Empty when there is
  // none to take.
  testing::ScreenImage painted(const std::string& window) {
    testing::ScreenImage shot, last;
    int same = 0;
    eventually([&] {
      shot = testing::capture_window(window);
      same = shot.width > 0 && shot.rgb == last.rgb ? same + 1 : 0;
      last = shot;
      return same >= 2;
    });
    return shot;
  }

  // One start of the program with every window open, in `language` at `scale` times the
  // desktop's text in `theme`; the faults of each window by label.
  std::map<std::string, std::vector<std::string>> walk(const std::string& language, int scale,
                                                       const std::string& theme) {
    const fs::path settings = fs::path(std::getenv("XDG_CONFIG_HOME")) / "lumra/config.json";
    fs::create_directories(settings.parent_path());
    testing::write_file(settings, Json{{"ui_language", language}, {"theme", theme}}.dump());
    std::string windows;
    for (const Window& w : kWindows)
      if (std::string_view(w.label) != "captions" && std::string_view(w.label) != "rehearsal")
        windows += std::string(windows.empty() ? "" : ",") + w.label;
    // The desktop's text size, as GTK reads it from the display's resources.
    (void)ran({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
               "Xft.dpi:\t" + std::to_string(96 * scale) + "\n"});
    start({"LUMRA_PREVIEW=1", "LUMRA_PREVIEW_WINDOWS=" + windows});
    std::map<std::string, std::vector<std::string>> faults;
    const std::string shots =
        language + "-" + std::to_string(scale * 100) + (theme == "dark" ? "-dark" : "");
    fs::create_directories(kScreens / shots);
    for (const Window& w : kWindows) {
      SCOPED_TRACE(w.label);
      auto& mine = faults[w.label];
      // Said as found too, on every way out of this turn, so that a failure cut short in a
      // long log still shows its cause.
      struct Say {
        const char* label;
        const std::vector<std::string>& list;
        ~Say() {
          for (const std::string& f : list)
            std::fprintf(stderr, "tour: %s: %s\n", label, f.c_str());
        }
      } say{w.label, mine};
      const std::string marker = "tour-" + std::string(w.label);
      bool up = eventually(
          [&] {
            return look(
                       w.page,
                       "document.readyState === 'complete' && !!window.__LUMRA__ && "
                       "document.fonts.status === 'loaded' && (window.__LUMRA__.window.setTitle('" +
                           marker + "'), true)") == true ||
                   !lumra_.running();
          },
          3min);
      if (!up || !lumra_.running()) {
        mine.push_back("never came up: " + last_look_);
        if (!lumra_.running()) break;
        continue;
      }
      // The rehearsal window is the settings window's to open; the others open from what a
      // user does. The captions are looked at once the sample meeting has said a few lines:
      // at its first the window holds one line under the room for those to come.
      if (std::string_view(w.label) == "captions") {
        (void)invoke(w.page, "rehearsal_open", "{}");
        if (!eventually(
                [&] {
                  return look(w.page, "document.querySelectorAll('#hist > .r').length >= 4") ==
                             true ||
                         !lumra_.running();
                },
                60s))
          mine.push_back("the sample meeting said fewer than four lines in a minute");
      }
      opened_by_hand(w.label);
      // The notes window is looked at with the sample meeting's notes in it: between two
      // rounds of the sample it reloads and holds only the line that says notes will come.
      if (std::string_view(w.label) == "notes" &&
          !eventually(
              [&] {
                return look(w.page, "!!document.querySelector('#body > :not(.n-empty)')") == true ||
                       !lumra_.running();
              },
              60s))
        mine.push_back("the sample meeting gave no notes in a minute");
      // The snap board's drag ends once it is looked at, on every way out of this turn.
      struct Release {
        bool drag;
        ~Release() {
          if (drag) (void)ran({"xdotool", "mouseup", "1"});
        }
      } release{std::string_view(w.label) == "snapboard"};
      std::fprintf(stderr, "tour: %s %d %s %s\n", language.c_str(), scale, theme.c_str(), w.label);
      // The marker is set again while the window is looked for: a page that finishes its
      // start late, or hears a change of settings, writes its own title over it.
      const std::string mark = "(window.__LUMRA__.window.setTitle('" + marker + "'), true)";
      std::optional<testing::TopWindow> top;
      if (!eventually(
              [&] {
                (void)look(w.page, mark);
                return (top = testing::find_window(marker, lumra_.pid())).has_value();
              },
              60s)) {
        std::string titles;
        for (const auto& other : testing::top_windows())
          if (other.pid == lumra_.pid()) titles += " \"" + other.title + "\"";
        mine.push_back("not on screen (the page is " +
                       look(w.page, "document.visibilityState").dump() +
                       "; the program's windows on screen:" + titles + ")");
        // What the program said of the windows' front, the keys and the window since it started.
        std::istringstream said(log());
        for (std::string line; std::getline(said, line);)
          if (line.starts_with("front:") || line.starts_with("shortcut:") ||
              line.find(w.label) != std::string::npos)
            std::fprintf(stderr, "tour: %s\n", line.c_str());
        continue;
      }
      // Alone on the screen, so that the picture is its own.
      for (const auto& other : testing::top_windows())
        if (other.pid == lumra_.pid() && other.id != top->id)
          (void)ran({"xdotool", "windowminimize", other.id});
      (void)ran({"xdotool", "windowactivate", "--sync", top->id});
      (void)ran({"xdotool", "windowraise", top->id});
      if (std::string_view(w.label) == "captions") wholly_on_screen(top->id, w.label);
      const testing::ScreenImage shot = painted(top->id);
      if (shot.width == 0) {
        mine.push_back("no picture");
        std::istringstream said(log());
        for (std::string line; std::getline(said, line);)
          if (line.starts_with("front:") || line.find(w.label) != std::string::npos)
            std::fprintf(stderr, "tour: %s\n", line.c_str());
        continue;
      }
      keep_png(shot, dir_ / "shot.ppm", kScreens / shots / (std::string(w.label) + ".png"));
      // The page is as many CSS pixels wide as the window's pixels over the text size.
      const Json wide = look(w.page, "innerWidth");
      if (!wide.is_number() || std::abs(wide.get<double>() * scale - shot.width) > 4 * scale)
        mine.push_back("not at " + std::to_string(scale * 100) + " %: " + wide.dump() +
                       " CSS px in " + std::to_string(shot.width) + " px");
      // A line entering rises into place and a page turn fades: for that moment text lies
      // outside its box. A fault counts when it is still there once the page's animations
      // that end have ended and the window has painted what came of them.
      Json found = faults_now(w.page, top->id, scale);
      if (found.is_array() && !found.empty()) {
        (void)eventually([&] { return look(w.page, kAnimating) == 0 || !lumra_.running(); }, 10s);
        (void)painted(top->id);
        const Json again = faults_now(w.page, top->id, scale);
        if (again.is_array()) {
          Json kept = Json::array();
          for (const Json& f : found)
            if (std::find(again.begin(), again.end(), f) != again.end()) kept.push_back(f);
          found = kept;
        }
      }
      if (!found.is_array()) {
        mine.push_back("the page could not be read: " + last_look_);
      } else {
        for (const Json& f : found) mine.push_back(f.get<std::string>());
      }
      if (std::string_view(w.label) == "captions") {
        follow_the_sample(w.page, top->id, scale, mine);
        read_idle(w.page, top->id, scale, shots, mine);
      }
      if (const double band = flat_band(shot); band > 0.1)
        mine.push_back("a flat band over " + std::to_string(int(band * 100)) + " % of the window");
    }
    return faults;
  }
};

// A fault's kind: "cut", "overlap", "contrast", "flat" or what it says before its colon.
std::string kind_of(const std::string& fault) {
  if (fault.starts_with("contrast")) return "contrast";
  if (fault.starts_with("a flat band")) return "flat";
  return fault.substr(0, fault.find(':'));
}

// Faults the tour still finds, by window and kind, each with what a user sees and why it
// cannot be mended here; the tour fails on any other.
const std::map<std::string, std::set<std::string>> kKnown = {
    // The captions stand whole from the foot of the window up, the newest last: the room
    // above the earliest one shown, smaller than one more bubble, stays empty, and with
    // the speakers offer open at the default size it is now and then just over a tenth.
    {"captions", {"flat"}},
};

// One language at one text size in one theme a test, so that they run side by side and
// each stays well inside its time: `--gtest_filter='*/ko200'` looks at one closely. The
// dark theme is looked at in one language: its colours are the same in every language.
struct Look {
  std::string language;
  int scale;
  std::string theme = "light";
};
void PrintTo(const Look& look, std::ostream* out) {
  *out << look.language << " at " << look.scale * 100 << " % in the " << look.theme << " theme";
}
std::string name_of(const Look& look) {
  return look.language + std::to_string(look.scale * 100) + (look.theme == "dark" ? "dark" : "");
}

class TourIn : public Tour, public ::testing::WithParamInterface<Look> {};

TEST_P(TourIn, EveryWindowPassesTheChecks) {
  const auto& [language, scale, theme] = GetParam();
  std::string report, known;
  auto faults = walk(language, scale, theme);
  for (const auto& [label, list] : faults) {
    for (const std::string& f : list) {
      const std::string line = language + " " + std::to_string(scale * 100) + "% " + theme + " " +
                               label + ": " + f + "\n";
      auto it = kKnown.find(label);
      (it != kKnown.end() && it->second.contains(kind_of(f)) ? known : report) += line;
    }
  }
  watcher_.stop(10s);
  quit(language == "ko" ? "Lumra 끝내기" : "Quit Lumra");
  std::ofstream(kScreens / ("faults-" + name_of(GetParam()) + ".txt")) << report << "known:\n"
                                                                       << known;
  EXPECT_TRUE(report.empty()) << report << "screenshots in " << kScreens;
}

INSTANTIATE_TEST_SUITE_P(LanguagesTextSizesAndThemes, TourIn,
                         ::testing::Values(Look{"en", 1}, Look{"en", 2}, Look{"ko", 1},
                                           Look{"ko", 2}, Look{"en", 1, "dark"},
                                           Look{"en", 2, "dark"}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                           return name_of(info.param);
                         });

}  // namespace
}  // namespace lumra::e2e
