// The live road: English speech played in real time into the microphone of a private
// sound server, recognised by a scripted model folder and translated by the real
// llama-server with the tiny test model (or by its stand-in, where a test must read the
// translation), as the captions page shows it. The models are installed as a new user
// installs them: from a store of the user's own, through the setup window.

#include <chrono>
#include <iostream>
#include <set>

#include "e2e/live.hpp"

namespace lumra::e2e {
namespace {

// Whether the translator answered for the row: a translation, or the words shown as
// heard and marked so (the tiny model's answers are gibberish, which is never passed off
// as a translation).
bool answered(const Row& r) {
  return !r.target.empty() && r.target.find("restarting") == std::string::npos;
}

// What the setup page shows: its step, the first step's heading and controls, the
// install's state and error, each file's row (name, state, percent), and where the
// keyboard is.
constexpr const char* kSetupView =
    "JSON.stringify({focus: document.activeElement && (document.activeElement.id || "
    "document.activeElement.tagName), step: (Array.from(document.querySelectorAll('.step'))"
    ".find(s => !s.hidden) "
    "|| {dataset: {}}).dataset.step, title: document.getElementById('welcome-title').textContent, "
    "consent: !!document.querySelector('#step-welcome input[type=checkbox]#consent'), next: "
    "document.getElementById('next').textContent, state: "
    "document.getElementById('install-state').textContent, error: "
    "document.getElementById('install-error').hidden ? '' : "
    "document.getElementById('install-error').textContent, files: "
    "Array.from(document.querySelectorAll('.file')).map(f => [f.querySelector('.file-name')."
    "textContent, f.dataset.state, f.querySelector('.prog').getAttribute('aria-valuenow')])})";

TEST_F(Live, ANewUserInstallsTheirModelsWithTheKeyboardAndCaptionsStartLive) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  ASSERT_FALSE(fs::exists(settings_file()));
  const fs::path wav = testing::spoken(dir_.path(), {"We need more time for the plan."}).wav;
  start_with_store(store());
  const std::string window = "Get started with Lumra";
  auto view = [&] {
    Json v = look("setup", kSetupView);
    return v.is_string() ? Json::parse(v.get<std::string>(), nullptr, false) : Json();
  };
  Json first;
  // Read once the page has drawn its first step in words.
  ASSERT_TRUE(eventually([&] {
    first = view();
    return (first.is_object() && !first.value("next", "").empty()) || !lumra_.running();
  })) << log();
  EXPECT_EQ(first.value("step", ""), "welcome");
  EXPECT_EQ(first.value("title", ""), "Live captions and translation, on this computer");
  EXPECT_TRUE(first.value("consent", false));
  EXPECT_EQ(first.value("next", ""), "Next");

  // Through every step with the keyboard alone: the notice, the microphone, the languages.
  ASSERT_TRUE(tab_to("setup", window, "#consent")) << log();
  ASSERT_TRUE(press(window, {"space"}));
  for (const char* step : {"sound", "languages", "models"}) {
    if (std::string(step) == "languages") {
      ASSERT_TRUE(tab_to("setup", window, "[data-source][tabindex='0']"));
      ASSERT_TRUE(press(window, {"Up"}));  // the microphone
    }
    if (std::string(step) == "models") {
      // A fresh start captions into the screen's language; this user reads Korean, which
      // English meetings lead into.
      EXPECT_EQ(look("setup", "document.getElementById('mine').value"), "en");
      ASSERT_TRUE(tab_to("setup", window, "#mine"));
      ASSERT_TRUE(press(window, {"Home"}));
      ASSERT_TRUE(eventually([&] {
        return settings().value("meeting_pair", "") == "en-ko" || !lumra_.running();
      })) << settings().dump();
    }
    ASSERT_TRUE(tab_to("setup", window, "#next")) << step;
    ASSERT_TRUE(press(window, {"Return"}));
    ASSERT_TRUE(eventually([&] { return view().value("step", "") == step || !lumra_.running(); }))
        << step << " " << view().dump();
  }
  ASSERT_TRUE(eventually([&] { return !view().value("files", Json::array()).empty(); }))
      << view().dump();
  ASSERT_TRUE(tab_to("setup", window, "#install"));

