// The program at rest: its CPU use (share of one core) and resident memory while idle with
// its first window open, the program alone and with the web view's helper processes. The
// baseline is a bare WebKitGTK program with one window, measured in the same run on the
// same display.

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lumra/testing/desktop.hpp"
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

constexpr int kRuns = 5;
constexpr auto kSettle = 5s;
constexpr auto kIdle = 20s;

struct Idle {
  double cpu_percent = 0;
  long rss_kb = 0;
  long tree_kb = 0;
};

// Starts `argv`, waits until `ready` holds, lets it settle, then measures while it idles.
template <class Ready>
Idle measure(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const fs::path& log, Ready ready) {
  auto child = lumra::bench::start_ready(argv, env, log, ready);
  std::this_thread::sleep_for(kSettle);
  Idle r;
  double before = lumra::testing::group_cpu_seconds(child.pid());
  auto t0 = Clock::now();
  std::this_thread::sleep_for(kIdle);
  double used = lumra::testing::group_cpu_seconds(child.pid()) - before;
  r.cpu_percent = 100.0 * used / std::chrono::duration<double>(Clock::now() - t0).count();
  r.rss_kb = lumra::testing::rss_kb(child.pid());
  r.tree_kb = lumra::testing::group_rss_kb(child.pid());
  child.stop();
  return r;
}

}  // namespace

int main() {
  lumra::testing::XDisplay display;
  lumra::testing::TempDir dir("lumra-e2e-bench");
  std::vector<Idle> ours, bare;
  for (int i = 0; i < kRuns; ++i) {
    auto env = lumra::bench::fresh_home(dir / ("home-" + std::to_string(i)));
    ours.push_back(measure({LUMRA_PROGRAM}, env, dir / "ours.log", [](lumra::testing::Child& c) {
      return lumra::testing::find_window("", c.pid()).has_value();
    }));
    fs::path bare_log = dir / "bare.log";
    bare.push_back(measure({LUMRA_APP_BARE}, env, bare_log, [&](lumra::testing::Child&) {
      return lumra::bench::logged(bare_log, "loaded");
    }));
  }
  auto col = [](const std::vector<Idle>& runs, auto field) {
    return lumra::bench::median_of(runs, field);
  };
  auto cpu = [](const Idle& r) { return r.cpu_percent; };
  auto rss = [](const Idle& r) { return r.rss_kb / 1024.0; };
  auto tree = [](const Idle& r) { return r.tree_kb / 1024.0; };
  fmt::print("idle with the first window open, median of {} runs of {} s\n", kRuns,
             std::chrono::seconds(kIdle).count());
  fmt::print("CPU (% of one core, with the web view's helpers)\n");
  fmt::print("  lumra               {:8.2f}\n", col(ours, cpu));
  fmt::print("  bare WebKitGTK      {:8.2f}\n", col(bare, cpu));
  fmt::print("resident memory (MiB): program alone / with the web view's helpers\n");
  fmt::print("  lumra               {:8.1f} / {:8.1f}\n", col(ours, rss), col(ours, tree));
  fmt::print("  bare WebKitGTK      {:8.1f} / {:8.1f}\n", col(bare, rss), col(bare, tree));
  return 0;
}
