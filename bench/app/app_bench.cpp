// Start-up of the program: from starting it to its first window's page loaded (the
// page's load event reported through the bridge: a line on standard error), and the
// resident memory once idle, of the program alone and of it with the web view's helper
// processes. The baseline is a bare WebKitGTK program with one window on a built-in
// page, measured in the same run on the same display.

#include <fmt/format.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/procstat.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/xvfb.hpp"
#include "program_runs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 7;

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

}  // namespace

int main() {
  lumra::testing::XDisplay display;
  lumra::testing::TempDir dir("lumra-app-bench");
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
