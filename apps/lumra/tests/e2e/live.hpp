#pragma once

// The live road's fixture: the program with a private sound server whose microphone hears
// what is played into its "room", the test models installed through setup or copied in,
// and the trace the program writes.

#include <dirent.h>

#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "e2e/program.hpp"
#include "e2e/store.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/llama_server.hpp"
#include "lumra/testing/pulse.hpp"
#include "lumra/testing/speech.hpp"
#include "lumra/testing/tiny_gguf.hpp"

namespace lumra::e2e {

// The children of `parent` whose program is `name`.
inline std::vector<pid_t> children(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state != "Z" && stat.substr(open + 1, close - open - 1) == name)
      out.push_back(std::stoi(pid));
  }
  return out;
}

class Live : public Program {
 protected:
  // `modules`: the sound server's devices, the room and its microphone at least.
  explicit Live(const std::string& modules = testing::kRoomMicrophone) : pulse_(modules) {}

  testing::PulseDaemon pulse_;
  testing::Child player_;
  std::size_t said_ = 0;  // sentences played into the room

  ~Live() override { player_.stop(5s); }

  // Before the display moves the cache folder: the model is written once for all runs.
  static void SetUpTestSuite() { gguf_ = testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR); }
  static inline testing::TinyGguf gguf_;

  static fs::path settings_file() {
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "lumra/config.json";
  }
  static Json settings() {
    return Json::parse(testing::read_file(settings_file()), nullptr, false);
  }

  // The store every live test installs from, made once.
  static const fs::path& store() {
    static testing::TempDir dir("lumra-e2e-store");
    static const fs::path made = make_store(dir / "models", LUMRA_LLAMA_SERVER, gguf_.model);
    return made;
  }

  void start_with_store(const fs::path& from) {
    start({"PULSE_SERVER=" + pulse_.server(), "LUMRA_PREVIEW=",
           "LUMRA_TRACE=" + (dir_ / "trace.jsonl").string(), "LUMRA_MODEL_STORE=" + from.string()});
  }

  // A first run that installs the test models from the store through the setup window's
  // commands, with the user's `choices`, and ends with the start window.
  void install_through_setup(const Json& choices) {
    start_with_store(store());
    // The page saves its own first-run choice (the screen's language) before it shows its
    // first step; the user's choices come after it, as the user's clicks would.
    ASSERT_TRUE(eventually([&] {
      return look("setup", "!!(window.SetupPage && SetupPage.ctx && SetupPage.ctx.step)") == true ||
             !lumra_.running();
    })) << log();
    ASSERT_TRUE(invoke("setup", "save_settings", "{patch: " + choices.dump() + "}")) << log();
    ASSERT_TRUE(invoke("setup", "install",
                       "{dir: '', server: 'cpu', fallback: false, korean: false, voices: [], "
                       "reuse: []}"))
        << log();
    ASSERT_TRUE(eventually([&] {
      Json s = settings();
      return (s.is_object() && !s.value("llama_server", "").empty() &&
              !s.value("asr_model", "").empty()) ||
             !lumra_.running();
    })) << log();
    // The setup window closes as the command runs, so the look that sends it may see no
    // answer come back: the start window is the sign that it ran.
    ASSERT_TRUE(eventually([&] {
      if (look("start", "1") == 1) return true;
      (void)look("setup",
                 "!!window.__LUMRA__ && (window.__LUMRA__.invoke('finish_setup', {}), true)");
      return !lumra_.running();
    })) << log();
    ASSERT_TRUE(lumra_.running()) << log();
  }

  // The settings a user who copied the models in would have after the first run, for the
  // test that must choose its own translation server.
  void settle(const fs::path& llama_server) {
    fs::path models = fs::path(std::getenv("XDG_DATA_HOME")) / "models";
    fs::path settings = settings_file();
    fs::create_directories(settings.parent_path());
    testing::write_file(
        settings, testing::copied_in_settings(
                      testing::scripted_parakeet(
                          models / "english",
                          store_files::kSource / "lumra-asr/tests/fixtures/parakeet_models.py"),
                      llama_server, gguf_.model));
  }

  void start_settled(std::vector<std::string> env) {
    env.insert(env.end(), {"PULSE_SERVER=" + pulse_.server(),
                           "LUMRA_PREVIEW=", "LUMRA_TRACE=" + (dir_ / "trace.jsonl").string()});
    start(std::move(env));
  }

  // English meetings into Spanish from the microphone, translated by the separate server.
  static Json choices() {
    return Json{{"notice_accepted", 4}, {"adult_confirmed", true},     {"meeting_pair", "en-es"},
                {"source", "mic"},      {"translation_in_app", false}, {"speakers", false}};
  }

  // Starts a meeting ("online") or another mode from the start window, as its button does.
  void start_listening(const std::string& mode = "online") {
    ASSERT_TRUE(invoke("start", "set_mode", "{mode: '" + mode + "', start: true, face: false}"))
        << log();
    watch_captions();
    ASSERT_TRUE(eventually(
        [&] {
          return ever_showed("Listening") || ever_showed("because of an error") ||
                 !lumra_.running();
        },
        120s))
        << log() << trace() << latest().dump() << watcher_log();
    ASSERT_FALSE(ever_showed("because of an error")) << log() << trace() << latest().dump();
    ASSERT_TRUE(lumra_.running()) << log();
  }

  // Until the translator reports ready (speech heard before may come untranslated).
  void wait_for_translator() {
    ASSERT_TRUE(eventually([&] {
      return std::ranges::any_of(
                 traced(),
                 [](const Json& j) { return j.value("notice", "") == "translation-ready"; }) ||
             !lumra_.running();
    })) << log()
        << trace();
    ASSERT_TRUE(lumra_.running()) << log();
  }

  bool pactl(std::vector<std::string> args) {
    testing::RunOptions o;
    o.env = {"PULSE_SERVER=" + pulse_.server()};
    args.insert(args.begin(), "pactl");
    auto r = testing::run(args, o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0;
  }

  // The sentences said into a recording of their own, named by `name`.
  fs::path said(const std::string& name, const std::vector<std::string>& sentences) {
    fs::create_directories(dir_ / name);
    return testing::spoken(dir_ / name, sentences).wav;
  }

  void play(const fs::path& wav) {
    testing::ChildOptions o;
    o.env = {"PULSE_SERVER=" + pulse_.server()};
    o.stdout_path = o.stderr_path = dir_ / "player.log";
    player_ = testing::Child::start({"paplay", "--device=room", wav.string()}, o);
  }

  // Plays `wav`, which says `n` sentences, until `heard` holds. A machine too busy for the
  // microphone loses sound and says so ("audio-dropped"): only then, as a user would, the
  // speech is said again a while after it ended, so that every check after it is on the
  // lines the page shows, however many times they were said. `said_` counts the sentences
  // played.
  [[nodiscard]] bool play_until(const fs::path& wav, std::size_t n,
                                const std::function<bool()>& heard) {
    const auto drops = [&] {
      return std::ranges::count_if(
          traced(), [](const Json& j) { return j.value("notice", "") == "audio-dropped"; });
    };
    auto told = drops();
    play(wav);
    said_ += n;
    std::optional<std::chrono::steady_clock::time_point> ended;
    return eventually(
        [&] {
          if (heard() || !lumra_.running()) return true;
          if (player_.running()) return false;
          const auto now = std::chrono::steady_clock::now();
          if (!ended) ended = now;
          // The loss is told at most every 10 s, and the last line takes its own time.
          if (now - *ended < 20s) return false;
          ended.reset();
          if (const auto now_told = drops(); now_told > told) {
            told = now_told;
            play(wav);
            said_ += n;
          }
          return false;
        },
        4min);
  }

  // What the program traced: its states, lines and notices.
  std::string trace() const {
    return fs::exists(dir_ / "trace.jsonl") ? testing::read_file(dir_ / "trace.jsonl") : "";
  }
  // The trace's objects in order, each line's time left out.
  std::vector<Json> traced() const {
    std::vector<Json> out;
    std::istringstream in(trace());
    for (std::string line; std::getline(in, line);) {
      auto space = line.find(' ');
      if (space == std::string::npos) continue;
      Json j = Json::parse(line.substr(space + 1), nullptr, false);
      if (j.is_object()) out.push_back(std::move(j));
    }
    return out;
  }

  // The rows whose heard words are the recogniser's.
  std::vector<Row> heard_rows() const {
    std::vector<Row> out;
    for (const auto& r : rows())
      if (!r.source.empty()) out.push_back(r);
    return out;
  }
};

// How many sentences the rows hold: each is heard as "the cat sat", and a busy machine
// may join two into one line.
inline std::size_t sentences(const std::vector<Row>& rows) {
  std::size_t n = 0;
  for (const auto& r : rows)
    for (auto at = r.source.find("cat sat"); at != std::string::npos;
         at = r.source.find("cat sat", at + 1))
      ++n;
  return n;
}

// Every sentence once and in order: the rows' words read the sentences' in turn, under
// ids that only grow.
inline void expect_in_order(const std::vector<Row>& rows, std::size_t count) {
  std::string joined, want;
  for (std::size_t i = 0; i < count; ++i) want += (i ? " the" : "The") + std::string(" cat sat");
  int last = -1;
  for (const auto& r : rows) {
    joined += (joined.empty() ? "" : " ") + r.source;
    int id = std::stoi(r.id.substr(1));
    EXPECT_GT(id, last) << r.id;
    last = id;
  }
  EXPECT_EQ(joined, want);
}

}  // namespace lumra::e2e
