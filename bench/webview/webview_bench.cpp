// Round trips of a command call from a page to the core and back, and caption-sized
// events delivered to one page (as fast as they go, and paced like captions), through
// our layer and through a bare WebKitGTK view with one script-message handler.

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "lumra/platform/webview/gtk.hpp"
#include "lumra/testing/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using lumra::platform::webview::App;
using lumra::platform::webview::Call;
using nlohmann::json;

constexpr int kTrips = 2000;
constexpr int kBurst = 5000;
constexpr int kPaced = 300;

// The page side, the same for both: `call(name, args)` answers a promise, `on(handler)`
// receives events. Each side defines those two.
constexpr const char* kBench = R"(
async function trips(n) {
  for (let i = 0; i < n; i++) await call('ping', {i});
  call('trips', {});
}
let want = 0, got = 0, ack = false, chars = 0;
Promise.resolve(on((name, p) => {
  if (name === 'go') { trips(p.n); return; }
  if (name === 'expect') { want = p.n; got = 0; ack = p.ack; return; }
  if (name !== 'line') return;
  chars += p.target.length;
  if (ack) call('ack', {id: p.id});
  if (++got === want) call('events', {chars});
})).then(() => call('up', {}));
)";

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

template <class P>
bool pump(P done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(20us);
  }
  return done();
}

json line_payload(int i) {
  return {{"kind", "line"},
          {"id", i},
          {"source", "We will ship the second build on Friday afternoon."},
          {"target", "두 번째 빌드는 금요일 오후에 배포하겠습니다."},
          {"lang", {{"source", "en"}, {"target", "ko"}}},
          {"speaker", 1},
          {"via", "device"}};
}

struct Figures {
  double trip_ms = 0;         // mean of sequential round trips
  double burst_rate = 0;      // events per second
  std::vector<double> paced;  // emit to the page's acknowledgement, ms
};