  // The install from the store, each file's bar to its end, read as it goes.
  testing::Child watcher = watch("setup", kSetupView, "setup.jsonl", "0.05");
  auto latest_setup = [&] {
    auto states = seen("setup.jsonl");
    return states.empty() ? Json::object() : states.back();
  };
  ASSERT_TRUE(eventually([&] { return latest_setup().contains("files"); })) << watcher_log();
  ASSERT_TRUE(press(window, {"Return"}));
  ASSERT_TRUE(eventually([&] {
    const Json v = latest_setup();
    return v.value("state", "") == "The models are installed." || !v.value("error", "").empty() ||
           !lumra_.running();
  })) << log()
      << latest_setup().dump();
  watcher.stop(10s);
  const Json done = latest_setup();
  EXPECT_EQ(done.value("error", ""), "");
  bool moved = false;
  for (const Json& v : seen("setup.jsonl")) {
    moved |= v.value("state", "").starts_with("Installing");
    for (const Json& f : v.value("files", Json::array())) moved |= f[1] == "active";
  }
  EXPECT_TRUE(moved) << "the install was never seen at work";
  ASSERT_GE(done["files"].size(), 9u) << done.dump();
  for (const Json& f : done["files"]) {
    EXPECT_EQ(f[1], "done") << f.dump();
    EXPECT_EQ(f[2], "100") << f.dump();
  }
  EXPECT_EQ(settings().value("source", ""), "mic");
  // The keyboard was on Pause, which went with the install: from the moment the page says
  // so, it is on Next.
  for (const Json& v : seen("setup.jsonl")) {
    if (v.value("state", "") == "The models are installed.") {
      EXPECT_EQ(v.value("focus", ""), "next");
    }
  }

  // The end of the first run: the start window, and the setup window gone.
  ASSERT_TRUE(tab_to("setup", window, "#next"));
  ASSERT_TRUE(press(window, {"Return"}));
  ASSERT_TRUE(eventually([&] { return view().value("step", "") == "done"; })) << view().dump();
  ASSERT_TRUE(tab_to("setup", window, "#next"));
  ASSERT_TRUE(press(window, {"Return"}));
  ASSERT_TRUE(eventually([&] { return look("start", "1") == 1 || !lumra_.running(); })) << log();
  EXPECT_TRUE(eventually([&] { return look("setup", "1").is_null(); }, 30s));

