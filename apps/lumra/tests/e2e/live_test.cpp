// The live road: English speech played in real time into the microphone of a private
// sound server, recognised by a scripted model folder and translated by the real
// llama-server with the tiny test model (or by its stand-in, where a test must read the
// translation), as the captions page shows it.

#include <dirent.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "e2e/program.hpp"
#include "lumra/testing/fixtures.hpp"
#include "lumra/testing/llama_server.hpp"
#include "lumra/testing/pulse.hpp"
#include "lumra/testing/speech.hpp"
#include "lumra/testing/tiny_gguf.hpp"

namespace lumra::e2e {
namespace {

const fs::path kParakeetModels =
    fs::path(LUMRA_SOURCE_DIR) / "lumra-asr/tests/fixtures/parakeet_models.py";

// The children of `parent` whose program is `name`.
std::vector<pid_t> children(pid_t parent, const std::string& name) {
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
  // A null sink whose monitor is the default source: what is played into the sink is
  // what the microphone hears.
  testing::PulseDaemon pulse_{
      "load-module module-null-sink sink_name=room rate=16000 channels=1 "
      "sink_properties=device.description=Room\n"
      "load-module module-remap-source source_name=mic master=room.monitor "
      "source_properties=device.description=Microphone\n"
      "set-default-source mic\n"};
  testing::Child player_;

  ~Live() override { player_.stop(5s); }

  // Before the display moves the cache folder: the model is written once for all runs.
  static void SetUpTestSuite() { gguf_ = testing::tiny_gguf(LUMRA_GGUF_PY, LUMRA_LLAMA_VOCAB_DIR); }
  static inline testing::TinyGguf gguf_;

  static fs::path settings_file() {
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "lumra/config.json";
  }

  // The settings a user who copied the models in would have after the first run.
  void settle(const fs::path& llama_server) {
    fs::path models = fs::path(std::getenv("XDG_DATA_HOME")) / "models";
    fs::path settings = settings_file();
    fs::create_directories(settings.parent_path());
    testing::write_file(
        settings,
        testing::copied_in_settings(testing::scripted_parakeet(models / "english", kParakeetModels),
                                    llama_server, gguf_.model));
  }

  // Starts the program and a meeting from its start window, as its button does.
  void start_listening(std::vector<std::string> env = {}) {
    env.insert(env.end(), {"PULSE_SERVER=" + pulse_.server(),
                           "LUMRA_PREVIEW=", "LUMRA_TRACE=" + (dir_ / "trace.jsonl").string()});
    start(std::move(env));
    ASSERT_TRUE(invoke("start", "set_mode", "{mode: 'online', start: true, face: false}")) << log();
    watch_captions();
    ASSERT_TRUE(eventually(
        [&] {
          return ever_showed("Listening") || ever_showed("because of an error") ||
                 !lumra_.running();
        },
        120s));
    ASSERT_FALSE(ever_showed("because of an error")) << log() << trace() << latest().dump();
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
std::size_t sentences(const std::vector<Row>& rows) {
  std::size_t n = 0;
  for (const auto& r : rows)
    for (auto at = r.source.find("cat sat"); at != std::string::npos;
         at = r.source.find("cat sat", at + 1))
      ++n;
  return n;
}

// Every sentence once and in order: the rows' words read the sentences' in turn, under
// ids that only grow.
void expect_in_order(const std::vector<Row>& rows, std::size_t count) {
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

// Whether the translator answered for the row: a translation, or the words shown as
// heard and marked so (the tiny model's answers are gibberish, which is never passed off
// as a translation).
bool answered(const Row& r) {
  return !r.target.empty() && r.target.find("restarting") == std::string::npos;
}

TEST_F(Live, SpeechBecomesTranslatedCaptionsThatSurviveTheServersDeath) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  settle(testing::llama_server_with_threads(LUMRA_LLAMA_SERVER));
  // Two sentences before the server's death and two after it: a busy machine may take
  // longer over the first answers than the speech lasts.
  const fs::path before =
      said("before", {"We need more time for the plan.", "The meeting moves to Friday."});
  const fs::path after =
      said("after", {"Please send the notes today.", "See you all tomorrow morning."});
  ASSERT_NO_FATAL_FAILURE(start_listening());
  play(before);

  // The first two sentences: a final each, in order, with the translator's answer.
  ASSERT_TRUE(eventually([&] {
    auto r = heard_rows();
    return (sentences(r) >= 2 && std::ranges::all_of(r, answered)) || !lumra_.running();
  })) << log()
      << trace() << latest().dump();
  ASSERT_TRUE(lumra_.running()) << log();
  {
    auto r = heard_rows();
    EXPECT_EQ(r[0].id, "l0");
    EXPECT_TRUE(r[0].source.starts_with("The cat sat")) << r[0].source;
    EXPECT_TRUE(latest().value("text", "").find("Not translated") != std::string::npos ||
                r[0].target != r[0].source)
        << latest().dump();
  }

  ASSERT_NO_FATAL_FAILURE(expect_caption_painted());

  // The server dies under the program: the page says translation restarts, and the
  // lines heard after it come back answered by a new server.
  auto servers = children(lumra_.pid(), "llama-server");
  ASSERT_EQ(servers.size(), 1u) << "the program's translation server is not its child";
  ASSERT_EQ(::kill(servers[0], SIGKILL), 0);
  play(after);
  ASSERT_TRUE(eventually([&] {
    auto r = heard_rows();
    return (sentences(r) >= 4 && std::ranges::all_of(r, answered) &&
            ever_showed("Translation is restarting…")) ||
           !lumra_.running();
  })) << log()
      << trace() << latest().dump();
  expect_in_order(heard_rows(), 4);
  EXPECT_TRUE(ever_showed("Translation is restarting…")) << trace();
  auto again = children(lumra_.pid(), "llama-server");
  EXPECT_EQ(again.size(), 1u);
  EXPECT_NE(again, servers);
  quit();
  // The server runs in a process group of its own, with its watchdog.
  again.insert(again.end(), servers.begin(), servers.end());
  for (pid_t server : again)
    EXPECT_TRUE(eventually([&] { return testing::group_gone(server); }))
        << "the translation server outlived the program";
}

// The last command the trace holds: quitting from the tray while listening ends the
// meeting there as the window's end button does.
std::string last_command(const std::vector<Json>& traced) {
  std::string last;
  for (const auto& j : traced)
    if (j.value("kind", "") == "command") last = j.value("what", "");
  return last;
}

// The stand-in server answers every line "El gato se sentó." after a while; it is killed
// while it works on a line, which the program translates again once a new server runs.
TEST_F(Live, ALineMissedWhileTheServerRestartsShowsItsTranslationAfterwards) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  const std::string said = "El gato se sentó.";
  testing::write_file(dir_ / "answers.tsv", "cat sat\t" + said + "\n");
  const fs::path requests = dir_ / "requests.txt";
  settle(LUMRA_FAKE_LLAMA_SERVER);
  const fs::path wav =
      testing::spoken(dir_.path(), {"We need more time for the plan.",
                                    "The meeting moves to Friday.", "Please send the notes today."})
          .wav;
  ASSERT_NO_FATAL_FAILURE(
      start_listening({"FAKE_CHAT_TABLE=" + (dir_ / "answers.tsv").string(),
                       "FAKE_RECORD=" + requests.string(), "FAKE_CHAT_DELAY_MS=2000"}));
  play(wav);
  // Requests for a final line the stand-in has taken so far (drafts stream).
  auto line_requests = [&] {
    std::string all = fs::exists(requests) ? testing::read_file(requests) : "";
    std::size_t n = 0;
    for (std::size_t at = 0, end; (end = all.find("\n---\n", at)) != std::string::npos;
         at = end + 5) {
      std::string_view one(all.data() + at, end - at);
      if (one.starts_with("POST ") && one.find("cat sat") != std::string_view::npos &&
          one.find("Sentence to translate") != std::string_view::npos &&
          one.find("\"stream\":true") == std::string_view::npos)
        ++n;
    }
    return n;
  };
  ASSERT_TRUE(eventually([&] {
    auto r = heard_rows();
    return (!r.empty() && r[0].target == said) || !lumra_.running();
  })) << log()
      << trace() << latest().dump();
  // A request taken and not answered: more requests than lines came out, for longer
  // than an answered line takes to reach the trace.
  auto waiting = [&] {
    auto all = traced();
    return line_requests() > static_cast<std::size_t>(std::ranges::count_if(
                                 all, [](const Json& j) { return j.value("kind", "") == "line"; }));
  };
  ASSERT_TRUE(eventually([&] {
    if (!lumra_.running()) return true;
    if (!waiting()) return false;
    std::this_thread::sleep_for(500ms);
    return waiting();
  })) << log()
      << trace();
  auto servers = children(lumra_.pid(), "lumra_fake_llam");
  ASSERT_EQ(servers.size(), 1u) << "the program's translation server is not its child";
  ASSERT_EQ(::kill(servers[0], SIGKILL), 0);

  // Every row ends with its translation, the missed one too.
  ASSERT_TRUE(eventually([&] {
    auto r = heard_rows();
    return (sentences(r) >= 3 &&
            std::ranges::all_of(r, [&](const Row& row) { return row.target == said; })) ||
           !lumra_.running();
  })) << log()
      << trace() << latest().dump();
  expect_in_order(heard_rows(), 3);
  // It was missed: it failed while the server restarted, and came again as a retranslation.
  std::set<std::uint64_t> failed, again;
  for (const auto& j : traced()) {
    if (j.value("kind", "") != "line" || !j.contains("id")) continue;
    auto id = j["id"].get<std::uint64_t>();
    if (j.contains("error")) failed.insert(id);
    if (failed.contains(id) && j.value("via", "") == "retranslated") again.insert(id);
  }
  EXPECT_FALSE(failed.empty()) << trace();
  EXPECT_EQ(again, failed) << trace();

  quit();
  EXPECT_EQ(last_command(traced()), "end") << trace();
}

TEST_F(Live, ARecordingDeviceThatDisappearsIsToldAndTheProgramStaysUp) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  settle(testing::llama_server_with_threads(LUMRA_LLAMA_SERVER));
  const fs::path wav = testing::spoken(dir_.path(), {"We need more time for the plan."}).wav;
  ASSERT_NO_FATAL_FAILURE(start_listening());
  play(wav);
  ASSERT_TRUE(eventually([&] { return !heard_rows().empty() || !lumra_.running(); }))
      << log() << trace() << latest().dump();

  // The sound card goes, and with it every source the server has.
  ASSERT_TRUE(pactl({"unload-module", "module-null-sink"}));
  ASSERT_TRUE(eventually([&] {
    return latest().value("text", "").find("Can't hear the input — trying again") !=
               std::string::npos ||
           !lumra_.running();
  })) << log()
      << trace() << latest().dump();
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(lumra_.running()) << log();
  EXPECT_EQ(heard_rows().size(), 1u) << "the heard line was lost";

  // It comes back: listening goes on from it.
  ASSERT_TRUE(
      pactl({"load-module", "module-null-sink", "sink_name=room", "rate=16000", "channels=1"}));
  ASSERT_TRUE(
      pactl({"load-module", "module-remap-source", "source_name=mic", "master=room.monitor"}));
  ASSERT_TRUE(pactl({"set-default-source", "mic"}));
  ASSERT_TRUE(eventually([&] {
    return latest().value("text", "").find("Listening") != std::string::npos || !lumra_.running();
  })) << log()
      << trace() << latest().dump();
  play(wav);
  ASSERT_TRUE(eventually([&] { return sentences(heard_rows()) >= 2 || !lumra_.running(); }))
      << log() << trace() << latest().dump();
  expect_in_order(heard_rows(), 2);
  quit();
}

TEST_F(Live, ATranslationServerThatIsGoneLeavesCaptionsAsHeard) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  // The server's folder as installed, which the user then loses.
  const fs::path installed = dir_ / "llama";
  fs::copy(testing::llama_server_with_threads(LUMRA_LLAMA_SERVER).parent_path(), installed,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  settle(installed / "llama-server");
  // One sentence while the server runs, two once it is gone.
  const fs::path before = said("before", {"We need more time for the plan."});
  const fs::path after =
      said("after", {"The meeting moves to Friday.", "Please send the notes today."});
  ASSERT_NO_FATAL_FAILURE(start_listening());
  play(before);
  ASSERT_TRUE(eventually([&] {
    auto r = heard_rows();
    return (!r.empty() && answered(r[0])) || !lumra_.running();
  })) << log()
      << trace() << latest().dump();

  fs::remove(installed / "llama-server");
  auto servers = children(lumra_.pid(), "llama-server");
  ASSERT_EQ(servers.size(), 1u);
  ASSERT_EQ(::kill(servers[0], SIGKILL), 0);
  play(after);
  // Translation gives up with the program's own words; the lines still come, as heard.
  const std::string unavailable = "Translation isn't working right now; lines show as heard";
  ASSERT_TRUE(eventually([&] {
    return (sentences(heard_rows()) >= 3 &&
            latest().value("text", "").find(unavailable) != std::string::npos) ||
           !lumra_.running();
  })) << log()
      << trace() << latest().dump();
  ASSERT_TRUE(lumra_.running()) << log();
  expect_in_order(heard_rows(), 3);
  for (const auto& r : heard_rows()) EXPECT_EQ(r.target, r.source);
  EXPECT_NE(latest().value("text", "").find("Shown as heard"), std::string::npos);
  quit();
  // The user's choices are kept, the one that names nothing now too.
  Json kept = Json::parse(testing::read_file(settings_file()), nullptr, false);
  ASSERT_TRUE(kept.is_object());
  EXPECT_EQ(kept.value("llama_server", ""), (installed / "llama-server").string());
  EXPECT_EQ(kept.value("meeting_pair", ""), "en-es");
}

}  // namespace
}  // namespace lumra::e2e
