// The captions page in the real web view while caption lines arrive, against a bare
// WebKitGTK page that only writes each line's text: at 20 lines a second, the page's time
// from an "engine" event to its updated DOM (layout included), the round trip from the
// core's emit to the page's acknowledgement and the animation frames' intervals; at 10
// lines a second, the CPU of the page's process tree (this program's own process, which
// draws the window, and the web view's helper processes). Each page runs in a process of
// its own.

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "feed.hpp"
#include "lumra/platform/webview/gtk.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/procstat.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using lumra::platform::webview::Call;
using nlohmann::json;
using namespace lumra::bench_web;

using Ms = std::chrono::milliseconds;

constexpr int kLines = 240;  // 12 s of captions at the quick pace
constexpr Ms kQuick{50};     // 20 lines a second: the delays
constexpr Ms kSteady{100};   // 10 lines a second: the CPU
constexpr double kFrameMs = 1000.0 / 60;

// Both pages keep their figures the same way: when handling began, how long until the
// DOM was laid out again, and the interval of every animation frame meanwhile (not while
// the CPU is counted: asking for every frame would make the page draw them).
constexpr const char* kMeasure = R"(
window.__bench = {handled: [], frames: [], on: false, t0: 0, last: null};
window.__benchFrame = (t) => {
  const b = window.__bench;
  if (b.last !== null) b.frames.push(t - b.last);
  b.last = t;
  if (b.on) requestAnimationFrame(window.__benchFrame);
};
window.__benchStart = (frames) => {
  const b = window.__bench;
  b.handled = []; b.frames = []; b.last = null; b.on = frames;
  if (frames) requestAnimationFrame(window.__benchFrame);
};
window.__benchStop = () => {
  window.__bench.on = false;
  return {handled: window.__bench.handled, frames: window.__bench.frames};
};
)";

json partial_event(int i) {
  return {{"kind", "partial"},
          {"id", i},
          {"source", "We will ship the"},
          {"tail", "second"},
          {"speaker", nullptr},
          {"lang", {{"source", "en"}, {"target", "ko"}}}};
}

struct Figures {
  std::vector<double> handled;  // event to laid-out DOM, in the page, ms
  std::vector<double> trip;     // the core's emit to the page's acknowledgement, ms
  std::vector<double> frames;   // animation frame intervals, ms
  double cpu = 0;               // the process tree while the lines came, % of one core
};

// What the page reports, by name; acknowledgements by line id.
struct Reports {
  std::mutex m;
  std::map<std::string, json> got;
  std::map<int, Clock::time_point> seen;
  void put(const std::string& name, const json& args) {
    std::lock_guard l(m);
    if (name == "seen")
      seen[args.value("id", -1)] = Clock::now();
    else
      got[name] = args;
  }
  bool has(const std::string& name) {
    std::lock_guard l(m);
    return got.contains(name);
  }
  std::size_t acks() {
    std::lock_guard l(m);
    return seen.size();
  }
};

// Sends the lines at their pace from a thread while the loop runs, then collects.
template <class Emit, class Eval>
Figures run(Reports& r, Ms every, Emit emit, Eval eval) {
  std::vector<Clock::time_point> sent(kLines);
  eval(every == kQuick ? "window.__benchStart(true);" : "window.__benchStart(false);");
  const auto cpu_before = lumra::testing::tree_cpu(::getpid());
  const auto t0 = Clock::now();
  std::jthread pacer([&] {
    auto next = Clock::now();
    for (int i = 0; i < kLines; ++i) {
      next += every;
      std::this_thread::sleep_until(next - every / 2);
      emit(partial_event(i));
      std::this_thread::sleep_until(next);
      sent[i] = Clock::now();
      emit(line_event(i));
    }
  });
  pump([&] { return r.acks() == static_cast<std::size_t>(kLines); }, 120s);
  pacer.join();
  const double cpu = 100 *
                     lumra::testing::cpu_since(cpu_before, lumra::testing::tree_cpu(::getpid())) /
                     std::chrono::duration<double>(Clock::now() - t0).count();
  eval("window.__LUMRA_REPORT__('report', window.__benchStop());");
  if (!pump([&] { return r.has("report"); }, 30s)) throw std::runtime_error("no report");
  Figures f;
  f.cpu = cpu;
  std::lock_guard l(r.m);
  for (const auto& [id, at] : r.seen) {
    if (id >= 0 && id < kLines) f.trip.push_back(ms(sent[id], at));
  }
  const json& rep = r.got["report"];
  for (const auto& v : rep["handled"]) f.handled.push_back(v.get<double>());
  for (const auto& v : rep["frames"]) f.frames.push_back(v.get<double>());
  return f;
}

