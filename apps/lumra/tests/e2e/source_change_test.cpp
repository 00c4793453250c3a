// The live road while the capture's source changes under a sentence: the application the
// meeting listens to stops half a second after it speaks and plays again, the sound moving
// from the computer's whole sound to the application's own while it speaks; or the
// microphone goes in the middle of a sentence. What was said becomes its line, once, on the
// captions page, painted in its window, and in the saved notes file.

#include <sys/stat.h>

#include <iostream>
#include <limits>
#include <map>

#include "e2e/live.hpp"

namespace lumra::e2e {
namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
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

bool of_kind(const Json& j, std::initializer_list<std::string_view> kinds) {
  const std::string kind = j.value("kind", "");
  return std::ranges::find(kinds, kind) != kinds.end() &&
         j.value("id", Json()).is_number_unsigned();
}

class SourceChange : public Live {
 protected:
  // Settings as copied in, with `changes`, the notes saved into their own folder; the
  // meeting started and saving its transcript.
  void start_saving(const Json& changes) {
    testing::write_file(dir_ / "answers.tsv", "cat sat\tEl gato se sentó.\n");
    settle(LUMRA_FAKE_LLAMA_SERVER);
    Json s = settings();
    s["notes_dir"] = (dir_ / "notes").string();
    s.update(changes);
    testing::write_file(settings_file(), s.dump());
    start_settled({"FAKE_CHAT_TABLE=" + (dir_ / "answers.tsv").string()});
    ASSERT_NO_FATAL_FAILURE(start_listening());
    watcher_.stop();  // the page takes one reader at a time
    auto on = answer("app/index.html",
                     "window.__LUMRA__.invoke('notes_saving_set', {on: true, transcript: true})");
    ASSERT_TRUE(on && on->value("on", false)) << (on ? on->dump() : "no answer") << log();
    watch_captions();
  }

  // The line ids the saved notes file holds, as the page names its rows.
  std::set<std::string> saved_ids() const {
    std::set<std::string> ids;
    if (!fs::exists(dir_ / "notes")) return ids;
    for (const auto& e : fs::directory_iterator(dir_ / "notes")) {
      if (!e.path().filename().string().starts_with("lumra-notes-") ||
          e.path().extension() != ".json")
        continue;
      Json doc = Json::parse(testing::read_file(e.path()), nullptr, false);
      if (!doc.is_object() || !doc["transcript"].is_array()) continue;
      for (const auto& line : doc["transcript"])
        if (line.is_object()) ids.insert("l" + line["id"].dump());
    }
    return ids;
  }

  // Every id that was shown while being heard (a partial or draft) or heard: each has its
  // line, none was thrown away.
  void expect_nothing_dropped() {
    std::set<std::uint64_t> shown, heard;
    std::vector<std::uint64_t> dropped;
    for (const auto& j : traced()) {
      if (of_kind(j, {"partial", "draft"})) shown.insert(j["id"].get<std::uint64_t>());
      if (of_kind(j, {"line"})) heard.insert(j["id"].get<std::uint64_t>());
      if (of_kind(j, {"discard"})) dropped.push_back(j["id"].get<std::uint64_t>());
    }
    EXPECT_TRUE(dropped.empty()) << "speech heard was thrown away\n" << trace();
    for (auto id : shown) EXPECT_TRUE(heard.contains(id)) << id << " shown, never a line";
  }

  // The rows on the page are in the saved file too.
  void expect_saved(const std::vector<Row>& rows) {
    std::set<std::string> ids;
    for (const auto& r : rows) ids.insert(r.id);
    EXPECT_TRUE(eventually([&] { return saved_ids() == ids; })) << "saved: " << saved_ids().size();
  }
};

// The application ("Talker", a sound client of its own) says a sentence, then stops half a
// second after it: the capture first hears it in the computer's whole sound, moves to the
// application's own sound while it speaks, and back to the whole sound when it stops.
// Each sentence becomes one line, on the page and in the file, under the id of the draft
// shown before the move. From each sentence's sound, the first draft and the line's arrival
// are printed.
TEST_F(SourceChange, AnApplicationThatStopsAndPlaysAgainLosesNoSentence) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  const fs::path pacat = testing::find_program("pacat");
  if (pacat.empty()) GTEST_SKIP() << "no pacat program";
  const fs::path talker = dir_ / "lumra-talker";
  fs::copy_file(pacat, talker);
  ::chmod(talker.c_str(), 0755);
  fs::create_directories(dir_ / "talk");
  const double lead = 0.3;
  const auto said = testing::spoken(
      dir_ / "talk", {"We need much more time for the whole plan because the team is small"}, lead,
      0.2);
  ASSERT_NO_FATAL_FAILURE(start_saving({{"source", "system"}, {"meeting_app", "lumra-talker"}}));

