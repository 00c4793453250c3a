// The room window's page over a long meeting, against the captions page under the same
// feed in the same run: ten lines a second (each after a draft of its sentence) for ten
// minutes, the animation frames' intervals all along, and the page's script heap after a
// collection (read through WebKit's remote inspector) at the start and every minute.
// Each page runs in a process of its own. `--seconds N` makes a shorter run for trying.

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "feed.hpp"
#include "lumra/platform/webview/gtk.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/ports.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using lumra::platform::webview::Call;
using nlohmann::json;
using namespace lumra::bench_web;

constexpr std::chrono::milliseconds kEvery{100};  // ten lines a second
constexpr const char* kPage = "--page";

constexpr const char* kFrames = R"(
window.__frames = [];
(() => {
  let last = null;
  const frame = (t) => {
    if (last !== null) window.__frames.push(t - last);
    last = t;
    requestAnimationFrame(frame);
  };
  document.addEventListener('DOMContentLoaded', () => requestAnimationFrame(frame));
})();)";

json draft_event(int i) {
  return {{"kind", "draft"},
          {"id", i},
          {"source", "We will ship the"},
          {"target", "두 번째 빌드는 금요일"},
          {"masked", 1},
          {"masked_unit", "words"},
          {"lang", {{"source", "en"}, {"target", "ko"}}}};
}

long long heap_of(int port, const std::string& page) {
  lumra::testing::RunOptions o;
  o.timeout = 3min;
  auto r =
      lumra::testing::run({"python3", LUMRA_PAGE_EVAL, std::to_string(port), page, "--heap"}, o);
  return r.ok() ? std::atoll(r.out.c_str()) : -1;
}