  // A meeting with the installed models, started from the start window's button; the
  // installed server translates, its threads kept to one as the tests keep every server's.
  ASSERT_TRUE(invoke("start", "save_settings", "{patch: {translation_in_app: false}}")) << log();
  ASSERT_TRUE(tab_to("start", "Start", "#start")) << log();
  ASSERT_TRUE(press("Start", {"Return"}));
  watch_captions();
  ASSERT_TRUE(eventually([&] {
    return ever_showed("Listening") || ever_showed("because of an error") || !lumra_.running();
  })) << log()
      << trace();
  ASSERT_FALSE(ever_showed("because of an error")) << log() << trace() << latest().dump();
  // A machine too busy to keep up drops sound and says so ("audio-dropped"); as a user
  // would, the sentence is said again when half a minute after its end shows nothing.
  play(wav);
  std::optional<std::chrono::steady_clock::time_point> again;
  ASSERT_TRUE(eventually(
      [&] {
        if (sentences(heard_rows()) >= 1 || !lumra_.running()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (player_.running()) {
          again.reset();
        } else if (!again) {
          again = now + 30s;
        } else if (now >= *again) {
          play(wav);
          again.reset();
        }
        return false;
      },
      5min))
      << log() << trace() << latest().dump();
  EXPECT_TRUE(heard_rows()[0].source.starts_with("The cat sat")) << heard_rows()[0].source;
  quit();
}

TEST_F(Live, SpeechBecomesTranslatedCaptionsThatSurviveTheServersDeath) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  // Two sentences before the server's death and two after it: a busy machine may take
  // longer over the first answers than the speech lasts.
  const fs::path before =
      said("before", {"We need more time for the plan.", "The meeting moves to Friday."});
  const fs::path after =
      said("after", {"Please send the notes today.", "See you all tomorrow morning."});
  ASSERT_NO_FATAL_FAILURE(install_through_setup(choices()));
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
  start_settled({"FAKE_CHAT_TABLE=" + (dir_ / "answers.tsv").string(),
                 "FAKE_RECORD=" + requests.string(), "FAKE_CHAT_DELAY_MS=2000"});
  ASSERT_NO_FATAL_FAILURE(start_listening());
  play(wav);
  // A machine too busy for the microphone loses sound and says "audio-dropped": until
  // three sentences are heard, the speech is played again a while after it ends. Every
  // check below is on what was heard, however many times.
  auto played_out = std::chrono::steady_clock::time_point{};
  auto replaying = [&](auto holds) {
    return [&, holds] {
      if (holds()) return true;
      if (player_.running() || sentences(heard_rows()) >= 3) return false;
      const auto now = std::chrono::steady_clock::now();
      if (played_out == std::chrono::steady_clock::time_point{}) played_out = now;
      if (now - played_out > 10s) {
        play(wav);
        played_out = {};
      }
      return false;
    };
  };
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
  ASSERT_TRUE(eventually(replaying([&] {
    auto r = heard_rows();
    return (!r.empty() && r[0].target == said) || !lumra_.running();
  }))) << log()
       << trace() << latest().dump();
  // A request taken and not answered: more requests than lines came out, for longer
  // than an answered line takes to reach the trace.
  auto waiting = [&] {
    auto all = traced();
    return line_requests() > static_cast<std::size_t>(std::ranges::count_if(
                                 all, [](const Json& j) { return j.value("kind", "") == "line"; }));
  };
  ASSERT_TRUE(eventually(replaying([&] {
    if (!lumra_.running()) return true;
    if (!waiting()) return false;
    std::this_thread::sleep_for(500ms);
    return waiting();
  }))) << log()
       << trace();
  auto servers = children(lumra_.pid(), "lumra_fake_llam");
  ASSERT_EQ(servers.size(), 1u) << "the program's translation server is not its child";
  ASSERT_EQ(::kill(servers[0], SIGKILL), 0);

  // Every row ends with its translation, the missed one too.
  std::vector<Row> rows;
  ASSERT_TRUE(eventually(replaying([&] {
    rows = heard_rows();
    return (sentences(rows) >= 3 && !player_.running() &&
            std::ranges::all_of(rows, [&](const Row& row) { return row.target == said; })) ||
           !lumra_.running();
  }))) << log()
       << trace() << latest().dump();
  expect_in_order(rows, sentences(rows));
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

// A recording picked on the captions card is captioned by the program into subtitle
// files in the saved-notes folder, while the live session stays stopped.
TEST_F(Live, AFileIsCaptionedIntoSubtitleFiles) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  settle(LUMRA_FAKE_LLAMA_SERVER);
  Json s = settings();
  const fs::path notes = dir_ / "notes";
  s["profile"] = "viewing";
  s["viewing_language"] = "en";
  s["caption_language"] = "same";
  s["notes_dir"] = notes.string();
  testing::write_file(settings_file(), s.dump());
  const auto speech = testing::spoken(
      dir_.path(), {"The first sentence is here.", "Then a second one follows it."});
  const fs::path film = dir_ / "film.mkv";
  auto made = testing::run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                            "color=c=black:s=64x48:r=5", "-i", speech.wav.string(), "-shortest",
                            "-c:v", "mpeg4", "-c:a", "libvorbis", film.string()});
  ASSERT_TRUE(made.ok()) << made.err;
  start_settled({});
  ASSERT_TRUE(eventually([&] { return look("start", "1") == 1 || !lumra_.running(); })) << log();
  ASSERT_TRUE(invoke("start", "file_captions_start",
                     "{path: " + Json(film.string()).dump() + ", original: false}"))
      << log();
  // The sidecar says how many captions were kept once the run is over.
  auto kept = [&]() -> Json {
    if (!fs::is_directory(notes)) return nullptr;
    for (const auto& e : fs::directory_iterator(notes))
      if (e.path().extension() == ".json")
        return Json::parse(testing::read_file(e.path()), nullptr, false);
    return nullptr;
  };
  ASSERT_TRUE(eventually(
      [&] {
        Json k = kept();
        return (k.is_object() && k.value("cues", 0) == 2) || !lumra_.running();
      },
      180s))
      << log();
  ASSERT_TRUE(lumra_.running()) << log();
  for (const char* ext : {".srt", ".vtt"}) {
    std::string text;
    for (const auto& e : fs::directory_iterator(notes))
      if (e.path().extension() == ext) text = testing::read_file(e.path());
    std::size_t said = 0;
    for (std::size_t at = 0; (at = text.find("cat sat", at)) != std::string::npos; ++at) ++said;
    EXPECT_EQ(said, 2u) << ext << "\n" << text;
  }
  quit();
}

