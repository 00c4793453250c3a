#pragma once

// The built program as a user meets it: started as a child on a private display with a
// window manager and a session bus, with settings folders of its own, and read from what
// it shows: the pages' DOM through the web view's inspector, the windows and the screen's
// pixels.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lumra/testing/desktop.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/ports.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/tray.hpp"
#include "lumra/testing/xvfb.hpp"

namespace lumra::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

inline const fs::path kPageEval = fs::path(LUMRA_SOURCE_DIR) / "scripts/lib/page_eval.py";

// Each look costs a program's start or a file's read: once every 200 ms is plenty.
template <class P>
bool eventually(P done, std::chrono::milliseconds limit = testing::kPatience) {
  return testing::eventually(
      [&] {
        std::this_thread::sleep_for(200ms);
        return done();
      },
      limit);
}

// What the captions page shows: its final rows (id, heard words, translation), its text,
// the buttons on view and where the current caption is. One watcher reads it all: the
// inspector takes one client a page.
constexpr const char* kCaptionsView =
    "JSON.stringify({rows: Array.from(document.querySelectorAll('#hist > .r')).map(r => [r.id, "
    "(r.querySelector('.en') || {}).textContent || '', (r.querySelector('.ct') || {}).textContent "
    "|| '']), text: document.body.innerText, buttons: Array.from(document.querySelectorAll("
    "'button')).filter(b => b.offsetParent !== null).map(b => b.textContent.trim()), cur: (() => "
    "{ const r = document.getElementById('cur').getBoundingClientRect(); return [r.left, r.top, "
    "r.right, r.bottom].map(Math.round); })()})";

struct Row {
  std::string id, source, target;
  bool operator==(const Row&) const = default;
};

// Distinct colours in a rectangle: painted text has many, an empty area few.
inline std::size_t colours(const testing::ScreenImage& img, int x0, int y0, int x1, int y1) {
  std::set<int> seen;
  for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(img.width, x1); ++x) {
      auto p = img.at(x, y);
      seen.insert((p.r << 16) | (p.g << 8) | p.b);
    }
  return seen.size();
}

class Program : public ::testing::Test {
 protected:
  ~Program() override {
    watcher_.stop();
    lumra_.stop(10s);
  }

