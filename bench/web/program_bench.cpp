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
// Then a meeting hears steady speech (several system voices taking turns, with pauses,
// looped) through the real llama-server and its tiny model: with motion on and off, a
// pause after five minutes of speech (its second to fifth minute counted), and the memory
// of the tree without the translation server from the start to ten minutes of speech. The
// translation server is counted apart in every window, and the busiest threads of the
// tree are listed with how often each was woken. --short halves the speech and the
// windows, for a quick look; --meeting runs only that meeting and --paused only a meeting
// paused after a minute of speech (three 30 s windows from its second minute), each
// beside the bare window. --composited runs it all under a compositing manager, as a
// desktop with effects does, which changes how see-through windows are drawn.
//
//   lumra_web_program_bench [--rounds N] [--short] [--meeting | --paused] [--composited]
//   (release build)

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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

// The goals, in % of one core.
constexpr double kSpeechGoal = 10;  // steady speech, motion on: program and web view
constexpr double kPausedGoal = 1;   // a paused meeting from its second minute: the whole tree

// Whether a process of the tree is the translation server (the real one or the stand-in).
bool translation_server(const std::string& name) {
  return name.starts_with("llama-server") || name.starts_with("lumra_fake_lla");
}

// CPU of a process tree over one stretch, in % of one core, in all and by program.
struct Cpu {
  double total = 0;
  std::map<std::string, double> by_name;
  // Every thread of the tree by "program/thread", in % of one core and how often a
  // second it went to sleep and was woken again.
  std::map<std::string, std::pair<double, double>> threads;

  double of(const std::string& name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? 0.0 : it->second;
  }
  double server() const {
    double s = 0;
    for (const auto& [name, cpu] : by_name)
      if (translation_server(name)) s += cpu;
    return s;
  }
  double without_server() const { return total - server(); }
};

// One thread's CPU seconds so far and how often it slept, by process and thread id.
struct ThreadCount {
  std::string name;  // "program/thread"
  double seconds = 0;
  long slept = 0;
};
using ThreadCounts = std::map<std::pair<pid_t, pid_t>, ThreadCount>;

ThreadCounts threads_of_tree(pid_t root) {
  ThreadCounts out;
  static const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& [pid, process] : testing::tree_cpu(root)) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
      std::ifstream in(task.path() / "stat");
      std::string line;
      if (!std::getline(in, line)) continue;
      const auto open = line.find('('), close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::string field;
      unsigned long utime = 0, stime = 0;
      for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoul(field);
        if (i == 15) stime = std::stoul(field);
      }
      // A sleep the thread chose, not a turn the scheduler took from it: on a busy machine
      // the latter says more about the others than about us.
      long slept = 0;
      std::ifstream status(task.path() / "status");
      for (std::string s; std::getline(status, s);)
        if (s.starts_with("voluntary_ctxt_switches:")) slept = std::stol(s.substr(24));
      out[{pid, std::stoi(task.path().filename().string())}] = {
          process.name + "/" + line.substr(open + 1, close - open - 1),
          double(utime + stime) / tick, slept};
    }
  }
  return out;
}