  // The capture on the whole sound (the application is not playing), since when.
  auto on_whole_sound = [&]() -> std::optional<std::int64_t> {
    std::optional<std::int64_t> since;
    bool whole = false;
    for (const auto& [at, j] : timed(trace())) {
      if (j.value("notice", "") == "app-audio") {
        whole = !j.value("alone", true);
        since.reset();
      }
      if (whole && !since && j.value("state", "") == "listening") since = at;
    }
    return since;
  };
  constexpr int kRounds = 4;
  std::vector<std::int64_t> sound_at;  // when each sentence's sound began
  for (int round = 0; round < kRounds; ++round) {
    std::optional<std::int64_t> whole;
    ASSERT_TRUE(eventually([&] { return (whole = on_whole_sound()) || !lumra_.running(); }))
        << trace();
    // The capture looks for the application every 2 s from its open: the talker starts so
    // that the sound moves over well inside the sentence, about 1.2 s in.
    std::int64_t start = *whole + 2000 - 1200 - static_cast<std::int64_t>(lead * 1000);
    while (start < now_ms() + 100) start += 2000;
    std::this_thread::sleep_for(std::chrono::milliseconds(start - now_ms()));
    testing::ChildOptions o;
    o.env = {"PULSE_SERVER=" + pulse_.server()};
    o.stdout_path = o.stderr_path = dir_ / "talker.log";
    sound_at.push_back(now_ms() + static_cast<std::int64_t>(lead * 1000));
    // The talker plays at a call's short latency: behind pacat's default 2 s buffer the
    // application's own sound now and then starts only up to 1.8 s after the capture
    // opened it, and what was said meanwhile is lost before anything hears it.
    player_ =
        testing::Child::start({talker.string(), "--device=room", "--file-format=wav",
                               "--client-name=Talker", "--latency-msec=40", said.wav.string()},
                              o);
    ASSERT_TRUE(eventually([&] { return !player_.running(); }));
    ++said_;
    ASSERT_TRUE(eventually([&] { return sentences(heard_rows()) >= said_ || !lumra_.running(); }))
        << "round " << round << "\n"
        << trace() << log();
  }