  void start(std::vector<std::string> env) {
    testing::ChildOptions o;
    o.env = std::move(env);
    o.env.push_back("WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(port_));
    o.stdout_path = o.stderr_path = dir_ / "lumra.log";
    lumra_ = testing::Child::start({LUMRA_PROGRAM}, o);
  }
  // The program's output, and why the last look at a page failed.
  std::string log() const {
    return (fs::exists(dir_ / "lumra.log") ? testing::read_file(dir_ / "lumra.log") : "") +
           (last_look_.empty() ? "" : "\nlast look: " + last_look_);
  }

  // One look at the first page whose address contains `page`; null while there is none.
  // The look itself waits out a busy inspector for minutes before it gives up.
  Json look(const std::string& page, const std::string& expression) {
    testing::RunOptions o;
    o.timeout = 3min;
    auto r =
        testing::run({"python3", kPageEval.string(), std::to_string(port_), page, expression}, o);
    if (!r.ok()) {
      last_look_ = r.err;
      return nullptr;
    }
    return Json::parse(r.out, nullptr, false);
  }
  // Calls `command` from the page as its own code would, once its bridge is there.
  bool invoke(const std::string& page, const std::string& command, const std::string& args) {
    return eventually([&] {
             return look(page, "!!window.__LUMRA__ && (window.__LUMRA__.invoke('" + command +
                                   "', " + args + "), true)") == true ||
                    !lumra_.running();
           }) &&
           lumra_.running();
  }
  // What `call` (a page's promise) settles to on the page, as JSON; {"error": ...} when it
  // fails, none when the page never answered.
  std::optional<Json> answer(const std::string& page, const std::string& call) {
    const std::string asked =
        "(window.__lumraAnswer = undefined, Promise.resolve(" + call +
        ").then((a) => { window.__lumraAnswer = JSON.stringify(a === undefined ? null : a); }, "
        "(e) => { window.__lumraAnswer = JSON.stringify({error: String(e)}); }), true)";
    if (!eventually([&] { return look(page, asked) == true || !lumra_.running(); }))
      return std::nullopt;
    Json got;
    if (!eventually([&] {
          got = look(page, "window.__lumraAnswer === undefined ? null : window.__lumraAnswer");
          return got.is_string() || !lumra_.running();
        }) ||
        !got.is_string())
      return std::nullopt;
    return Json::parse(got.get<std::string>(), nullptr, false);
  }
  std::string watcher_log() const {
    return fs::exists(dir_ / "watcher.log") ? testing::read_file(dir_ / "watcher.log") : "";
  }
  // Every value `expression` took on the page from now on, polled into `file` by a
  // watcher; the page is read by nothing else meanwhile.
  testing::Child watch(const std::string& page, const std::string& expression,
                       const std::string& file, const std::string& every = "0.25") {
    testing::ChildOptions o;
    o.stdout_path = dir_ / file;
    o.stderr_path = dir_ / "watcher.log";
    return testing::Child::start(
        {"python3", kPageEval.string(), std::to_string(port_), page, expression, "--every", every},
        o);
  }
  // Every state the captions page went through from now on.
  void watch_captions() { watcher_ = watch("app/index.html", kCaptionsView, "captions.jsonl"); }
  std::vector<Json> seen(const std::string& file = "captions.jsonl") const {
    std::vector<Json> out;
    std::ifstream in(dir_ / file);
    for (std::string line; std::getline(in, line);) {
      Json outer = Json::parse(line, nullptr, false);
      if (!outer.is_string()) continue;
      Json j = Json::parse(outer.get<std::string>(), nullptr, false);
      if (j.is_object()) out.push_back(std::move(j));
    }
    return out;
  }
  std::vector<Row> rows() const {
    auto states = seen();
    std::vector<Row> out;
    if (states.empty()) return out;
    for (const auto& r : states.back()["rows"])
      out.push_back({r[0].get<std::string>(), r[1].get<std::string>(), r[2].get<std::string>()});
    return out;
  }
  Json latest() const {
    auto states = seen();
    return states.empty() ? Json::object() : states.back();
  }
  bool ever_showed(const std::string& text) const {
    for (const auto& s : seen())
      if (s.value("text", "").find(text) != std::string::npos) return true;
    return false;
  }

  // Keys pressed on the program's window `title`, as a user at the keyboard presses them.
  bool press(const std::string& title, const std::vector<std::string>& keys) {
    auto window = testing::find_window(title, lumra_.pid());
    if (!window) return false;
    testing::RunOptions o;
    o.timeout = 30s;
    if (!testing::run({"xdotool", "windowactivate", "--sync", window->id}, o).ok()) return false;
    for (const std::string& key : keys)
      if (!testing::run({"xdotool", "key", "--clearmodifiers", key}, o).ok()) return false;
    return true;
  }
  // Tabs through the page until `selector` has the focus, as a keyboard user reaches it.
  bool tab_to(const std::string& page, const std::string& title, const std::string& selector) {
    const std::string focused =
        "!!document.activeElement && document.activeElement.matches(" + Json(selector).dump() + ")";
    for (int i = 0; i < 60; ++i) {
      if (look(page, focused) == true) return true;
      if (!press(title, {"Tab"})) return false;
    }
    return false;
  }

  // The current caption is painted: the bubble's area of the window is not flat.
  void expect_caption_painted() {
    Json rect = latest()["cur"];
    ASSERT_TRUE(rect.is_array()) << latest().dump();
    std::optional<testing::TopWindow> window;
    ASSERT_TRUE(eventually([&] {
      return (window = testing::find_window("Lumra", lumra_.pid())).has_value();
    })) << "the captions window is not on screen\n"
        << log();
    testing::ScreenImage shot;
    ASSERT_TRUE(eventually([&] { return (shot = testing::capture_window(window->id)).width > 0; }))
        << "the captions window could not be captured";
    EXPECT_GT(colours(shot, rect[0].get<int>(), rect[1].get<int>(), rect[2].get<int>(),
                      rect[3].get<int>()),
              20u)
        << "the caption area looks empty";
  }

  // Quits from the tray (its item in the interface language) and checks that the program
  // ends cleanly with nothing behind.
  void quit(const std::string& item = "Quit Lumra") {
    ASSERT_TRUE(eventually([&] { return testing::click_tray_item(lumra_.pid(), item); }))
        << log();
    auto code = lumra_.wait_for(testing::kPatience);
    ASSERT_TRUE(code) << "the tray's quit did not end the program\n" << log();
    EXPECT_EQ(*code, 0) << log();
    EXPECT_TRUE(eventually([&] { return testing::group_gone(lumra_.pid()); }))
        << "a child of the program outlived it";
  }

  testing::XDisplay display_;
  testing::TempDir dir_{"lumra-e2e"};
  int port_ = testing::free_port();
  std::string last_look_;
  testing::Child lumra_;
  testing::Child watcher_;
};

}  // namespace lumra::e2e