Cpu measure_cpu(pid_t root, std::chrono::seconds span) {
  auto before = testing::tree_cpu(root);
  auto threads_before = threads_of_tree(root);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  auto after = testing::tree_cpu(root);
  auto threads_after = threads_of_tree(root);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  Cpu c;
  c.total = 100 * testing::cpu_since(before, after) / secs;
  for (const auto& [pid, p] : after) {
    std::map<pid_t, testing::ProcessCpu> one{{pid, p}};
    c.by_name[p.name] += 100 * testing::cpu_since(before, one) / secs;
  }
  for (const auto& [id, t] : threads_after) {
    auto was = threads_before.find(id);
    const bool old = was != threads_before.end();
    auto& [cpu, woken] = c.threads[t.name];
    cpu += 100 * (t.seconds - (old ? was->second.seconds : 0)) / secs;
    woken += double(t.slept - (old ? was->second.slept : 0)) / secs;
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

// One started program with its own home, the inspector's port and its log.
struct Started {
  testing::Child child;
  int port = 0;
  fs::path log;

  Json look(const std::string& page, const std::string& expression) const {
    return lumra::bench::look(LUMRA_PAGE_EVAL, port, page, expression);
  }
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(what + "\n" + testing::read_file(log));
  }
  // Starts a meeting from the start window, as its button does, and waits until it listens.
  void meet() {
    if (look("start",
             "window.__LUMRA__.invoke('set_mode', {mode: 'online', start: true, face: "
             "false}), true") != true)
      fail("the start window did not take the meeting");
    if (!lumra::bench::until(
            [&] {
              Json text = look("app/index.html", "document.body.innerText");
              return (text.is_string() &&
                      text.get<std::string>().find("Listening") != std::string::npos) ||
                     !child.running();
            },
            120s) ||
        !child.running())
      fail("the program did not start listening");
  }
  // A command from the captions page, not waited for: the inspector gives no promise back.
  void invoke(const std::string& call) const {
    if (look("app/index.html", "window.__LUMRA__.invoke(" + call + "), true") != true)
      fail("the captions page could not " + call);
  }
};

Started launch(const World& w, const std::vector<std::string>& drawing, int index,
               const fs::path& server) {
  const fs::path home = w.work / fmt::format("home-{}", index);
  std::vector<std::string> env = lumra::bench::fresh_home(home);
  // A first run already done, as after copying models in: the first window is the start.
  fs::create_directories(home / "config/lumra");
  testing::write_file(home / "config/lumra/config.json",
                      testing::copied_in_settings(w.recogniser, server, w.model));
  Started p;
  p.port = testing::free_port();
  env.push_back("PULSE_SERVER=" + w.pulse.server());
  env.push_back("WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(p.port));
  env.push_back("FAKE_CHAT_TABLE=" + (w.work / "answers.tsv").string());
  env.insert(env.end(), drawing.begin(), drawing.end());
  p.log = w.work / fmt::format("lumra-{}.log", index);
  p.child = lumra::bench::start_ready({LUMRA_PROGRAM}, env, p.log, [&](testing::Child&) {
    return p.look("start", "!!window.__LUMRA__ && document.readyState === 'complete'") == true;
  });
  return p;
}

ProgramRun program(const World& w, const std::vector<std::string>& drawing, int index) {
  Started lumra = launch(w, drawing, index, LUMRA_FAKE_LLAMA_SERVER);
  ProgramRun r;
  std::this_thread::sleep_for(kSettle);
  r.idle = measure_cpu(lumra.child.pid(), kMeasure);
  lumra.meet();
  std::this_thread::sleep_for(kSettle);
  r.silence = measure_cpu(lumra.child.pid(), kMeasure);

  testing::ChildOptions o;
  o.env = {"PULSE_SERVER=" + w.pulse.server()};
  auto player = testing::Child::start({"paplay", "--device=room", w.noise.string()}, o);
  std::this_thread::sleep_for(3s);
  if (lumra.look("app/index.html", kWatch) != true)
    lumra.fail("the captions page could not be watched");
  r.noise = measure_cpu(lumra.child.pid(), kMeasure);
  Json seen = lumra.look("app/index.html", kWatched);
  player.stop();
  if (!seen.is_object()) lumra.fail("the captions page's watch was lost");
  std::vector<double> late = seen["late"].get<std::vector<double>>();
  std::vector<double> trips = seen["trips"].get<std::vector<double>>();
  r.watch = {at(late, 1.0), at(trips, 0.5), at(trips, 1.0), trips.size()};
  lumra.child.stop(10s);
  return r;
}

// The machine's load averages, as the kernel gives them ("3.02 2.87 2.50"): the figures
// of a shared machine read against them.
std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::string ran(const std::vector<std::string>& argv) {
  auto r = testing::run(argv);
  if (!r.ok()) throw std::runtime_error(argv[0] + " failed: " + r.err);
  return r.out;
}

// Several voices taking turns, three sentences each with short pauses and a longer one
// between turns, repeated until it lasts `minutes`.
fs::path turns_of_speech(const fs::path& dir, double minutes) {
  const std::vector<std::string> voices = {"en-us", "en-gb+f3", "en-gb-scotland+m3", "en-us+f4"};
  const auto& said = lumra::bench::kSentences;
  std::vector<std::string> join = {"sox"};
  for (std::size_t i = 0; i < said.size(); ++i) {
    const fs::path raw = dir / fmt::format("said{}.wav", i);
    const fs::path part = dir / fmt::format("part{}.wav", i);
    ran({"espeak-ng", "-v", voices[(i / 3) % voices.size()], "-s", "160", "-w", raw.string(),
         said[i]});
    ran({"sox",         raw.string(),
         "-r",          "16000",
         "-c",          "1",
         "-b",          "16",
         part.string(), "silence",
         "1",           "0.01",
         "0.5%",        "reverse",
         "silence",     "1",
         "0.01",        "0.5%",
         "reverse",     "pad",
         "0",           i % 3 == 2 ? "2.5" : "0.7"});
    join.push_back(part.string());
  }
  const fs::path once = dir / "turns.wav";
  join.push_back(once.string());
  ran(join);
  const double length = std::stod(ran({"soxi", "-D", once.string()}));
  const int repeats = static_cast<int>(std::ceil(minutes * 60 / length));
  const fs::path looped = dir / "speech.wav";
  ran({"sox", once.string(), looped.string(), "repeat", std::to_string(repeats)});
  return looped;
}

// Resident kilobytes of one process's own memory (not of mapped files, which the kernel
// drops and reads again as it likes), or 0 when it is gone.
long anon_kb(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("RssAnon:")) return std::stol(line.substr(8));
  return 0;
}

// Resident megabytes of the tree's processes' own memory by program, the translation
// server left out.
std::map<std::string, double> tree_mb(pid_t root) {
  std::map<std::string, double> out;
  for (const auto& [pid, p] : testing::tree_cpu(root))
    if (!translation_server(p.name)) out[p.name] += double(anon_kb(pid)) / 1024;
  return out;
}

double sum(const std::map<std::string, double>& by_name) {
  double total = 0;
  for (const auto& [name, mb] : by_name) total += mb;
  return total;
}

struct Plan {
  std::chrono::seconds warm, window, pause_at, pause_skip, total;
  int paused_windows;
  bool speech_windows = true;
};
constexpr Plan kFull{30s, 60s, 300s, 60s, 600s, 4};
constexpr Plan kShort{20s, 30s, 150s, 60s, 300s, 2};
constexpr Plan kPaused{0s, 30s, 60s, 60s, 60s, 3, false};

struct SpeechRun {
  std::vector<Cpu> on, off, paused;
  std::vector<std::pair<double, double>> memory;    // minutes of speech, MB
  std::map<std::string, double> first_mb, last_mb;  // by program
};

SpeechRun speech(const World& w, const fs::path& recording, const Plan& plan, int index) {
  Started lumra = launch(w, {}, index, LUMRA_LLAMA_SERVER);
  const pid_t root = lumra.child.pid();
  lumra.meet();
  std::this_thread::sleep_for(kSettle);
  SpeechRun r;
  r.first_mb = tree_mb(root);
  r.memory.emplace_back(0.0, sum(r.first_mb));

  testing::ChildOptions o;
  o.env = {"PULSE_SERVER=" + w.pulse.server()};
  auto player = testing::Child::start({"paplay", "--device=room", recording.string()}, o);
  const auto began = Clock::now();
  Clock::duration paused_for{};
  auto spoken = [&] { return Clock::now() - began - paused_for; };
  auto minutes = [&] { return std::chrono::duration<double>(spoken()).count() / 60; };
  auto sample = [&] {
    r.last_mb = tree_mb(root);
    r.memory.emplace_back(minutes(), sum(r.last_mb));
  };
  auto speak_until = [&](std::chrono::seconds until) {
    while (spoken() < until) {
      std::this_thread::sleep_for(std::min<Clock::duration>(60s, until - spoken()));
      sample();
    }
  };
  auto window = [&](std::vector<Cpu>& into) {
    into.push_back(measure_cpu(root, plan.window));
    sample();
  };

  if (plan.speech_windows) {
    std::this_thread::sleep_for(plan.warm);
    window(r.on);
    lumra.invoke("'save_settings', {patch: {motion: false}}");
    std::this_thread::sleep_for(kSettle);
    window(r.off);
    lumra.invoke("'save_settings', {patch: {motion: true}}");
    std::this_thread::sleep_for(kSettle);
    window(r.on);
  }
  speak_until(plan.pause_at);

  const auto pause_began = Clock::now();
  lumra.invoke("'pause', {on: true}");
  std::this_thread::sleep_for(plan.pause_skip);
  for (int i = 0; i < plan.paused_windows; ++i) r.paused.push_back(measure_cpu(root, plan.window));
  lumra.invoke("'pause', {on: false}");
  paused_for = Clock::now() - pause_began;

  speak_until(plan.total);
  if (!player.running()) lumra.fail("the recording ended before the speech did");
  player.stop();
  lumra.child.stop(10s);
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

// A figure against its goal.
std::string against(double value, double goal) {
  return fmt::format("{:.2f} against at most {:.0f}: {}", value, goal,
                     value <= goal ? "met" : "NOT met");
}

// Least-squares slope of the memory samples, MB a minute.
double growth(const std::vector<std::pair<double, double>>& samples) {
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [x, y] : samples) {
    n += 1;
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  const double d = n * sxx - sx * sx;
  return d > 0 ? (n * sxy - sx * sy) / d : 0;
}

void print_speech(const std::vector<SpeechRun>& runs, const Plan& plan, double base) {
  std::vector<Cpu> on, off, paused;
  for (const auto& r : runs) {
    on.insert(on.end(), r.on.begin(), r.on.end());
    off.insert(off.end(), r.off.begin(), r.off.end());
    paused.insert(paused.end(), r.paused.begin(), r.paused.end());
  }
  auto median = [](const std::vector<Cpu>& list, auto field) {
    return lumra::bench::median_of(list, field);
  };
  auto range = [](const std::vector<Cpu>& list, auto field) {
    std::vector<double> v;
    for (const Cpu& c : list) v.push_back(field(c));
    std::ranges::sort(v);
    return fmt::format("{:.2f}-{:.2f}", v.front(), v.back());
  };
  const auto program = [](const Cpu& c) { return c.without_server(); };
  const auto lumra = [](const Cpu& c) { return c.of("lumra"); };
  const auto web = [](const Cpu& c) { return c.of("WebKitWebProces"); };
  const auto server = [](const Cpu& c) { return c.server(); };
  const auto total = [](const Cpu& c) { return c.total; };
  fmt::print(
      "steady speech (four voices taking turns, with pauses), the real llama-server with the "
      "tiny model;\nCPU in % of one core over {} s windows, median (range) of {} and {} "
      "window(s); a bare WebKitGTK window {:.2f}\n",
      plan.window.count(), on.size(), off.size(), base);
  if (plan.speech_windows) {
    fmt::print("  {:<34}{:>18}{:>18}\n", "", "motion on", "motion off");
    auto row = [&](const char* label, auto field) {
      fmt::print("  {:<34}{:>18}{:>18}\n", label,
                 fmt::format("{:.2f} ({})", median(on, field), range(on, field)),
                 fmt::format("{:.2f} ({})", median(off, field), range(off, field)));
    };
    row("program and web view", program);
    row("  of it the program itself", lumra);
    row("  of it the web view's pages", web);
    row("the translation server, apart", server);
  }
  fmt::print("a paused meeting after {} s of speech, {} windows from its minute {}:\n",
             plan.pause_at.count(), paused.size(), plan.pause_skip.count() / 60 + 1);
  fmt::print(
      "  whole tree {:.2f} ({}); of it the translation server {:.2f} ({}), the web "
      "view's pages {:.2f}, the program {:.2f}\n",
      median(paused, total), range(paused, total), median(paused, server), range(paused, server),
      median(paused, web), median(paused, lumra));
  // The busiest threads of the tree by their median over the windows, with how often a
  // second each was woken.
  auto threads = [](const char* label, const std::vector<Cpu>& list) {
    if (list.empty()) return;
    std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> by;
    for (const Cpu& c : list)
      for (const auto& [name, use] : c.threads) {
        by[name].first.push_back(use.first);
        by[name].second.push_back(use.second);
      }
    auto middle = [](std::vector<double>& v) {
      std::ranges::sort(v);
      return v[v.size() / 2];
    };
    std::vector<std::tuple<double, std::string, double>> top;
    for (auto& [name, v] : by) top.emplace_back(middle(v.first), name, middle(v.second));
    std::ranges::sort(top, std::greater<>());
    fmt::print("  the busiest threads, {} (% of a core, wake-ups a second):\n   ", label);
    for (std::size_t i = 0; i < top.size() && i < 12; ++i)
      fmt::print(" {} {:.3f} ({:.0f});", std::get<1>(top[i]), std::get<0>(top[i]),
                 std::get<2>(top[i]));
    fmt::print("\n");
  };
  threads("speech, motion on", on);
  threads("paused", paused);
  for (const auto& r : runs) {
    fmt::print("own memory by program (MB), at the start and at the end:");
    for (const auto& [name, mb] : r.last_mb) {
      auto it = r.first_mb.find(name);
      fmt::print(" {} {:.1f} -> {:.1f};", name, it == r.first_mb.end() ? 0.0 : it->second, mb);
    }
    fmt::print("\n");
    fmt::print("own memory of the tree without the translation server (MB, minutes of speech):");
    for (const auto& [m, mb] : r.memory) fmt::print(" {:.1f}:{:.0f}", m, mb);
    fmt::print(
        "\n  at the start {:.1f} MB, after {:.1f} min of speech {:.1f} MB; growth {:.2f} "
        "MB a minute (least squares), {:.2f} after the first two minutes\n",
        r.memory.front().second, r.memory.back().first, r.memory.back().second, growth(r.memory),
        [&] {
          std::vector<std::pair<double, double>> late;
          for (const auto& s : r.memory)
            if (s.first >= 2) late.push_back(s);
          return growth(late);
        }());
  }
  if (plan.speech_windows)
    fmt::print("goals: steady speech, motion on, program and web view {}\n",
               against(median(on, program), kSpeechGoal));
  fmt::print("goal:  a paused meeting from its second minute, whole tree {}\n",
             against(median(paused, total), kPausedGoal));
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1;
  bool brief = false, meeting_only = false, paused_only = false, composited = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--short") {
      brief = true;
    } else if (arg == "--meeting") {
      meeting_only = true;
    } else if (arg == "--paused") {
      meeting_only = paused_only = true;
    } else if (arg == "--composited") {
      composited = true;
    } else {
      fmt::print(stderr,
                 "usage: lumra_web_program_bench [--rounds N] [--short] [--meeting | --paused] "
                 "[--composited]\n");
      return 2;
    }
  }
  const Plan& plan = paused_only ? kPaused : brief ? kShort : kFull;
  try {
    // Before the display moves the cache folder: the model is written once.
    const auto gguf = testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR);
    testing::XDisplay display;
    testing::Child manager;
    if (composited) manager = testing::Child::start({"xcompmgr"});
    testing::TempDir dir("lumra-web-program-bench");
    testing::PulseDaemon pulse(testing::kRoomMicrophone);
    testing::write_file(dir / "answers.tsv", "cat sat\tEl gato se sentó.\n");
    World world{pulse,
                testing::scripted_parakeet(dir / "models/english", LUMRA_PARAKEET_MODELS, true),
                gguf.model, dir / "noise.wav", dir.path()};
    testing::write_noise_wav(world.noise, kNoiseRms, 120, 16000);
    fs::create_directories(dir / "speech");
    // The recording plays on through the pause, which the speech's length does not count.
    const auto played = plan.total + plan.pause_skip + plan.paused_windows * plan.window;
    const fs::path recording =
        turns_of_speech(dir / "speech", std::chrono::duration<double>(played).count() / 60 + 2);
    std::vector<Drawing> drawings = {
        {"as it ships", {}},
        {"compositing forced", {"WEBKIT_FORCE_COMPOSITING_MODE=1"}},
        {"compositing off", {"WEBKIT_DISABLE_COMPOSITING_MODE=1"}},
    };
    if (brief) drawings.resize(1);
    if (meeting_only) drawings.clear();
    std::vector<double> bare;
    std::vector<std::vector<ProgramRun>> runs(drawings.size());
    std::vector<SpeechRun> spoken;
    const std::string load_before = load();
    int index = 0;
    for (int round = 0; round < rounds; ++round) {
      bare.push_back(bare_idle(dir.path()));
      for (std::size_t d = 0; d < drawings.size(); ++d)
        runs[d].push_back(program(world, drawings[d].env, index++));
      spoken.push_back(speech(world, recording, plan, index++));
    }
    auto median = [](const auto& list, auto field) { return lumra::bench::median_of(list, field); };
    const double base = median(bare, [](double v) { return v; });
    fmt::print("the machine's load averages (1, 5, 15 min) at the start {}, at the end {}{}\n",
               load_before, load(), composited ? "; under a compositing manager (xcompmgr)" : "");
    if (meeting_only) {
      print_speech(spoken, plan, base);
      return 0;
    }
    fmt::print(
        "the program's process tree, CPU in % of one core, median of {} round(s) of {} s each;\n"
        "a bare WebKitGTK window idles at {:.2f} % in the same run{}\n",
        rounds, std::chrono::seconds(kMeasure).count(), base, brief ? " (--short)" : "");
    fmt::print("  {:<34}", "");
    for (const auto& d : drawings) fmt::print("{:>20}", d.label);
    fmt::print("\n");
    auto row = [&](const char* label, auto field) {
      fmt::print("  {:<34}", label);
      for (const auto& list : runs) fmt::print("{:>20.2f}", median(list, field));
      fmt::print("\n");
    };
    row("idle at the start window", [](const ProgramRun& r) { return r.idle.total; });
    row("  of it the translation server", [](const ProgramRun& r) { return r.idle.server(); });
    row("listening, silence", [](const ProgramRun& r) { return r.silence.total; });
    row("  of it the translation server", [](const ProgramRun& r) { return r.silence.server(); });
    row("listening, steady noise", [](const ProgramRun& r) { return r.noise.total; });
    row("  of it the translation server", [](const ProgramRun& r) { return r.noise.server(); });
    row("  of it the web view's pages",
        [](const ProgramRun& r) { return r.noise.of("WebKitWebProces"); });
    row("  of it the program itself", [](const ProgramRun& r) { return r.noise.of("lumra"); });
    fmt::print("  goals: idle at most 1 %, steady noise at most 10 %\n");
    fmt::print("while the noise plays, the captions page (ms):\n");
    row("main thread's timer, latest", [](const ProgramRun& r) { return r.watch.worst_late_ms; });
    row("a command there and back, median",
        [](const ProgramRun& r) { return r.watch.trip_median_ms; });
    row("a command there and back, worst",
        [](const ProgramRun& r) { return r.watch.trip_worst_ms; });
    row("commands answered (1 per 500 ms)",
        [](const ProgramRun& r) { return double(r.watch.trips); });
    print_speech(spoken, plan, base);
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}\n", e.what());
    return 1;
  }
  return 0;
}
