// Round trips of page calls through the command dispatcher against the web-view layer's
// bare bridge (a handler that answers at once), in the same page and run under Xvfb, and
// how long the window thread spends inside one call of each kind (median, 99th pct).
// Then the largest saved meeting the writer makes, listed and opened from the page: how
// long each takes, the longest a window call waits meanwhile, and the program's peak
// memory above what it held before.

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "app/config.hpp"
#include "app/features.hpp"
#include "app/run.hpp"
#include "app/state.hpp"
#include "commands/layer.hpp"
#include "lumra/platform/webview/gtk.hpp"
#include "lumra/testing/env.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/xvfb.hpp"
#include "meeting/saved_notes.hpp"
#include "settings/credentials.hpp"

namespace {

using namespace std::chrono_literals;
using lumra::platform::webview::Call;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kTrips = 2000;
constexpr int kBurst = 500;

// Sequential trips of one command, then a burst of them all in flight, each reported.
constexpr const char* kPage = R"(
async function trips(name, n) {
  const t0 = performance.now();
  for (let i = 0; i < n; i++) await invoke(name, {});
  const seq = (performance.now() - t0) / n;
  const t1 = performance.now();
  await Promise.all(Array.from({length: __BURST__}, () => invoke(name, {})));
  const burst = performance.now() - t1;
  await invoke('ping', {report: {name, seq, burst}});
}
// A slow command, with window calls one after another until it is answered.
async function meanwhile(name, args) {
  let answered = false, longest = 0;
  const t0 = performance.now();
  const done = invoke(name, args).then((v) => { answered = true; return v; });
  while (!answered) {
    const p0 = performance.now();
    await invoke('haptic', {});
    longest = Math.max(longest, performance.now() - p0);
  }
  return {value: await done, ms: performance.now() - t0, longest};
}
(async () => {
  for (const name of ['ping', 'haptic', 'shortcuts_status', 'start_broadcast', 'phone_auto_packs',
                    'get_settings'])
    await trips(name, __TRIPS__);
  await invoke('ping', {mark: true});
  const list = await meanwhile('saved_notes_list', {query: ''});
  const id = list.value.meetings[0].id;
  const get = await meanwhile('saved_notes_get', {id});
  await invoke('ping', {meeting: {list_ms: list.ms, list_longest: list.longest, get_ms: get.ms,
                                  get_longest: get.longest, lines: get.value.transcript.length}});
  await invoke('ping', {done: true});
})().catch((e) => invoke('ping', {done: true, failed: String(e)}));
)";

struct Keys final : lumra::settings::CredentialStore {
  std::expected<std::string, lumra::settings::Error> read() override { return std::string(); }
  std::expected<void, lumra::settings::Error> write(std::string_view) override { return {}; }
  std::string_view name() const override { return "none"; }
};

struct Row {
  double seq_ms = 0;
  double burst_ms = 0;
  double median_ms = 0;  // inside the call, on the window thread
  double p99_ms = 0;
};

// The largest meeting the writer makes: every line at its longest, said and translated
// in characters of four bytes, and every mark. Answers the file's size.
std::uintmax_t write_largest_meeting(const std::filesystem::path& dir) {
  namespace m = lumra::meeting;
  std::string said, translated;
  for (std::size_t i = 0; i < m::kMostLineChars; ++i) {
    said += "\U0001F600";
    translated += "\U0001F680";
  }
  {
    m::SavedNotes notes;
    notes.begin(1'700'000'000'000, "ko");
    for (std::uint64_t id = 1; id <= m::kMostLines; ++id) {
      notes.feed(json{{"kind", "line"},
                      {"id", id},
                      {"speaker", 1},
                      {"source", said},
                      {"target", translated},
                      {"lang", {{"source", "en"}, {"target", "ko"}}}},
                 {});
    }
    for (std::uint64_t id = 1; id <= m::kMostMarks; ++id) (void)notes.mark(id, 1000 + id);
    if (!notes.set(dir, true, true, false)) return 0;
    notes.settle();
    (void)notes.end();
  }
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".json") return e.file_size(ec);
  return 0;
}

