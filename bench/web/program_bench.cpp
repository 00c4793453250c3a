// The built program's CPU on a private display, counted over its whole process tree (the
// program, the web view's helper processes and the servers it starts): idle at its first
// window, then in a meeting listening to silence, then listening to steady noise at the
// microphone (a private PulseAudio null sink whose monitor is the microphone). The
// baseline is a bare WebKitGTK window idle, measured in the same run on the same display.
//
// While the noise plays, the captions page is watched for freezes: how late its main
// thread's 100 ms timer ever ran, and how long a command took there and back. The
// program runs as it ships and again with WebKit's own switches forcing its drawing each
// way, so that the web-view layer's choice of drawing can be checked against both.
//
//   lumra_web_program_bench [--rounds N]     (release build)

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lumra/testing/files.hpp"
#include "lumra/testing/ports.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/procstat.hpp"
#include "lumra/testing/pulse.hpp"
#include "lumra/testing/speech.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/tiny_gguf.hpp"
#include "lumra/testing/tone.hpp"
#include "lumra/testing/xvfb.hpp"
#include "program_runs.hpp"

namespace {

namespace fs = std::filesystem;
namespace testing = lumra::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kSettle = 5s;
constexpr auto kMeasure = 20s;
constexpr double kNoiseRms = 0.03;  // about -30 dBFS: a quiet room's fan and murmur

// CPU of a process tree over one stretch, in % of one core, in all and by program.
struct Cpu {
  double total = 0;
  std::map<std::string, double> by_name;
};

Cpu measure_cpu(pid_t root, std::chrono::seconds span) {
  auto before = testing::tree_cpu(root);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  auto after = testing::tree_cpu(root);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  Cpu c;
  c.total = 100 * testing::cpu_since(before, after) / secs;
  for (const auto& [pid, p] : after) {
    std::map<pid_t, testing::ProcessCpu> one{{pid, p}};
    c.by_name[p.name] += 100 * testing::cpu_since(before, one) / secs;
  }
  return c;
}

// The captions page's watch: its main thread's 100 ms timer and a command's round trip
// twice a second.
constexpr const char* kWatch = R"JS((() => {
  const w = window.__watch = {late: [], trips: []};
  let last = performance.now();
  w.timer = setInterval(() => {
    const t = performance.now();
    w.late.push(Math.max(0, t - last - 100));
    last = t;
  }, 100);
  w.asks = setInterval(() => {
    const t = performance.now();
    window.__LUMRA__.invoke('get_settings', {}).then(() => w.trips.push(performance.now() - t));
  }, 500);
  return true;
})())JS";
constexpr const char* kWatched = R"JS((() => {
  const w = window.__watch || {late: [], trips: []};
  clearInterval(w.timer);
  clearInterval(w.asks);
  return JSON.stringify({late: w.late, trips: w.trips});
})())JS";

struct Watch {
  double worst_late_ms = 0;
  double trip_median_ms = 0, trip_worst_ms = 0;
  std::size_t trips = 0;
};

struct ProgramRun {
  Cpu idle, silence, noise;
  Watch watch;
};

double at(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * double(v.size() - 1) + 0.5))];
}

// What every program run shares: the display's sound server, the scripted recogniser, the
// stand-in translation server and the noise.
struct World {
  const testing::PulseDaemon& pulse;
  fs::path recogniser, model, noise, work;
};

