// From the end of an utterance in a recording played in real time into the microphone
// to its line and its translation painted in the captions page: the built program
// against the same parts called directly (lumra_e2e_bench_pipeline: the capture, the
// listener, the same recogniser, the same translator over the same llama-server and
// model, one bare WebKitGTK page). Both run on one private display and sound server, and
// both pages are timed by one script, installed through WebKit's inspector: a line's
// time is the second animation frame after its row was added, once the first is drawn.
// Each is run with the real llama-server and the tiny model, and with a loopback
// stand-in of the server that answers at once, which leaves the pipeline's own delay.
//
//   lumra_latency_bench [--rounds N]     (release build)

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumra/testing/files.hpp"
#include "lumra/testing/ports.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/pulse.hpp"
#include "lumra/testing/speech.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/testing/tiny_gguf.hpp"
#include "lumra/testing/xvfb.hpp"
#include "program_runs.hpp"

namespace {

namespace fs = std::filesystem;
namespace testing = lumra::testing;
using namespace std::chrono_literals;
using Json = nlohmann::json;

using lumra::bench::kSentences;
constexpr double kPause = 2.5;

nlohmann::json look(int port, const std::string& page, const std::string& expression) {
  return lumra::bench::look(LUMRA_PAGE_EVAL, port, page, expression);
}
using lumra::bench::kTimeRows;
using lumra::bench::until;

double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::size_t sentences_in(const std::string& heard) {
  std::size_t n = 0;
  for (auto at = heard.find("cat sat"); at != std::string::npos; at = heard.find("cat sat", at + 1))
    ++n;
  return n;
}

struct Run {
  std::vector<double> ms;  // one per counted utterance that ended a line
  std::size_t lines = 0;
  std::size_t joined = 0;  // utterances that shared a line with the one before
  // The bare pipeline's own stages, from its log.
  std::vector<double> recognise_ms, translate_ms;
};

// Plays the recording into the room and times every line the page at `page` paints.
Run measure(const testing::PulseDaemon& pulse, const testing::Recording& said, int port,
            const std::string& page, testing::Child& program, const fs::path& log) {
  if (look(port, page, kTimeRows) != true) throw std::runtime_error("no page to time: " + page);
  testing::ChildOptions o;
  o.env = {"PULSE_SERVER=" + pulse.server()};
  const double t0 = wall_ms();
  auto player = testing::Child::start({"paplay", "--device=room", said.wav.string()}, o);
  auto painted = [&] {
    Json rows = look(port, page, "JSON.stringify(window.__painted || [])");
    return rows.is_array() ? rows : Json::array();
  };
  Json rows;
  until(
      [&] {
        rows = painted();
        std::size_t n = 0;
        for (const auto& r : rows) n += sentences_in(r.value("heard", ""));
        return n >= said.ends.size() || !program.running();
      },
      std::chrono::seconds(static_cast<int>(said.ends.back()) + 120));
  if (!program.running()) throw std::runtime_error("the program ended: " + testing::read_file(log));
  std::vector<Json> sorted(rows.begin(), rows.end());
  std::ranges::sort(sorted, {},
                    [](const Json& r) { return std::stoi(r.value("id", "l0").substr(1)); });
  Run run;
  std::size_t heard = 0;
  for (const auto& r : sorted) {
    const std::size_t n = sentences_in(r.value("heard", ""));
    if (n == 0) continue;
    ++run.lines;
    run.joined += n - 1;
    heard += n;
    if (heard - 1 == 0 || heard > said.ends.size()) continue;  // the warm-up, or past the end
    if (heard - n == 0) continue;                              // joined with the warm-up
    run.ms.push_back(r["at"].get<double>() - (t0 + 1000 * said.ends[heard - 1]));
  }
  if (std::getenv("LUMRA_BENCH_ROWS"))
    for (const auto& r : sorted) fmt::print(stderr, "{} {}\n", page, r.dump());
  return run;
}

void settle(const fs::path& models, const testing::TinyGguf& gguf, const fs::path& server) {
  const fs::path settings = fs::path(std::getenv("XDG_CONFIG_HOME")) / "lumra/config.json";
  fs::create_directories(settings.parent_path());
  testing::write_file(settings, testing::copied_in_settings(models, server, gguf.model));
}

// The translation server both sides start, and what it needs in its environment.
struct Serving {
  std::string label;
  fs::path program;
  std::vector<std::string> env;
};

Run ours(const testing::PulseDaemon& pulse, const testing::Recording& said, const Serving& serving,
         const fs::path& log) {
  const int port = testing::free_port();
  testing::ChildOptions o;
  o.env = {"PULSE_SERVER=" + pulse.server(),
           "LUMRA_PREVIEW=", "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(port)};
  o.env.insert(o.env.end(), serving.env.begin(), serving.env.end());
  o.stdout_path = o.stderr_path = log;
  auto lumra = testing::Child::start({LUMRA_PROGRAM}, o);
  std::string shown;
  // A meeting from the start window, as its button starts one.
  if (!until(
          [&] {
            return look(port, "start",
                        "!!window.__LUMRA__ && (window.__LUMRA__.invoke('set_mode', {mode: "
                        "'online', start: true, face: false}), true)") == true ||
                   !lumra.running();
          },
          120s) ||
      !until(
          [&] {
            Json text = look(port, "app/index.html", "document.body.innerText");
            shown = text.is_string() ? text.get<std::string>() : shown;
            return shown.find("Listening") != std::string::npos || !lumra.running();
          },
          120s) ||
      !lumra.running())
    throw std::runtime_error("the program did not start listening; its page showed: " + shown +
                             "\n" + testing::read_file(log));
  std::this_thread::sleep_for(3s);  // the translation server comes up beside it
  Run run = measure(pulse, said, port, "app/index.html", lumra, log);
  lumra.stop(10s);
  return run;
}

Run bare(const testing::PulseDaemon& pulse, const testing::Recording& said, const Serving& serving,
         const fs::path& models, const testing::TinyGguf& gguf, int close_ms, const fs::path& log) {
  const int port = testing::free_port();
  std::vector<std::string> env = {"PULSE_SERVER=" + pulse.server(),
                                  "WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(port)};
  env.insert(env.end(), serving.env.begin(), serving.env.end());
  auto pipeline = lumra::bench::start_ready(
      {LUMRA_PIPELINE, models.string(), serving.program.string(), gguf.model.string(),
       std::to_string(close_ms)},
      env, log, [&](testing::Child&) { return lumra::bench::logged(log, "ready"); });
  std::this_thread::sleep_for(3s);
  Run run = measure(pulse, said, port, "bare://", pipeline, log);
  pipeline.stop(10s);
  std::istringstream lines(testing::read_file(log));
  for (std::string line; std::getline(lines, line);) {
    double recognised = 0, translated = 0;
    if (std::sscanf(line.c_str(), "line %*d: recognised in %lf ms, translated in %lf ms",
                    &recognised, &translated) == 2) {
      run.recognise_ms.push_back(recognised);
      run.translate_ms.push_back(translated);
    }
  }
  return run;
}

struct Figures {
  double median = 0, p95 = 0;
};

Figures figures(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::ranges::sort(ms);
  const auto p95 = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(ms.size()))) - 1;
  return {ms[ms.size() / 2], ms[std::min(p95, ms.size() - 1)]};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1;
  if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(1, std::atoi(argv[2]));
  try {
    // Before the display moves the cache folder: the model is written once.
    const auto gguf = testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR);
    testing::XDisplay display;
    testing::TempDir dir("lumra-latency-bench");
    testing::PulseDaemon pulse(testing::kRoomMicrophone);
    const auto said = testing::spoken(dir.path(), kSentences, 1, kPause);
    const fs::path models = testing::scripted_parakeet(
        fs::path(std::getenv("XDG_DATA_HOME")) / "models/english", LUMRA_PARAKEET_MODELS, true);
    // The real server with the tiny model, whose gibberish the translator refuses and
    // asks again; and a loopback stand-in of the server that answers at once with a
    // valid translation, so that what is left is the pipeline's own delay.
    const fs::path table = dir / "answers.tsv";
    testing::write_file(table, "cat sat\tEl gato se sentó.\n");
    const std::vector<Serving> servings = {{"llama-server, tiny model", LUMRA_LLAMA_SERVER, {}},
                                           {"stand-in server, answers at once",
                                            LUMRA_FAKE_LLAMA_SERVER,
                                            {"FAKE_CHAT_TABLE=" + table.string()}}};
    fmt::print(
        "end of an utterance -> its line with its translation painted, {} utterances a round, "
        "{} round(s); every line waits for the quiet that closes its utterance\n",
        kSentences.size() - 1, rounds);
    for (const auto& serving : servings) {
      settle(models, gguf, serving.program);
      // The bare pipeline closes an utterance after the listener's usual second of quiet,
      // and once after the 0.7 s the program waits when what it heard ends a sentence
      // (every sentence here does).
      std::vector<Run> ours_runs, bare_runs, sooner_runs;
      auto run_bare = [&](std::vector<Run>& into, int close_ms) {
        into.push_back(bare(pulse, said, serving, models, gguf, close_ms, dir / "bare.log"));
      };
      for (int i = 0; i < rounds; ++i) {
        // Alternating which goes first, so that a burst of load hits all alike.
        if (i % 2 == 0) {
          run_bare(bare_runs, 1000);
          run_bare(sooner_runs, 700);
        }
        ours_runs.push_back(ours(pulse, said, serving, dir / "lumra.log"));
        if (i % 2 == 1) {
          run_bare(sooner_runs, 700);
          run_bare(bare_runs, 1000);
        }
      }
      auto all = [](const std::vector<Run>& runs) {
        Run out;
        for (const auto& r : runs) {
          out.ms.insert(out.ms.end(), r.ms.begin(), r.ms.end());
          out.lines += r.lines;
          out.joined += r.joined;
          out.recognise_ms.insert(out.recognise_ms.end(), r.recognise_ms.begin(),
                                  r.recognise_ms.end());
          out.translate_ms.insert(out.translate_ms.end(), r.translate_ms.begin(),
                                  r.translate_ms.end());
        }
        return out;
      };
      const Run a = all(ours_runs), b = all(bare_runs), c = all(sooner_runs);
      const Figures fa = figures(a.ms), fb = figures(b.ms), fc = figures(c.ms);
      fmt::print("{}\n", serving.label);
      fmt::print(
          "                                  median ms     p95 ms   timed   lines   joined\n");
      auto row = [](const char* label, const Run& r, const Figures& f) {
        fmt::print("  {:30}{:10.0f} {:10.0f} {:7} {:7} {:8}\n", label, f.median, f.p95, r.ms.size(),
                   r.lines, r.joined);
      };
      row("lumra", a, fa);
      row("bare pipeline, 1 s close", b, fb);
      row("bare pipeline, 0.7 s close", c, fc);
      fmt::print("  {:30}{:10.0f} {:10.0f}   (goal: within 100 ms)\n", "lumra - bare, 1 s close",
                 fa.median - fb.median, fa.p95 - fb.p95);
      fmt::print("  {:30}{:10.0f} {:10.0f}\n", "lumra - bare, 0.7 s close", fa.median - fc.median,
                 fa.p95 - fc.p95);
      fmt::print(
          "  the bare pipeline's stages (median ms): recognition {:.0f}, translation {:.0f}\n",
          figures(b.recognise_ms).median, figures(b.translate_ms).median);
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "{}\n", e.what());
    return 1;
  }
  return 0;
}