// The captions window on its page, through our web-view layer.
Figures ours(Ms every) {
  Reports r;
  lumra::testing::TempDir data;
  auto app = page_app("captions", data.path());
  app->set_command_handler([&](Call c) {
    json answer = nullptr;
    if (c.name == "get_settings") {
      answer = {{"settings",
                 {{"theme", "dark"},
                  {"ui_language", "en"},
                  {"profile", "meeting"},
                  {"mode", "online"},
                  {"source", "system"},
                  {"caption_position", "floating"},
                  {"show_english", true}}},
                {"system_theme", "dark"},
                {"pair", {{"source", "en"}, {"target", "ko"}}}};
    } else if (c.name == "caption_sample" || c.name == "warm_state") {
      answer = "no";
    } else if (c.name == "wait_for_speech") {
      answer = false;
    } else if (c.name == "mode_state" || c.name == "term_meanings" || c.name == "system_check") {
      answer = json::object();
    } else if (c.name == "shortcuts_status") {
      answer = json::array();
    }
    r.put(c.name, c.args);
    c.responder->resolve(answer);
    return true;
  });
  lumra::platform::webview::WindowSpec spec;
  spec.label = "captions";
  spec.page = "index.html";
  spec.width = 640;
  spec.height = 420;
  // Stamps the start of each engine event before the page's own listener runs.
  spec.init_scripts = {std::string(kMeasure) + R"(
window.__LUMRA_REPORT__ = (n, a) => window.__LUMRA__.invoke(n, a);
document.addEventListener('DOMContentLoaded', () => {
  window.__LUMRA__.listen('engine', () => { window.__bench.t0 = performance.now(); });
});)"};
  auto w = app->create_window(spec);
  if (!w) throw std::runtime_error(w.error().message());
  if (!pump([&] { return r.has("start"); }, 60s))
    throw std::runtime_error("the captions page did not start");
  (*w)->eval(R"(window.__LUMRA__.listen('engine', (e) => {
  const p = e.payload;
  if (!p || p.kind !== 'line') return;
  void document.getElementById('cur').offsetHeight;
  window.__bench.handled.push(performance.now() - window.__bench.t0);
  window.__LUMRA__.invoke('seen', {id: p.id});
}).then(() => window.__LUMRA__.invoke('measuring', {}));)");
  if (!pump([&] { return r.has("measuring"); }, 30s)) throw std::runtime_error("no measuring");
  app->emit("engine", {{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}});
  pump([] { return false; }, 500ms);
  return run(
      r, every, [&](const json& e) { app->emit("engine", e); },
      [&](const std::string& script) { (*w)->eval(script); });
}

// The baseline: a bare view whose page writes each line's text and a history row.
Figures bare(Ms every) {
  gtk_init(nullptr, nullptr);
  Reports r;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(
      ucm, "script-message-received::bare",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* res, gpointer data) {
        gchar* s = jsc_value_to_json(webkit_javascript_result_get_js_value(res), 0);
        json m = json::parse(s ? s : "null", nullptr, false);
        g_free(s);
        if (m.is_object()) static_cast<Reports*>(data)->put(m["name"], m["args"]);
      }),
      &r);
  webkit_user_content_manager_register_script_message_handler(ucm, "bare");
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 640, 420);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show_all(win);
  std::string page =
      std::string(
          R"(<!doctype html><html><body style="margin:0;background:#111;color:#eee;font:30px sans-serif">
<div id="hist" style="display:none"></div><div id="cur"></div><div id="en" style="font-size:15px"></div><script>)") +
      kMeasure + R"(
window.__LUMRA_REPORT__ = (n, a) => window.webkit.messageHandlers.bare.postMessage({name: n, args: a});
const cur = document.getElementById('cur'), en = document.getElementById('en'), hist = document.getElementById('hist');
window.deliver = (p) => {
  window.__bench.t0 = performance.now();
  if (p.kind === 'partial') { en.textContent = p.source; return; }
  if (p.kind !== 'line') return;
  cur.textContent = p.target;
  en.textContent = '';
  const row = document.createElement('div');
  row.textContent = p.target + ' ' + p.source;
  hist.appendChild(row);
  if (hist.children.length > 500) hist.firstChild.remove();
  void cur.offsetHeight;
  window.__bench.handled.push(performance.now() - window.__bench.t0);
  window.__LUMRA_REPORT__('seen', {id: p.id});
};
window.__LUMRA_REPORT__('start', {});
</script></body></html>)";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://127.0.0.1/");
  auto* wv = WEBKIT_WEB_VIEW(view);
  auto eval_main = [wv](std::string script) {
    auto* job = new std::pair<WebKitWebView*, std::string>(wv, std::move(script));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          auto* j = static_cast<std::pair<WebKitWebView*, std::string>*>(d);
          webkit_web_view_evaluate_javascript(j->first, j->second.c_str(), -1, nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer d) { delete static_cast<std::pair<WebKitWebView*, std::string>*>(d); });
  };
  if (!pump([&] { return r.has("start"); }, 60s))
    throw std::runtime_error("the bare page did not start");
  Figures f = run(
      r, every, [&](const json& e) { eval_main("deliver(" + e.dump() + ");"); }, eval_main);
  gtk_widget_destroy(win);
  return f;
}