// One page fed for `seconds`: its frame intervals and heap readings, as JSON.
json feed(const std::string& which, int seconds) {
  const bool room = which == "room";
  const int port = lumra::testing::free_port();
  setenv("WEBKIT_INSPECTOR_HTTP_SERVER", fmt::format("127.0.0.1:{}", port).c_str(), 1);
  std::mutex m;
  std::map<std::string, json> got;
  lumra::testing::TempDir data;
  auto app = page_app(which == "room" ? "room" : "captions", data.path());
  app->set_command_handler([&](Call c) {
    json answer = nullptr;
    if (c.name == "get_settings") {
      answer = {{"settings",
                 {{"theme", "dark"},
                  {"ui_language", "en"},
                  {"profile", "meeting"},
                  {"mode", room ? "room" : "online"},
                  {"room_view", room},
                  {"source", "mic"},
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
    } else if (c.name == "nearby_status" || c.name == "notes_saving_status") {
      answer = {{"on", false}};
    } else if (c.name == "shortcuts_status") {
      answer = json::array();
    }
    {
      std::lock_guard l(m);
      got[c.name] = c.args;
    }
    c.responder->resolve(answer);
    return true;
  });
  lumra::platform::webview::WindowSpec spec;
  spec.label = room ? "room" : "captions";
  spec.page = room ? "room.html" : "index.html";
  spec.width = room ? 1280 : 640;
  spec.height = room ? 800 : 420;
  spec.init_scripts = {kFrames};
  auto w = app->create_window(spec);
  if (!w) throw std::runtime_error(w.error().message());
  auto has = [&](const std::string& name) {
    std::lock_guard l(m);
    return got.contains(name);
  };
  if (!pump([&] { return has("start"); }, 60s)) throw std::runtime_error("the page did not start");
  app->emit("engine", {{"kind", "state"}, {"state", "listening"}, {"device", "USB Mic"}});
  pump([] { return false; }, 1s);

  std::vector<json> heap;
  std::atomic<bool> done{false};
  const auto t0 = Clock::now();
  const auto at = [&] {
    return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count();
  };
  // A look now, served by the loop while it runs.
  auto look = [&] {
    std::atomic<bool> ready{false};
    long long bytes = -1;
    std::thread asking([&] {
      bytes = heap_of(port, spec.page);
      ready = true;
    });
    pump([&] { return ready.load(); }, 5min);
    asking.join();
    return bytes;
  };
  heap.push_back({{"s", 0}, {"bytes", look()}});
  // The heap is read beside the feed, so that a slow look never holds the lines back.
  std::atomic<bool> read_all{false};
  std::jthread reader([&](std::stop_token stop) {
    for (auto next = t0 + 60s; !stop.stop_requested(); next += 60s) {
      while (Clock::now() < next && !stop.stop_requested()) std::this_thread::sleep_for(100ms);
      if (stop.stop_requested()) break;
      json reading = {{"s", at()}, {"bytes", heap_of(port, spec.page)}};
      std::lock_guard l(m);
      heap.push_back(std::move(reading));
    }
    read_all = true;
  });
  std::jthread work([&] {
    auto next = Clock::now();
    for (int i = 0; Clock::now() - t0 < std::chrono::seconds(seconds); ++i) {
      next += kEvery;
      std::this_thread::sleep_until(next - kEvery / 2);
      app->emit("engine", draft_event(i));
      std::this_thread::sleep_until(next);
      app->emit("engine", line_event(i));
    }
    done = true;
  });
  pump([&] { return done.load(); }, std::chrono::seconds(seconds + 600));
  work.join();
  reader.request_stop();
  // A reading due as the feed ends needs the loop to serve the inspector.
  pump([&] { return read_all.load(); }, 5min);
  reader.join();
  const long long last = look();
  heap.push_back({{"s", at()}, {"bytes", last}});
  (*w)->eval(
      "window.__LUMRA__.invoke('frames', {frames: window.__frames, "
      "nodes: document.getElementsByTagName('*').length})");
  if (!pump([&] { return has("frames"); }, 60s)) throw std::runtime_error("no frames");
  std::lock_guard l(m);
  return {{"frames", got["frames"]["frames"]}, {"nodes", got["frames"]["nodes"]}, {"heap", heap}};
}

json in_child(const std::string& page, int seconds) {
  lumra::testing::RunOptions o;
  o.timeout = std::chrono::seconds(seconds + 900);
  auto r = lumra::testing::run({"/proc/self/exe", kPage, page, std::to_string(seconds)}, o);
  json j = json::parse(r.out, nullptr, false);
  if (!r.ok() || !j.is_object())
    throw std::runtime_error("the " + page + " page's run failed: " + r.err);
  return j;
}

void print(const json& room, const json& captions, int seconds) {
  auto frames = [](const json& j) { return j["frames"].get<std::vector<double>>(); };
  auto row = [](const char* what, double a, double b, const char* unit) {
    fmt::print("  {:<44} room page {:10.2f} {:<3} captions page {:10.2f} {:<3} ratio {:.2f}\n",
               what, a, unit, b, unit, b > 0 ? a / b : 0.0);
  };
  const auto rf = frames(room);
  const auto cf = frames(captions);
  row("animation frame interval, median", pct(rf, 0.5), pct(cf, 0.5), "ms");
  row("animation frame interval, 99th pct", pct(rf, 0.99), pct(cf, 0.99), "ms");
  row("animation frame interval, worst", pct(rf, 1.0), pct(cf, 1.0), "ms");
  auto late = [](const std::vector<double>& v) {
    return static_cast<double>(
        std::count_if(v.begin(), v.end(), [](double x) { return x > 2000.0 / 60; }));
  };
  row("frames later than two frame times (33 ms)", late(rf), late(cf), "");
  auto bytes = [](const json& j, std::size_t i) {
    return j["heap"][i]["bytes"].get<double>() / 1e6;
  };
  const std::size_t last_r = room["heap"].size() - 1;
  const std::size_t last_c = captions["heap"].size() - 1;
  row("script heap at the start", bytes(room, 0), bytes(captions, 0), "MB");
  row("script heap at the end", bytes(room, last_r), bytes(captions, last_c), "MB");
  // After the first minute the flow is full (500 lines): what grows beyond it is kept
  // by mistake.
  if (last_r >= 2 && last_c >= 2) {
    const double minutes = (seconds - 60) / 60.0;
    row("heap growth after the first minute, per minute",
        (bytes(room, last_r) - bytes(room, 1)) / minutes,
        (bytes(captions, last_c) - bytes(captions, 1)) / minutes, "MB");
  }
  row("DOM elements at the end", room["nodes"].get<double>(), captions["nodes"].get<double>(), "");
  fmt::print("  heap readings (s: MB): room");
  for (const auto& h : room["heap"])
    fmt::print(" {}: {:.2f}", h["s"].get<int>(), h["bytes"].get<double>() / 1e6);
  fmt::print("; captions");
  for (const auto& h : captions["heap"])
    fmt::print(" {}: {:.2f}", h["s"].get<int>(), h["bytes"].get<double>() / 1e6);
  fmt::print("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == kPage) {
    try {
      fmt::print("{}\n", feed(argv[2], std::atoi(argv[3])).dump());
    } catch (const std::exception& e) {
      fmt::print(stderr, "room bench: {}\n", e.what());
      return 1;
    }
    return 0;
  }
  int seconds = 600;
  if (argc == 3 && std::string_view(argv[1]) == "--seconds")
    seconds = std::max(10, std::atoi(argv[2]));
  try {
    lumra::testing::XDisplay display;
    fmt::print(
        "room page against the captions page: 10 lines a second, each after a draft, for {} s "
        "(ratio = room / captions)\n",
        seconds);
    json room = in_child("room", seconds);
    json captions = in_child("captions", seconds);
    print(room, captions, seconds);
  } catch (const std::exception& e) {
    fmt::print(stderr, "room bench: {}\n", e.what());
    return 1;
  }
  return 0;
}