// Meeting context in a live session: the recogniser hears three terms of the software
// pack, which is not chosen, so the pack turns on by itself; "KPI", explained always, is
// marked in the heard words on the captions page, for its meaning.
TEST_F(Live, HeardTermsTurnAPackOnAndAnExplainedTermIsMarked) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  settle(LUMRA_FAKE_LLAMA_SERVER);
  const fs::path vocab = fs::path(std::getenv("XDG_DATA_HOME")) / "models/english/vocab.txt";
  ASSERT_TRUE(fs::is_regular_file(vocab));
  // The scripted model's three words, each piece now a term.
  testing::write_file(vocab,
                      "▁tech▁debt 0\n▁KPI 1\ns 2\n<unk> 3\n▁rollback▁and▁hotfix 4\n<blk> 5\n");
  testing::write_file(dir_ / "answers.tsv", "KPI\tDeuda técnica, KPI, reversión y parche.\n");
  const fs::path wav = testing::spoken(dir_.path(), {"We need more time for the plan."}).wav;
  start_settled({"FAKE_CHAT_TABLE=" + (dir_ / "answers.tsv").string()});
  ASSERT_NO_FATAL_FAILURE(start_listening());
  ASSERT_TRUE(play_until(wav, 1, [&] {
    auto r = heard_rows();
    return !r.empty() && r[0].source.find("KPI") != std::string::npos;
  })) << log()
      << trace() << latest().dump();
  auto turned_on = [&] {
    return std::ranges::any_of(traced(), [](const Json& j) {
      return j.value("notice", "") == "pack-on" && j.value("id", "") == "it";
    });
  };
  EXPECT_TRUE(eventually([&] { return turned_on() || !lumra_.running(); }) && turned_on())
      << log() << trace();
  // The page is read by one client at a time: the watcher gives way to the look.
  watcher_.stop(10s);
  const std::string marked =
      "JSON.stringify(Array.from(document.querySelectorAll('#hist > .r .en .term')).map(e => "
      "[e.dataset.term, e.textContent]))";
  Json terms;
  EXPECT_TRUE(eventually([&] {
    Json v = look("app/index.html", marked);
    terms = v.is_string() ? Json::parse(v.get<std::string>(), nullptr, false) : Json();
    return (terms.is_array() && !terms.empty()) || !lumra_.running();
  })) << log()
      << last_look_;
  EXPECT_EQ(terms, Json::parse(R"([["KPI", "KPI"]])")) << terms.dump();
  quit();
}