double pct(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

// What both sides share: a place for the page's reports.
struct Reports {
  std::mutex m;
  std::map<std::string, json> got;
  std::map<std::string, Clock::time_point> at;
  std::map<int, Clock::time_point> acks;
  void put(const std::string& k, json v) {
    std::lock_guard l(m);
    if (k == "ack") {
      acks[v["id"].get<int>()] = Clock::now();
      return;
    }
    at[k] = Clock::now();
    got[k] = std::move(v);
  }
  Clock::time_point when(const std::string& k) {
    std::lock_guard l(m);
    return at[k];
  }
  bool has(const std::string& k) {
    std::lock_guard l(m);
    return got.contains(k);
  }
  json take(const std::string& k) {
    std::lock_guard l(m);
    json v = got[k];
    got.erase(k);
    return v;
  }
};

template <class Emit>
Figures measure(Reports& r, Emit emit) {
  Figures f;
  if (!pump([&] { return r.has("up"); }, 30s)) throw std::runtime_error("the page did not start");
  auto t0 = Clock::now();
  emit("go", json{{"n", kTrips}});
  if (!pump([&] { return r.has("trips"); }, 120s)) throw std::runtime_error("no round trips");
  f.trip_ms = ms_between(t0, r.when("trips")) / kTrips;
  r.take("trips");

  emit("expect", json{{"n", kBurst}, {"ack", false}});
  t0 = Clock::now();
  for (int i = 0; i < kBurst; ++i) emit("line", line_payload(i));
  if (!pump([&] { return r.has("events"); }, 120s)) throw std::runtime_error("no burst");
  f.burst_rate = kBurst / (ms_between(t0, r.when("events")) / 1000);
  r.take("events");

  emit("expect", json{{"n", kPaced}, {"ack", true}});
  std::vector<Clock::time_point> sent(kPaced);
  std::jthread pacer([&] {
    for (int i = 0; i < kPaced; ++i) {
      sent[i] = Clock::now();
      emit("line", line_payload(i));
      std::this_thread::sleep_for(5ms);
    }
  });
  if (!pump([&] { return r.has("events"); }, 120s)) throw std::runtime_error("no paced events");
  pacer.join();
  pump(
      [&] {
        std::lock_guard l(r.m);
        return r.acks.size() == static_cast<std::size_t>(kPaced);
      },
      10s);
  std::lock_guard l(r.m);
  for (const auto& [id, t] : r.acks) f.paced.push_back(ms_between(sent[id], t));
  return f;
}

Figures ours() {
  Reports r;
  std::map<std::string, std::string> files{
      {"b.html", "<!doctype html><html><body><script src=\"b.js\"></script></body></html>"},
      {"b.js", std::string("const call = (n, a) => invoke(n, a);\n"
                           "const on = (h) => Promise.all(['go', 'expect', 'line'].map("
                           "(n) => listen(n, (e) => h(n, e.payload))));\n") +
                   kBench}};
  lumra::platform::webview::GtkConfig config;
  config.assets = [&](std::string_view p) -> std::optional<std::string> {
    auto it = files.find(std::string(p));
    return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  config.content_security_policy = "default-src 'self'; script-src 'self'";
  config.granted = {"bench"};
  lumra::testing::TempDir data;
  config.data_dir = data / "web";
  auto app = lumra::platform::webview::make_gtk_app(config);
  if (!app) throw std::runtime_error(app.error().message());
  (*app)->set_command_handler([&](Call c) {
    if (c.name == "ping") {
      c.responder->resolve(nullptr);
      return true;
    }
    r.put(c.name, c.args);
    c.responder->resolve(nullptr);
    return true;
  });
  lumra::platform::webview::WindowSpec spec;
  spec.label = "bench";
  spec.page = "b.html";
  auto w = (*app)->create_window(spec);
  if (!w) throw std::runtime_error(w.error().message());
  return measure(r, [&](const char* name, json p) { (*app)->emit_to("bench", name, p); });
}

// The baseline: one bare view, one handler with replies, events by evaluating a call.
Figures bare() {
  Reports r;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  struct Ctx {
    Reports* r;
  } ctx{&r};
  g_signal_connect(ucm, "script-message-with-reply-received::bare",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     gchar* s = jsc_value_to_json(v, 0);
                     json m = json::parse(s ? s : "null", nullptr, false);
                     g_free(s);
                     if (m.is_object() && m["name"] != "ping") {
                       static_cast<Ctx*>(data)->r->put(m["name"], m["args"]);
                     }
                     JSCValue* answer = jsc_value_new_null(jsc_value_get_context(v));
                     webkit_script_message_reply_return_value(reply, answer);
                     g_object_unref(answer);
                     return TRUE;
                   }),
                   &ctx);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "bare", nullptr);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(ucm);
  gtk_container_add(GTK_CONTAINER(win), view);
  gtk_widget_show_all(win);
  std::string page = std::string(
                         "<script>const call = (n, a) => "
                         "window.webkit.messageHandlers.bare.postMessage({name: n, args: a});\n"
                         "let handler = null; const on = (h) => { handler = h; };\n"
                         "window.deliver = (n, p) => handler(n, p);\n") +
                     kBench + "</script>";
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://127.0.0.1/");
  auto* wv = WEBKIT_WEB_VIEW(view);
  std::thread::id main_thread = std::this_thread::get_id();
  auto emit = [wv, main_thread](const char* name, json p) {
    std::string script = fmt::format("deliver({},{});", json(name).dump(), p.dump());
    if (std::this_thread::get_id() == main_thread) {
      webkit_web_view_evaluate_javascript(wv, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
      return;
    }
    auto* s = new std::string(std::move(script));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
          auto* pair = static_cast<std::pair<WebKitWebView*, std::string>*>(d);
          webkit_web_view_evaluate_javascript(pair->first, pair->second.c_str(), -1, nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
          return G_SOURCE_REMOVE;
        },
        new std::pair<WebKitWebView*, std::string>(wv, *s),
        [](gpointer d) { delete static_cast<std::pair<WebKitWebView*, std::string>*>(d); });
    delete s;
  };
  Figures f = measure(r, emit);
  gtk_widget_destroy(win);
  return f;
}

}  // namespace

int main() {
  lumra::testing::XDisplay display;
  Figures a, b;
  try {
    a = ours();
    b = bare();
  } catch (const std::exception& e) {
    fmt::print(stderr, "webview bench: {}\n", e.what());
    return 1;
  }
  auto row = [](const char* what, double x, double y, const char* unit) {
    fmt::print("{:<46} ours {:10.3f} {}  bare WebKitGTK {:10.3f} {}  ratio {:.2f}\n", what, x, unit,
               y, unit, y > 0 ? x / y : 0.0);
  };
  fmt::print(
      "web view: {} round trips, {} events in a burst, {} events 5 ms apart (ratio = ours / "
      "bare)\n",
      kTrips, kBurst, kPaced);
  row("command round trip, mean", a.trip_ms, b.trip_ms, "ms");
  row("events per second into one page (burst)", a.burst_rate, b.burst_rate, "/s");
  row("caption event to page and back, median", pct(a.paced, 0.5), pct(b.paced, 0.5), "ms");
  row("caption event to page and back, 95th pct", pct(a.paced, 0.95), pct(b.paced, 0.95), "ms");
  row("caption event to page and back, worst", pct(a.paced, 1.0), pct(b.paced, 1.0), "ms");
  return 0;
}