// A figure of /proc/self/status in kB ("VmRSS", "VmHWM").
std::uint64_t status_kb(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
      return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10);
  return 0;
}

double pct(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))];
}

}  // namespace

int main() {
  lumra::testing::XDisplay display;
  lumra::testing::TempDir home("lumra-commands-bench");
  lumra::testing::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").c_str());
  lumra::testing::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  lumra::testing::ScopedEnv cache("XDG_CACHE_HOME", (home / "cache").c_str());
  lumra::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", home.path().c_str());

  auto app_config = lumra::app::build_config();
  if (!app_config) {
    fmt::print(stderr, "commands bench: {}\n", app_config.error().message());
    return 1;
  }
  const std::uintmax_t meeting_bytes =
      write_largest_meeting(home / "data" / "lumra" / "meeting-notes");
  if (meeting_bytes == 0) {
    fmt::print(stderr, "commands bench: the largest meeting could not be written\n");
    return 1;
  }
  std::string script = kPage;
  auto put = [&](std::string_view token, int v) {
    script.replace(script.find(token), token.size(), std::to_string(v));
  };
  put("__BURST__", kBurst);
  put("__TRIPS__", kTrips);
  std::map<std::string, std::string> files{
      {"b.html", "<!doctype html><html><body><script src=\"b.js\"></script></body></html>"},
      {"b.js", script}};
  lumra::platform::webview::GtkConfig g;
  g.assets = [&](std::string_view p) -> std::optional<std::string> {
    auto it = files.find(std::string(p));
    return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  g.content_security_policy = "default-src 'self'; script-src 'self'";
  g.granted = {"settings"};
  g.data_dir = home / "web";
  auto made = lumra::platform::webview::make_gtk_app(g);
  if (!made) {
    fmt::print(stderr, "commands bench: {}\n", made.error().message());
    return 1;
  }
  auto& ui = **made;

  Keys keys;
  lumra::app::States states;
  lumra::app::Handle h{&ui, &states, &*app_config, &lumra::base::real_clock()};
  lumra::app::StartUp start;
  start.settings_file = home / "config.json";
  start.store = std::make_shared<lumra::settings::SettingsFile>(start.settings_file, keys);
  struct Idle final : lumra::app::Host {
    bool is_running() const override { return false; }
    void stop_within(std::chrono::nanoseconds) override {}
    void warm_release() override {}
    void warm_on_change(std::function<void(lumra::engine::core::WarmState)>) override {}
    void warm_set_keep(std::chrono::nanoseconds) override {}
  };
  // The program's own features, as the settings' answer reads them.
  start.features = lumra::app::make_features(h);
  start.engine_host = std::make_shared<Idle>();
  states.manage(std::make_shared<lumra::app::AppState>(std::move(start)), "AppState");
  // The window shell too, as the program has it: the settings' answer names its screens.
  lumra::app::register_shared_states(states);
  lumra::app::bind_shared_states(h);
  auto handler = lumra::commands::handler(h);

  std::mutex mu;
  std::map<std::string, Row> rows;
  bool done = false;
  std::string failed;  // a call the page saw rejected
  json meeting;        // the page's figures of the largest meeting
  std::uint64_t rss_before_kb = 0, peak_kb = 0;
  // How long the window thread spent inside each call, by command.
  std::map<std::string, std::vector<double>> inside;
  ui.set_command_handler([&](Call c) {
    const std::string name = c.name;
    const auto t0 = Clock::now();
    auto note = [&] {
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      std::lock_guard lk(mu);
      inside[name].push_back(ms);
    };
    if (c.name != "ping") {
      bool handled = handler(std::move(c));
      note();
      return handled;
    }
    if (c.args.contains("mark")) {
      // The peak from here on: the meeting's alone.
      std::ofstream("/proc/self/clear_refs") << "5";
      std::lock_guard lk(mu);
      rss_before_kb = status_kb("VmRSS");
    } else if (c.args.contains("meeting")) {
      std::lock_guard lk(mu);
      meeting = c.args["meeting"];
      peak_kb = status_kb("VmHWM");
    } else if (c.args.contains("report")) {
      const json& r = c.args["report"];
      std::lock_guard lk(mu);
      std::string name = r["name"];
      rows[name] = {r["seq"].get<double>(), r["burst"].get<double>(), 0, 0};
    } else if (c.args.contains("done")) {
      std::lock_guard lk(mu);
      done = true;
      if (c.args.contains("failed")) failed = c.args["failed"].get<std::string>();
    }
    c.responder->resolve(nullptr);
    if (!c.args.contains("report") && !c.args.contains("done") && !c.args.contains("mark") &&
        !c.args.contains("meeting"))
      note();
    return true;
  });
  lumra::platform::webview::WindowSpec spec;
  spec.label = "settings";
  spec.page = "b.html";
  auto w = ui.create_window(spec);
  if (!w) {
    fmt::print(stderr, "commands bench: {}\n", w.error().message());
    return 1;
  }
  auto end = Clock::now() + 10min;
  while (Clock::now() < end) {
    {
      std::lock_guard lk(mu);
      if (done) break;
    }
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(50us);
  }
  if (!done) {
    fmt::print(stderr, "commands bench: the page did not finish\n");
    return 1;
  }
  if (!failed.empty()) {
    fmt::print(stderr, "commands bench: a call failed: {}\n", failed);
    return 1;
  }
  for (auto& [name, r] : rows) {
    r.median_ms = pct(inside[name], 0.5);
    r.p99_ms = pct(inside[name], 0.99);
  }
  const Row base = rows["ping"];
  fmt::print(
      "page calls: {} sequential round trips and a burst of {} per command; baseline = the\n"
      "web-view layer's bare bridge (a handler that answers at once) in the same page\n",
      kTrips, kBurst);
  auto show = [&](const char* label, const std::string& name) {
    const Row& r = rows[name];
    fmt::print(
        "{:<40} trip {:6.3f} ms (bare {:6.3f}, ratio {:5.2f})  burst {:7.1f} ms (bare "
        "{:6.1f})  on the window thread median {:6.3f} ms, 99th pct {:6.3f} ms (bare "
        "{:6.3f}, {:6.3f})\n",
        label, r.seq_ms, base.seq_ms, base.seq_ms > 0 ? r.seq_ms / base.seq_ms : 0.0, r.burst_ms,
        base.burst_ms, r.median_ms, r.p99_ms, base.median_ms, base.p99_ms);
  };
  show("sync: haptic", "haptic");
  show("sync: shortcuts_status (ten rows)", "shortcuts_status");
  show("async on a worker: start_broadcast", "start_broadcast");
  show("async on the pool: phone_auto_packs", "phone_auto_packs");
  show("sync: get_settings (40 members)", "get_settings");
  auto figure = [&](const char* key) { return meeting.value(key, 0.0); };
  fmt::print(
      "the largest saved meeting ({:.0f} MB, {} lines): listed in {:.0f} ms, opened in {:.0f} "
      "ms; meanwhile a window call waited at most {:.1f} ms (listing), {:.1f} ms (opening); "
      "on the window thread median {:.3f} ms (list), {:.3f} ms (open); the program's peak "
      "memory {:.0f} MB above the {:.0f} MB it held before\n",
      double(meeting_bytes) / 1e6, meeting.value("lines", 0), figure("list_ms"), figure("get_ms"),
      figure("list_longest"), figure("get_longest"), pct(inside["saved_notes_list"], 0.5),
      pct(inside["saved_notes_get"], 0.5),
      peak_kb > rss_before_kb ? double(peak_kb - rss_before_kb) / 1024 : 0.0,
      double(rss_before_kb) / 1024);
  handler = nullptr;
  ui.set_command_handler(nullptr);
  return 0;
}
