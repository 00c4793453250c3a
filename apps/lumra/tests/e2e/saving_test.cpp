// A saved meeting through mode switches, live: the meeting goes on across each switch, and
// so do its saving and its one notes file, which ends up holding every line the captions
// window showed.

#include "e2e/live.hpp"

namespace lumra::e2e {
namespace {

class Saving : public Live {
 protected:
  // What `call` (a page's promise) settles to on the page, as JSON; {"error": ...} when it
  // fails, none when the page never answered.
  std::optional<Json> answer(const std::string& page, const std::string& call) {
    const std::string asked =
        "(window.__lumraAnswer = undefined, Promise.resolve(" + call +
        ").then((a) => { window.__lumraAnswer = JSON.stringify(a === undefined ? null : a); }, "
        "(e) => { window.__lumraAnswer = JSON.stringify({error: String(e)}); }), true)";
    if (!eventually([&] { return look(page, asked) == true || !lumra_.running(); }))
      return std::nullopt;
    Json got;
    if (!eventually([&] {
          got = look(page, "window.__lumraAnswer === undefined ? null : window.__lumraAnswer");
          return got.is_string() || !lumra_.running();
        }) ||
        !got.is_string())
      return std::nullopt;
    return Json::parse(got.get<std::string>(), nullptr, false);
  }
  Json command(const std::string& name, const std::string& args = "{}") {
    return answer("app/index.html", "window.__LUMRA__.invoke('" + name + "', " + args + ")")
        .value_or(Json("no answer"));
  }

  // The captions window's final rows with heard words, read once.
  std::vector<Row> shown() {
    Json view = look("app/index.html", kCaptionsView);
    std::vector<Row> out;
    if (!view.is_string()) return out;
    view = Json::parse(view.get<std::string>(), nullptr, false);
    if (!view.is_object()) return out;
    for (const auto& r : view["rows"])
      if (!r[1].get<std::string>().empty())
        out.push_back({r[0].get<std::string>(), r[1].get<std::string>(), r[2].get<std::string>()});
    return out;
  }

  std::size_t listening() const {
    std::size_t n = 0;
    for (const auto& j : traced()) n += j.value("state", "") == "listening";
    return n;
  }

  // Switches the mode as the captions window's own mode menu does, and waits until the
  // restarted session listens.
  void switch_to(const std::string& mode, const std::string& profile) {
    const std::size_t before = listening();
    Json got = command("set_mode", "{mode: '" + mode + "'}");
    ASSERT_EQ(got, (Json{{"mode", mode}})) << log();
    ASSERT_EQ(settings().value("profile", ""), profile);
    ASSERT_TRUE(eventually([&] { return listening() > before || !lumra_.running(); }, 4min))
        << log() << trace();
    ASSERT_TRUE(lumra_.running()) << log();
    for (const auto& j : traced()) ASSERT_NE(j.value("state", ""), "failed") << trace();
  }

  // Plays two sentences until the window shows `upto` of them.
  void speak(std::size_t upto) {
    const fs::path wav = said("said" + std::to_string(upto),
                              {"We need more time for the plan.", "The meeting moves to Friday."});
    ASSERT_TRUE(play_until(wav, 2, [&] { return sentences(shown()) >= upto; })) << log() << trace();
    ASSERT_TRUE(lumra_.running()) << log();
  }
};

TEST_F(Saving, AMeetingSavedThroughModeSwitchesKeepsEveryLineInOneFile) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  testing::write_file(dir_ / "answers.tsv", "cat sat\tEl gato se sentó.\n");
  settle(LUMRA_FAKE_LLAMA_SERVER);
  const fs::path notes = dir_ / "notes";
  Json s = settings();
  s["notes_dir"] = notes.string();
  testing::write_file(settings_file(), s.dump());
  start_settled({"FAKE_CHAT_TABLE=" + (dir_ / "answers.tsv").string()});
  ASSERT_NO_FATAL_FAILURE(start_listening());
  watcher_.stop();  // the captions page is read by one look at a time from here

  Json on = command("notes_saving_set", "{on: true, transcript: true}");
  ASSERT_EQ(on.value("on", false), true) << on.dump() << log();
  ASSERT_NO_FATAL_FAILURE(speak(2));

  // Watching and back, then Talk and back: saving stays on throughout.
  ASSERT_NO_FATAL_FAILURE(switch_to("watching", "viewing"));
  ASSERT_NO_FATAL_FAILURE(switch_to("online", "meeting"));
  EXPECT_EQ(command("notes_saving_status").value("on", false), true) << log();
  ASSERT_NO_FATAL_FAILURE(speak(4));
  ASSERT_NO_FATAL_FAILURE(switch_to("talk", "talk"));
  ASSERT_NO_FATAL_FAILURE(switch_to("online", "meeting"));
  EXPECT_EQ(command("notes_saving_status").value("on", false), true) << log();
  ASSERT_NO_FATAL_FAILURE(speak(6));
  EXPECT_EQ(look("app/index.html", "document.body.innerText.includes('Not saved')"), false);

  // Off and on again writes the same file, with nothing of it lost.
  ASSERT_EQ(command("notes_saving_set", "{on: false, transcript: false}").value("on", true), false);
  ASSERT_EQ(command("notes_saving_set", "{on: true, transcript: true}").value("on", false), true);
  const std::vector<Row> rows = shown();
  std::set<std::string> ids;
  for (const auto& r : rows) ids.insert(r.id);
  ASSERT_EQ(ids.size(), rows.size());

  // The meeting ends; its card counts its lines and says they are saved.
  // The window hides as the call is answered: its answer is not waited for.
  ASSERT_TRUE(invoke("app/index.html", "hide_captions", "{}")) << log();
  Json card;
  ASSERT_TRUE(eventually([&] {
    card = answer("ended", "window.__LUMRA__.invoke('ended_card', {})").value_or(Json());
    return card.is_object() || !lumra_.running();
  })) << log();
  EXPECT_EQ(card.value("lines", 0u), rows.size()) << card.dump();
  EXPECT_EQ(card.value("saved", false), true) << card.dump();
  // Saved, with the way to the saved meetings, and no word that it goes on closing.
  Json drawn;
  EXPECT_TRUE(eventually([&] {
    drawn = look("ended",
                 "[!!document.querySelector('.e-saved'), !!document.querySelector('.e-note')]");
    return drawn == Json{true, false} || !lumra_.running();
  })) << drawn
      << log();

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(notes))
    if (e.path().filename().string().starts_with("lumra-notes-")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  Json doc = Json::parse(testing::read_file(files[0]), nullptr, false);
  std::set<std::string> in_file;
  for (const auto& line : doc["transcript"]) in_file.insert("l" + line["id"].dump());
  EXPECT_EQ(in_file, ids) << doc.dump(1) << "\nshown: " << rows.size();
  quit();
}

}  // namespace
}  // namespace lumra::e2e