  // Per sentence, from its sound: the move to the application alone, the first draft, its
  // line, and the application's stop after the sentence's end. The draft shown before the
  // move is the line's: the sentence in hand went on through it. (A capture that stalls
  // after the move, on a busy machine, may part a sentence in two; the scripted recogniser
  // hears the second part as the same words again, which are then dropped as a repeat by
  // design, so only the drafts before the move are held to their lines here.)
  std::map<std::uint64_t, std::int64_t> lines;  // id: when its line came
  EXPECT_TRUE(eventually([&] {
    for (const auto& [at, j] : timed(trace()))
      if (of_kind(j, {"line"})) lines.emplace(j["id"].get<std::uint64_t>(), at);
    return lines.size() >= said_ || !lumra_.running();
  })) << trace();
  const auto events = timed(trace());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("sentence " + std::to_string(round));
    const std::int64_t from = sound_at[round];
    const std::int64_t to =
        round + 1 < kRounds ? sound_at[round + 1] : std::numeric_limits<std::int64_t>::max();
    std::optional<std::int64_t> alone, closed;
    std::vector<std::pair<std::uint64_t, std::int64_t>> drafted;  // id, first draft
    std::set<std::uint64_t> before_move;
    for (const auto& [at, j] : events) {
      if (at < from - 500 || at >= to - 500) continue;
      if (j.value("notice", "") == "app-audio") {
        if (j.value("alone", false) && !alone) alone = at;
        if (!j.value("alone", true)) closed = at;
      }
      if (!of_kind(j, {"partial", "draft"})) continue;
      const auto id = j["id"].get<std::uint64_t>();
      if (std::ranges::find(drafted, id, &std::pair<std::uint64_t, std::int64_t>::first) ==
          drafted.end())
        drafted.emplace_back(id, at);
      if (!alone) before_move.insert(id);
    }
    ASSERT_FALSE(drafted.empty()) << trace();
    std::optional<std::int64_t> line;
    for (const auto& [id, at] : drafted)
      if (auto it = lines.find(id); it != lines.end() && !line) line = it->second;
    EXPECT_TRUE(line) << "the sentence has no line\n" << trace();
    for (auto id : before_move)
      EXPECT_TRUE(lines.contains(id)) << id << " shown before the move, never a line\n" << trace();
    auto shown = [&](const std::optional<std::int64_t>& at) {
      return at ? "+" + std::to_string(*at - from) + " ms" : std::string("none");
    };
    const auto end = from + static_cast<std::int64_t>((said.ends[0] - lead) * 1000);
    std::cout << "sentence " << round << " (" << (said.ends[0] - lead) << " s): alone at "
              << shown(alone) << ", first draft " << shown(drafted.front().second) << ", line "
              << shown(line) << ", app stopped "
              << (closed ? std::to_string(*closed - end) + " ms" : "never") << " after its end\n";
  }
  const auto rows = heard_rows();
  expect_in_order(rows, said_);
  expect_saved(rows);
  expect_caption_painted();
  quit();
}

// The microphone goes in the middle of a sentence: the words said up to then are a line,
// under the id their draft was shown with, on the page and in the file; once a microphone
// is back, the next sentence is heard after it.
TEST_F(SourceChange, AMicrophoneLostMidSentenceKeepsWhatWasSaid) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  const fs::path speech =
      said("long", {"We need much more time for the whole plan because the team is small and "
                    "the work is large and every single day of this month is far too short"});
  const fs::path after = said("after", {"We agree on that."});
  ASSERT_NO_FATAL_FAILURE(start_saving(Json::object()));
  play(speech);
  ++said_;
  std::optional<std::uint64_t> in_hand;
  ASSERT_TRUE(eventually([&] {
    for (const auto& j : traced())
      if (of_kind(j, {"partial", "draft"})) in_hand = j["id"].get<std::uint64_t>();
    return in_hand || !lumra_.running();
  })) << log()
      << trace();
  ASSERT_TRUE(player_.running()) << "the sentence ended before the microphone went";
  ASSERT_TRUE(pactl({"unload-module", "module-remap-source"}));
  auto line_of = [&](std::uint64_t id) {
    return std::ranges::any_of(traced(), [&](const Json& j) {
      return of_kind(j, {"line"}) && j["id"].get<std::uint64_t>() == id;
    });
  };
  EXPECT_TRUE(eventually([&] { return line_of(*in_hand) || !lumra_.running(); })) << trace();
  player_.stop();

  ASSERT_TRUE(
      pactl({"load-module", "module-remap-source", "source_name=mic", "master=room.monitor"}));
  ASSERT_TRUE(pactl({"set-default-source", "mic"}));
  const std::size_t listened = std::ranges::count_if(
      traced(), [](const Json& j) { return j.value("state", "") == "listening"; });
  ASSERT_TRUE(eventually([&] {
    return std::ranges::count_if(
               traced(), [](const Json& j) { return j.value("state", "") == "listening"; }) >
               static_cast<std::ptrdiff_t>(listened) ||
           !lumra_.running();
  })) << trace();
  play(after);
  ++said_;
  ASSERT_TRUE(eventually([&] { return sentences(heard_rows()) >= said_ || !lumra_.running(); }))
      << log() << trace();
  const auto rows = heard_rows();
  expect_in_order(rows, said_);
  expect_nothing_dropped();
  expect_saved(rows);
  expect_caption_painted();
  quit();
}

}  // namespace
}  // namespace lumra::e2e
