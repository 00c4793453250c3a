// Start-up of the program. First the built program with its own pages, at every start:
// from starting it to its first window's first contentful paint (the paint timing of the
// web view, read through its inspector), once a first run is done (the first window is
// the start window). Then the program with the fixture pages: from starting it to its
// first window's page loaded (the page's load event reported through the bridge: a line
// on standard error), and the resident memory once idle, of the program alone and of it
// with the web view's helper processes. The baseline is a bare WebKitGTK program with
// one window on a built-in page, measured the same way in the same run on the same
// display, one start of it beside each of the program's.

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lumra/testing/files.hpp"
#include "lumra/testing/ports.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/procstat.hpp"
#include "lumra/testing/speech.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/tiny_gguf.hpp"
#include "lumra/testing/xvfb.hpp"
#include "program_runs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 7;
constexpr int kStarts = 16;
constexpr double kPaintGoal = 1.3;  // every start's first paint against the bare window's

struct Run {
  double start_ms = 0;
  long rss_kb = 0;
  long tree_kb = 0;
};

// Starts `argv`, waits for `line` in what it writes, then lets it idle and measures.
Run measure(const std::vector<std::string>& argv, const std::string& line,
            const std::vector<std::string>& env, const fs::path& log) {
  auto begin = Clock::now();
  auto child = lumra::bench::start_ready(
      argv, env, log, [&](lumra::testing::Child&) { return lumra::bench::logged(log, line); });
  Run r;
  r.start_ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
  std::this_thread::sleep_for(3s);  // idle
  r.rss_kb = lumra::testing::rss_kb(child.pid());
  r.tree_kb = lumra::testing::group_rss_kb(child.pid());
  child.stop();
  return r;
}

// The first page's first contentful paint, in ms since the epoch; 0 while there is none.
constexpr const char* kPainted =
    "(performance.getEntriesByName('first-contentful-paint')[0] || {startTime: -1}).startTime "
    "< 0 ? 0 : performance.timeOrigin + "
    "performance.getEntriesByName('first-contentful-paint')[0].startTime";

double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Starts `argv` with the inspector on, and answers how long it took until the page whose
// address holds `page` first painted something.
double first_paint(const std::vector<std::string>& argv, std::vector<std::string> env,
                   const std::string& page, const fs::path& log) {
  const int port = lumra::testing::free_port();
  env.push_back("WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(port));
  double painted = 0;
  const double begin = wall_ms();
  auto child = lumra::bench::start_ready(argv, env, log, [&](lumra::testing::Child&) {
    auto at = lumra::bench::look(LUMRA_PAGE_EVAL, port, page, kPainted);
    if (at.is_number()) painted = at.get<double>();
    if (painted <= 0) std::this_thread::sleep_for(200ms);
    return painted > 0;
  });
  child.stop(10s);
  return painted - begin;
}

// Every start of the program's own pages beside one of the bare window.
void first_paints(const fs::path& dir, const lumra::testing::TinyGguf& gguf) {
  const fs::path recogniser =
      lumra::testing::scripted_parakeet(dir / "models/english", LUMRA_PARAKEET_MODELS, true);
  std::vector<double> ours, bare;
  fmt::print(
      "start to first contentful paint, every start (ms): the program at its start "
      "window / a bare WebKitGTK window\n");
  auto home_of = [&](const std::string& name) {
    const fs::path home = dir / name;
    auto env = lumra::bench::fresh_home(home);
    fs::create_directories(home / "config/lumra");
    lumra::testing::write_file(
        home / "config/lumra/config.json",
        lumra::testing::copied_in_settings(recogniser, LUMRA_LLAMA_SERVER, gguf.model));
    return env;
  };
  // One start of each, not counted: the display's first client and the first reading of
  // each program from disk are paid by neither.
  {
    auto env = home_of("paint-warm");
    first_paint({LUMRA_PROGRAM}, env, "start.html", dir / "lumra.log");
    first_paint({LUMRA_APP_BARE}, env, "bare://", dir / "bare.log");
  }
  for (int i = 0; i < kStarts; ++i) {
    auto env = home_of("paint-" + std::to_string(i));
    // Alternating which goes first, so that a burst of load hits both alike.
    if (i % 2) bare.push_back(first_paint({LUMRA_APP_BARE}, env, "bare://", dir / "bare.log"));
    ours.push_back(first_paint({LUMRA_PROGRAM}, env, "start.html", dir / "lumra.log"));
    if (i % 2 == 0) bare.push_back(first_paint({LUMRA_APP_BARE}, env, "bare://", dir / "bare.log"));
    fmt::print("  start {:2}  {:8.0f} / {:8.0f}  ratio {:.2f}\n", i + 1, ours.back(), bare.back(),
               ours.back() / bare.back());
    std::fflush(stdout);
  }
  std::vector<double> sorted = bare;
  std::ranges::sort(sorted);
  const double base = sorted[sorted.size() / 2];
  const double worst = *std::ranges::max_element(ours);
  const auto over = std::ranges::count_if(ours, [&](double v) { return v > kPaintGoal * base; });
  fmt::print(
      "  the bare window's median {:.0f} ms; the program's slowest {:.0f} ms (ratio {:.2f}); "
      "{} of {} starts over {:.1f} x the bare median\n",
      base, worst, worst / base, over, ours.size(), kPaintGoal);
}

}  // namespace

int main() {
  // Before the display moves the cache folder: the model is written once.
  const auto gguf = lumra::testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR);
  lumra::testing::XDisplay display;
  lumra::testing::TempDir dir("lumra-app-bench");
  try {
    first_paints(dir.path(), gguf);
  } catch (const std::exception& e) {
    fmt::print(stderr, "app bench: {}\n", e.what());
    return 1;
  }
  std::vector<Run> ours, bare;
  for (int i = 0; i < kRuns; ++i) {
    auto env = lumra::bench::fresh_home(dir / ("home-" + std::to_string(i)));
    env.push_back("LUMRA_THEME_LOG=1");
    ours.push_back(measure({LUMRA_APP_FIXTURE}, "theme: ", env, dir / "ours.log"));
    bare.push_back(measure({LUMRA_APP_BARE}, "loaded", env, dir / "bare.log"));
  }
  auto col = [](const std::vector<Run>& runs, auto field) {
    return lumra::bench::median_of(runs, field);
  };
  auto start = [](const Run& r) { return r.start_ms; };
  auto rss = [](const Run& r) { return r.rss_kb / 1024.0; };
  auto tree = [](const Run& r) { return r.tree_kb / 1024.0; };
  fmt::print("start to first page loaded, median of {} runs (ms)\n", kRuns);
  fmt::print("  lumra               {:8.1f}\n", col(ours, start));
  fmt::print("  bare WebKitGTK      {:8.1f}\n", col(bare, start));
  fmt::print("resident memory once idle (MiB): program alone / with the web view's helpers\n");
  fmt::print("  lumra               {:8.1f} / {:8.1f}\n", col(ours, rss), col(ours, tree));
  fmt::print("  bare WebKitGTK      {:8.1f} / {:8.1f}\n", col(bare, rss), col(bare, tree));
  return 0;
}