TEST_F(Live, ARecordingDeviceThatDisappearsIsToldAndTheProgramStaysUp) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  const fs::path wav = testing::spoken(dir_.path(), {"We need more time for the plan."}).wav;
  ASSERT_NO_FATAL_FAILURE(install_through_setup(choices()));
  ASSERT_NO_FATAL_FAILURE(start_listening());
  ASSERT_TRUE(play_until(wav, 1, [&] { return !heard_rows().empty(); }))
      << log() << trace() << latest().dump();

  // The sound card goes, and with it every source the server has: the status line says
  // that no microphone is there while none is.
  ASSERT_TRUE(pactl({"unload-module", "module-null-sink"}));
  ASSERT_TRUE(eventually([&] {
    return latest().value("text", "").find("No microphone found") != std::string::npos ||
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

// A settings change that restarts the engine while someone speaks: the words being heard
// become their line, under the id they were heard with, instead of vanishing with the
// session that heard them.
TEST_F(Live, ARestartWhileSomeoneSpeaksKeepsWhatWasBeingSaid) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  const fs::path speech =
      said("long", {"We need much more time for the whole plan because the team is small and "
                    "the work is large and every single day of this month is far too short"});
  ASSERT_NO_FATAL_FAILURE(install_through_setup(choices()));
  ASSERT_NO_FATAL_FAILURE(start_listening());
  ASSERT_NO_FATAL_FAILURE(wait_for_translator());
  watcher_.stop();  // the captions page takes the settings change; the trace is read here
  auto line_of = [&](std::uint64_t id) {
    return std::ranges::any_of(traced(), [&](const Json& j) {
      return j.value("kind", "") == "line" && j.value("id", Json()) == id;
    });
  };
  play(speech);
  std::optional<std::uint64_t> in_hand;
  ASSERT_TRUE(eventually([&] {
    for (const auto& j : traced()) {
      auto kind = j.value("kind", "");
      if ((kind == "draft" || kind == "partial") && j.value("id", Json()).is_number_unsigned())
        in_hand = j["id"].get<std::uint64_t>();
    }
    return in_hand || !lumra_.running();
  })) << log()
      << trace();
  ASSERT_FALSE(line_of(*in_hand)) << "the speech ended before the restart: " << trace();
  const std::size_t before = traced().size();
  // The next session gets ready, then listens; the old one may still say it listens
  // before the restart reaches it.
  auto next_listens = [&] {
    auto seen = traced();
    bool ready = false;
    for (std::size_t i = before; i < seen.size(); ++i) {
      const std::string state = seen[i].value("state", "");
      if (state == "loading") ready = true;
      if (ready && state == "listening") return true;
    }
    return false;
  };
  ASSERT_TRUE(invoke("app/index.html", "save_settings", "{patch: {caption_language: 'same'}}"))
      << log();
  // Once the restarted session listens, whatever the old one heard has been told.
  ASSERT_TRUE(eventually([&] { return next_listens() || !lumra_.running(); }))
      << log() << trace();
  EXPECT_TRUE(line_of(*in_hand)) << trace();
  quit();
}

// The trace's objects with their times (milliseconds since 1970).
std::vector<std::pair<std::int64_t, Json>> timed(const std::string& trace) {
  std::vector<std::pair<std::int64_t, Json>> out;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    Json j = Json::parse(line.substr(space + 1), nullptr, false);
    if (j.is_object()) out.emplace_back(std::stoll(line.substr(0, space)), std::move(j));
  }
  return out;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t written_ms(const fs::path& file) {
  const auto at = std::chrono::file_clock::to_sys(fs::last_write_time(file));
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Ten settings changes that restart the engine while someone speaks: half as a sentence
// has just been said, with the next sentence said while the program restarts, and half
// 0.8 s into a sentence, whose words go on through the change. Every sentence becomes
// exactly one line, in order; from each change until the next session listens the
// captions window says the program is getting ready, not listening. The gaps from change
// to listening are printed for both kinds.
TEST_F(Live, TenRestartsWhileSomeoneSpeaksLoseNothingSaid) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  fs::create_directories(dir_ / "short");
  fs::create_directories(dir_ / "long");
  const fs::path sentence = testing::spoken(dir_ / "short", {"We agree on that."}, 0.1, 0.3).wav;
  // Long enough that a change 0.8 s in lands well inside it. Nothing is said right after
  // it: the scripted recogniser hears every stretch as the same unfinished words, and a
  // line that reads as unfinished is joined with one that follows soon, by design, which
  // would hide a sentence cut in two.
  const fs::path long_sentence =
      testing::spoken(dir_ / "long",
                      {"We need much more time for the whole plan because the team is small"},
                      0.1, 1.5)
          .wav;
  struct Change {
    const char* patch;
    bool mid_sentence;
  };
  const std::vector<Change> changes = {
      {"{caption_language: 'same'}", false},  {"{caption_language: 'translated'}", true},
      {"{auto_term_packs: false}", true},     {"{auto_term_packs: true}", false},
      {"{smart_turn: false}", false},         {"{smart_turn: true}", true},
      {"{caption_language: 'same'}", true},   {"{caption_language: 'translated'}", false},
      {"{auto_term_packs: false}", false},    {"{auto_term_packs: true}", true}};
  ASSERT_NO_FATAL_FAILURE(install_through_setup(choices()));
  ASSERT_NO_FATAL_FAILURE(start_listening());
  ASSERT_NO_FATAL_FAILURE(wait_for_translator());
  // The captions page is watched: the changes come from the settings window.
  ASSERT_TRUE(eventually([&] { return testing::click_tray_item(lumra_.pid(), "Settings…"); }))
      << log();
  ASSERT_TRUE(eventually([&] { return look("settings", "1") == 1 || !lumra_.running(); }))
      << log();
  auto line_ids = [&] {
    std::vector<std::uint64_t> ids;
    for (const auto& j : traced())
      if (j.value("kind", "") == "line" && j.value("id", Json()).is_number_unsigned() &&
          std::ranges::find(ids, j["id"].get<std::uint64_t>()) == ids.end())
        ids.push_back(j["id"].get<std::uint64_t>());
    return ids;
  };
  auto lines = [&] { return line_ids().size(); };
  auto state_since = [&](std::int64_t since, std::string_view state) -> std::optional<std::int64_t> {
    for (const auto& [at, j] : timed(trace()))
      if (at >= since && j.value("kind", "") == "state" && j.value("state", "") == state) return at;
    return std::nullopt;
  };
  auto status_of = [](const Json& sample) {
    const std::string text = sample.value("text", "");
    if (text.find("Getting ready") != std::string::npos) return 'g';
    return text.find("Listening") != std::string::npos ? 'l' : '-';
  };
  std::vector<std::int64_t> gaps[2];  // after a sentence, into one
  std::size_t inside = 0;             // changes that came while the sentence still played
  std::string statuses;
  play(sentence);
  said_ = 1;
  // The ids of the sentences recognition has begun on, a line of theirs perhaps still to come.
  auto heard = [&] {
    std::set<std::uint64_t> ids;
    for (const auto& j : traced()) {
      const std::string kind = j.value("kind", "");
      if ((kind == "partial" || kind == "draft" || kind == "line") &&
          j.value("id", Json()).is_number_unsigned())
        ids.insert(j["id"].get<std::uint64_t>());
    }
    return ids.size();
  };
  for (const auto& [change, mid_sentence] : changes) {
    // The sentence in hand: said and heard, its line perhaps still to come. A build slower
    // than real time (a sanitizer's) is let catch up first: a program that falls more than
    // the capture queue's 10 s behind drops sound by design, and says so.
    ASSERT_TRUE(eventually([&] { return !player_.running(); }));
    ASSERT_TRUE(eventually([&] { return heard() >= said_ || !lumra_.running(); }, 120s))
        << change << ": the sentence said before it was never heard\n" << trace();
    if (mid_sentence) {
      // The lines before it out first: a short line still waiting for more of its
      // speaker's words would be joined with this one, which the program does by design.
      ASSERT_TRUE(eventually([&] { return lines() >= said_ || !lumra_.running(); }, 120s))
          << change << ": the lines before were never told\n" << trace();
      play(long_sentence);
      ++said_;
      std::this_thread::sleep_for(900ms);  // its 0.1 s of quiet, then 0.8 s of words
    }
    const auto before = written_ms(settings_file());
    const std::size_t sample = seen().size();
    ASSERT_TRUE(invoke("settings", "save_settings", std::string("{patch: ") + change + "}"))
        << log();
    ASSERT_TRUE(eventually([&] { return written_ms(settings_file()) != before; })) << change;
    const auto changed = written_ms(settings_file());
    if (mid_sentence) {
      if (player_.running()) ++inside;
    } else {
      // Said during the restart, once the old session has heard its last.
      ASSERT_TRUE(eventually([&] {
        return state_since(changed, "loading") || now_ms() > changed + 1000;
      }));
      std::this_thread::sleep_for(300ms);
      play(sentence);
      ++said_;
    }
    std::optional<std::int64_t> listening;
    ASSERT_TRUE(eventually([&] {
      return (listening = state_since(changed, "listening")).has_value() || !lumra_.running();
    })) << change << "\n" << trace();
    gaps[mid_sentence].push_back(*listening - changed);
    // What the window said from the change until it was seen listening again.
    auto samples = seen();
    std::string shown;
    for (std::size_t i = sample; i < samples.size(); ++i) shown += status_of(samples[i]);
    statuses += shown + " ";
    auto ready = shown.find('g');
    EXPECT_NE(ready, std::string::npos) << change << ": never showed getting ready: " << shown;
    EXPECT_LE(std::ranges::count(shown.substr(0, ready), 'l'), 4)
        << change << ": went on showing Listening: " << shown;
  }
  EXPECT_TRUE(eventually([&] { return lines() >= said_ || !lumra_.running(); }, 60s));
  for (bool mid_sentence : {false, true}) {
    auto sorted = gaps[mid_sentence];
    std::ranges::sort(sorted);
    std::cout << (mid_sentence ? "restart gaps into a sentence (ms):"
                               : "restart gaps after a sentence (ms):");
    for (auto g : gaps[mid_sentence]) std::cout << ' ' << g;
    std::cout << "; min " << sorted.front() << " median " << sorted[sorted.size() / 2] << " max "
              << sorted.back() << "\n";
  }
  std::cout << inside << " of " << gaps[1].size() << " changes into a sentence came while it played; "
            << lines() << " lines of " << said_ << " sentences; window: " << statuses << std::endl;
  EXPECT_GT(inside, 0u) << "no change came while a sentence was being said";
  auto ids = line_ids();
  EXPECT_EQ(ids.size(), said_) << trace();
  EXPECT_TRUE(std::ranges::is_sorted(ids)) << trace();
  quit();
}

TEST_F(Live, ATranslationServerThatIsGoneLeavesCaptionsAsHeard) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  // One sentence while the server runs, two once it is gone.
  const fs::path before = said("before", {"We need more time for the plan."});
  const fs::path after =
      said("after", {"The meeting moves to Friday.", "Please send the notes today."});
  ASSERT_NO_FATAL_FAILURE(install_through_setup(choices()));
  // The server as installed, which the user then loses.
  const fs::path installed = settings().value("llama_server", "");
  ASSERT_TRUE(fs::is_regular_file(installed)) << installed;
  ASSERT_NO_FATAL_FAILURE(start_listening());
  ASSERT_TRUE(play_until(before, 1, [&] {
    auto r = heard_rows();
    return !r.empty() && answered(r[0]);
  })) << log()
      << trace() << latest().dump();

  fs::remove(installed);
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
  EXPECT_EQ(kept.value("llama_server", ""), installed.string());
  EXPECT_EQ(kept.value("meeting_pair", ""), "en-es");
}

}  // namespace
}  // namespace lumra::e2e