ProgramRun program(const World& w, const std::vector<std::string>& drawing, int index) {
  const fs::path home = w.work / fmt::format("home-{}", index);
  std::vector<std::string> env = lumra::bench::fresh_home(home);
  // A first run already done, as after copying models in: the first window is the start.
  fs::create_directories(home / "config/lumra");
  testing::write_file(home / "config/lumra/config.json",
                      testing::copied_in_settings(w.recogniser, LUMRA_FAKE_LLAMA_SERVER, w.model));
  const int port = testing::free_port();
  env.push_back("PULSE_SERVER=" + w.pulse.server());
  env.push_back("WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(port));
  env.push_back("FAKE_CHAT_TABLE=" + (w.work / "answers.tsv").string());
  env.insert(env.end(), drawing.begin(), drawing.end());
  const fs::path log = w.work / fmt::format("lumra-{}.log", index);
  auto look = [&](const std::string& page, const std::string& expression) {
    return lumra::bench::look(LUMRA_PAGE_EVAL, port, page, expression);
  };
  auto lumra = lumra::bench::start_ready({LUMRA_PROGRAM}, env, log, [&](testing::Child&) {
    return look("start", "!!window.__LUMRA__ && document.readyState === 'complete'") == true;
  });
  auto fail = [&](const std::string& what) {
    throw std::runtime_error(what + "\n" + testing::read_file(log));
  };
  ProgramRun r;
  std::this_thread::sleep_for(kSettle);
  r.idle = measure_cpu(lumra.pid(), kMeasure);

  // A meeting from the start window, as its button starts one.
  if (look("start",
           "window.__LUMRA__.invoke('set_mode', {mode: 'online', start: true, face: "
           "false}), true") != true)
    fail("the start window did not take the meeting");
  if (!lumra::bench::until(
          [&] {
            Json text = look("app/index.html", "document.body.innerText");
            return (text.is_string() &&
                    text.get<std::string>().find("Listening") != std::string::npos) ||
                   !lumra.running();
          },
          120s) ||
      !lumra.running())
    fail("the program did not start listening");
  std::this_thread::sleep_for(kSettle);
  r.silence = measure_cpu(lumra.pid(), kMeasure);

  testing::ChildOptions o;
  o.env = {"PULSE_SERVER=" + w.pulse.server()};
  auto player = testing::Child::start({"paplay", "--device=room", w.noise.string()}, o);
  std::this_thread::sleep_for(3s);
  if (look("app/index.html", kWatch) != true) fail("the captions page could not be watched");
  r.noise = measure_cpu(lumra.pid(), kMeasure);
  Json seen = look("app/index.html", kWatched);
  player.stop();
  if (!seen.is_object()) fail("the captions page's watch was lost");
  std::vector<double> late = seen["late"].get<std::vector<double>>();
  std::vector<double> trips = seen["trips"].get<std::vector<double>>();
  r.watch = {at(late, 1.0), at(trips, 0.5), at(trips, 1.0), trips.size()};
  lumra.stop(10s);
  return r;
}

double bare_idle(const fs::path& work) {
  const fs::path log = work / "bare.log";
  auto bare = lumra::bench::start_ready(
      {LUMRA_APP_BARE}, lumra::bench::fresh_home(work / "bare-home"), log,
      [&](testing::Child&) { return lumra::bench::logged(log, "loaded"); });
  std::this_thread::sleep_for(kSettle);
  double cpu = measure_cpu(bare.pid(), kMeasure).total;
  bare.stop();
  return cpu;
}

struct Drawing {
  const char* label;
  std::vector<std::string> env;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1;
  if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(1, std::atoi(argv[2]));
  try {
    // Before the display moves the cache folder: the model is written once.
    const auto gguf = testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR);
    testing::XDisplay display;
    testing::TempDir dir("lumra-web-program-bench");
    testing::PulseDaemon pulse(testing::kRoomMicrophone);
    testing::write_file(dir / "answers.tsv", "cat sat\tEl gato se sentó.\n");
    World world{pulse,
                testing::scripted_parakeet(dir / "models/english", LUMRA_PARAKEET_MODELS, true),
                gguf.model, dir / "noise.wav", dir.path()};
    testing::write_noise_wav(world.noise, kNoiseRms, 120, 16000);
    const std::vector<Drawing> drawings = {
        {"as it ships", {}},
        {"compositing forced", {"WEBKIT_FORCE_COMPOSITING_MODE=1"}},
        {"compositing off", {"WEBKIT_DISABLE_COMPOSITING_MODE=1"}},
    };
    std::vector<double> bare;
    std::vector<std::vector<ProgramRun>> runs(drawings.size());
    int index = 0;
    for (int round = 0; round < rounds; ++round) {
      bare.push_back(bare_idle(dir.path()));
      for (std::size_t d = 0; d < drawings.size(); ++d)
        runs[d].push_back(program(world, drawings[d].env, index++));
    }
    auto median = [](const auto& list, auto field) { return lumra::bench::median_of(list, field); };
    const double base = median(bare, [](double v) { return v; });
    fmt::print(
        "the program's process tree, CPU in % of one core, median of {} round(s) of {} s each;\n"
        "a bare WebKitGTK window idles at {:.2f} % in the same run\n",
        rounds, std::chrono::seconds(kMeasure).count(), base);
    fmt::print("  {:<34}", "");
    for (const auto& d : drawings) fmt::print("{:>20}", d.label);
    fmt::print("\n");
    auto row = [&](const char* label, auto field) {
      fmt::print("  {:<34}", label);
      for (const auto& list : runs) fmt::print("{:>20.2f}", median(list, field));
      fmt::print("\n");
    };
    row("idle at the start window", [](const ProgramRun& r) { return r.idle.total; });
    row("listening, silence", [](const ProgramRun& r) { return r.silence.total; });
    row("listening, steady noise", [](const ProgramRun& r) { return r.noise.total; });
    row("  of it the web view's pages", [](const ProgramRun& r) {
      auto it = r.noise.by_name.find("WebKitWebProces");
      return it == r.noise.by_name.end() ? 0.0 : it->second;
    });
    row("  of it the program itself", [](const ProgramRun& r) {
      auto it = r.noise.by_name.find("lumra");
      return it == r.noise.by_name.end() ? 0.0 : it->second;
    });
    fmt::print("  goals: idle at most 1 %, steady noise at most 10 %\n");
    fmt::print("while the noise plays, the captions page (ms):\n");
    row("main thread's timer, latest", [](const ProgramRun& r) { return r.watch.worst_late_ms; });
    row("a command there and back, median",
        [](const ProgramRun& r) { return r.watch.trip_median_ms; });
    row("a command there and back, worst",
        [](const ProgramRun& r) { return r.watch.trip_worst_ms; });
    row("commands answered (1 per 500 ms)",
        [](const ProgramRun& r) { return double(r.watch.trips); });
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}\n", e.what());
    return 1;
  }
  return 0;
}