constexpr const char* kPage = "--page";

json to_json(const Figures& f) {
  return {{"handled", f.handled}, {"trip", f.trip}, {"frames", f.frames}, {"cpu", f.cpu}};
}

// One page at one pace in a process of its own, with `env` added to its environment.
Figures in_child(const std::string& page, Ms every, const std::string& env) {
  lumra::testing::RunOptions o;
  if (!env.empty()) o.env = {env};
  o.timeout = std::chrono::minutes(5);
  auto r = lumra::testing::run({"/proc/self/exe", kPage, page, std::to_string(every.count())}, o);
  json j = json::parse(r.out, nullptr, false);
  if (!r.ok() || !j.is_object())
    throw std::runtime_error("the " + page + " page's run failed: " + r.err);
  Figures f;
  f.handled = j["handled"].get<std::vector<double>>();
  f.trip = j["trip"].get<std::vector<double>>();
  f.frames = j["frames"].get<std::vector<double>>();
  f.cpu = j["cpu"].get<double>();
  return f;
}

void print_delays(const Figures& a, const Figures& b) {
  auto row = [](const char* what, double x, double y) {
    fmt::print("  {:<50} captions page {:8.2f} ms  bare WebKitGTK {:8.2f} ms  ratio {:.2f}\n", what,
               x, y, y > 0 ? x / y : 0.0);
  };
  auto over = [](const std::vector<double>& v, double limit) {
    return std::count_if(v.begin(), v.end(), [&](double x) { return x > limit; });
  };
  row("engine event to laid-out DOM, median", pct(a.handled, 0.5), pct(b.handled, 0.5));
  row("engine event to laid-out DOM, 99th pct", pct(a.handled, 0.99), pct(b.handled, 0.99));
  row("engine event to laid-out DOM, worst", pct(a.handled, 1.0), pct(b.handled, 1.0));
  row("core emit to the page's acknowledgement, median", pct(a.trip, 0.5), pct(b.trip, 0.5));
  row("core emit to the page's acknowledgement, 99th pct", pct(a.trip, 0.99), pct(b.trip, 0.99));
  row("animation frame interval, median", pct(a.frames, 0.5), pct(b.frames, 0.5));
  row("animation frame interval, 99th pct", pct(a.frames, 0.99), pct(b.frames, 0.99));
  row("animation frame interval, worst", pct(a.frames, 1.0), pct(b.frames, 1.0));
  fmt::print("  {:<50} captions page {:5} of {:<5}  bare WebKitGTK {:5} of {}\n",
             "lines whose handling took over 16 ms", over(a.handled, 16.0), a.handled.size(),
             over(b.handled, 16.0), b.handled.size());
  fmt::print("  {:<50} captions page {:5} of {:<5}  bare WebKitGTK {:5} of {}\n",
             "frames later than two frame times (33 ms)", over(a.frames, 2 * kFrameMs),
             a.frames.size(), over(b.frames, 2 * kFrameMs), b.frames.size());
}

void print_cpu(const Figures& a, const Figures& b) {
  fmt::print(
      "  {:<50} captions page {:8.1f} %   bare WebKitGTK {:8.1f} %   ratio {:.2f} (goal: at most "
      "2)\n",
      "CPU at 10 lines a second, % of one core", a.cpu, b.cpu, b.cpu > 0 ? a.cpu / b.cpu : 0.0);
}

}  // namespace

// The figures as the program draws its pages, then with the web view's drawing forced
// each way by WebKit's own switches (the bare page draws as WebKitGTK does by default).
int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == kPage) {
    try {
      Ms every{std::atoi(argv[3])};
      Figures f = std::string_view(argv[2]) == "ours" ? ours(every) : bare(every);
      fmt::print("{}\n", to_json(f).dump());
    } catch (const std::exception& e) {
      fmt::print(stderr, "captions bench: {}\n", e.what());
      return 1;
    }
    return 0;
  }
  int status = 0;
  try {
    lumra::testing::XDisplay display;
    fmt::print("captions page: {} lines with a partial between each (ratio = page / bare)\n",
               kLines);
    for (const char* env :
         {"", "WEBKIT_FORCE_COMPOSITING_MODE=1", "WEBKIT_DISABLE_COMPOSITING_MODE=1",
          "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"}) {
      if (*env)
        fmt::print("with {}:\n", env);
      else
        fmt::print("the web view's drawing as the program sets it:\n");
      try {
        print_delays(in_child("ours", kQuick, env), in_child("bare", kQuick, env));
        print_cpu(in_child("ours", kSteady, env), in_child("bare", kSteady, env));
      } catch (const std::exception& e) {
        fmt::print("  {}\n", e.what());
        status = 1;
      }
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "captions bench: {}\n", e.what());
    return 1;
  }
  return status;
}
