// A saved meeting whose program is killed: what was said is on disk, and the next start
// offers the meeting back and finds it among the saved ones.

#include "e2e/live.hpp"

namespace lumra::e2e {
namespace {

const fs::path& notes_folder() {
  static const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")) / "lumra/meeting-notes";
  return folder;
}

// The saved meetings' files, parsed (null for one that is not JSON).
std::vector<Json> saved_files() {
  std::vector<Json> out;
  if (!fs::is_directory(notes_folder())) return out;
  for (const auto& e : fs::directory_iterator(notes_folder()))
    if (e.path().extension() == ".json")
      out.push_back(Json::parse(testing::read_file(e.path()), nullptr, false));
  return out;
}

TEST_F(Live, AMeetingSavedWhenTheProgramIsKilledKeepsItsLinesAndIsOfferedAgain) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  const std::string said = "El gato se sentó.";
  testing::write_file(dir_ / "answers.tsv", "cat sat\t" + said + "\n");
  settle(LUMRA_FAKE_LLAMA_SERVER);
  const fs::path wav =
      testing::spoken(dir_.path(),
                      {"We need more time for the plan.", "The meeting moves to Friday.",
                       "Please send the notes today.", "See you all tomorrow morning.",
                       "Thanks for joining the call."})
          .wav;
  const std::vector<std::string> env{"FAKE_CHAT_TABLE=" + (dir_ / "answers.tsv").string()};
  start_settled(env);
  ASSERT_NO_FATAL_FAILURE(start_listening());
  // Saving on, as the captions page's switch turns it on; the page takes one client at a
  // time, so its watcher gives way meanwhile.
  watcher_.stop(10s);
  ASSERT_TRUE(invoke("app/index.html", "notes_saving_set", "{on: true, transcript: true}"))
      << log();
  ASSERT_TRUE(eventually([&] { return saved_files().size() == 1 || !lumra_.running(); })) << log();
  watch_captions();
  ASSERT_TRUE(play_until(wav, 5, [&] {
    auto r = heard_rows();
    return sentences(r) >= 5 &&
           std::ranges::all_of(r, [&](const Row& row) { return row.target == said; });
  })) << log()
      << trace() << latest().dump();
  const std::vector<Row> shown = heard_rows();

  // Killed with no chance to finish its writes.
  ASSERT_EQ(::kill(lumra_.pid(), SIGKILL), 0);
  ASSERT_TRUE(lumra_.wait_for(testing::kPatience));
  watcher_.stop(10s);
  auto files = saved_files();
  ASSERT_EQ(files.size(), 1u);
  const Json& doc = files[0];
  ASSERT_TRUE(doc.is_object()) << "the saved meeting is not JSON";
  std::vector<std::string> kept;
  for (const auto& l : doc.value("transcript", Json::array()))
    kept.push_back(l.value("source", "") + "|" + l.value("target", ""));
  std::vector<std::string> want;
  for (const auto& r : shown) want.push_back(r.source + "|" + r.target);
  EXPECT_EQ(kept, want) << doc.dump(2);

  // The next start offers the meeting back, on the user's press only.
  start_settled(env);
  Json offer;
  ASSERT_TRUE(eventually([&] {
    offer = look("start",
                 "[document.getElementById('resume').hidden, "
                 "document.getElementById('resume-go').textContent]");
    return (offer.is_array() && offer[0] == false) || !lumra_.running();
  })) << log()
      << offer;
  EXPECT_EQ(offer[1], "Resume meeting");
  EXPECT_TRUE(look("app/index.html", "1").is_null()) << "the meeting resumed by itself";
  // The crash report's question would cover the offer: it waits for the offer's answer.
  EXPECT_TRUE(look("settings", "1").is_null()) << "the crash report came over the offer";

  // The saved meetings window lists it, and its search finds it by a word of a line.
  ASSERT_TRUE(invoke("start", "open_window", "{label: 'saved'}")) << log();
  auto search = [&](const std::string& query) {
    const std::string set =
        "(() => { const s = document.getElementById('search'); s.value = " + Json(query).dump() +
        "; s.dispatchEvent(new Event('input')); return true; })()";
    EXPECT_TRUE(eventually([&] { return look("saved.html", set) == true || !lumra_.running(); }))
        << log();
  };
  auto listed = [&] {
    return look("saved.html", "document.querySelectorAll('#list li:not(.s-empty)').length");
  };
  ASSERT_TRUE(eventually([&] { return listed() == 1 || !lumra_.running(); })) << log();
  for (const auto& [query, count] : std::vector<std::pair<std::string, int>>{
           {"zebra", 0}, {"gato", 1}, {"plan", 0}, {"sat", 1}}) {
    search(query);
    EXPECT_TRUE(eventually([&] { return listed() == count || !lumra_.running(); }, 30s))
        << query << " listed " << listed();
  }

  // "Not now" puts the offer aside, and the report's question comes.
  ASSERT_TRUE(eventually([&] {
    return look("start", "document.getElementById('resume-dismiss').click(), true") == true ||
           !lumra_.running();
  })) << log();
  EXPECT_TRUE(eventually([&] {
    return look("settings", "!!document.querySelector('.crash .report-text')") == true ||
           !lumra_.running();
  })) << log();
  quit();
}

}  // namespace
}  // namespace lumra::e2e
