// A saved meeting through mode switches, live: the meeting goes on across each switch, and
// so do its saving and its one notes file, which ends up holding every line the captions
// window showed. Its end card, left open, gives way to the next meeting's at that one's end.

#include "e2e/live.hpp"

namespace lumra::e2e {
namespace {

class Saving : public Live {
 protected:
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

  // When the program traced the user's last End, in ms since 1970, and how many it traced.
  std::pair<std::uint64_t, std::size_t> ends() const {
    std::pair<std::uint64_t, std::size_t> out{0, 0};
    std::istringstream in(trace());
    for (std::string line; std::getline(in, line);) {
      auto space = line.find(' ');
      if (space == std::string::npos) continue;
      Json j = Json::parse(line.substr(space + 1), nullptr, false);
      if (!j.is_object() || j.value("kind", "") != "command" || j.value("what", "") != "end")
        continue;
      out = {std::stoull(line.substr(0, space)), out.second + 1};
    }
    return out;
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

// The end card as a sampler reads it: when, whether it says its card is being made, and
// what it shows.
constexpr const char* kCardView =
    "JSON.stringify({at: Date.now(), making: !!document.querySelector('.e-making'), "
    "text: document.body.innerText})";

// The first meeting's card stays open through the second meeting; from the second End on
// it shows the second meeting, first as being made and then whole, never the first one's
// notes, saving or questions. The final notes take seconds, as a real model's do.
TEST_F(Saving, AnEndCardLeftOpenShowsTheNextMeetingFromItsEndOn) {
  if (!testing::PulseDaemon::available()) GTEST_SKIP() << "no pulseaudio program on PATH";
  testing::write_file(dir_ / "answers.tsv", "cat sat\tEl gato se sentó.\n");
  settle(LUMRA_FAKE_LLAMA_SERVER);
  Json s = settings();
  s["notes_dir"] = (dir_ / "notes").string();
  testing::write_file(settings_file(), s.dump());
  start_settled({"FAKE_CHAT_TABLE=" + (dir_ / "answers.tsv").string(), "FAKE_CHAT_DELAY_MS=4000"});
  ASSERT_NO_FATAL_FAILURE(start_listening());
  watcher_.stop();

  // The first meeting is saved; its card says so.
  ASSERT_EQ(command("notes_saving_set", "{on: true, transcript: true}").value("on", false), true);
  ASSERT_NO_FATAL_FAILURE(speak(2));
  ASSERT_TRUE(invoke("app/index.html", "hide_captions", "{}")) << log();
  ASSERT_TRUE(eventually([&] {
    return look("ended", "!!document.querySelector('.e-saved')") == true || !lumra_.running();
  })) << log();

  // The second meeting, not saved; the first card's questions close as it starts.
  const std::size_t before = listening();
  ASSERT_EQ(command("set_mode", "{mode: 'online', start: true, face: false}"),
            (Json{{"mode", "online"}}))
      << log();
  ASSERT_TRUE(eventually([&] { return listening() > before || !lumra_.running(); }, 4min))
      << log() << trace();
  ASSERT_NO_FATAL_FAILURE(speak(sentences(shown()) + 2));
  const std::string closed = "Questions about this meeting are closed.";
  ASSERT_TRUE(eventually([&] {
    Json text = look("ended", "document.body.innerText");
    return (text.is_string() && text.get<std::string>().find(closed) != std::string::npos) ||
           !lumra_.running();
  })) << log();

  testing::Child sampler = watch("ended", kCardView, "card.jsonl", "0.6");
  ASSERT_TRUE(eventually([&] { return !seen("card.jsonl").empty() || !lumra_.running(); }))
      << watcher_log();
  ASSERT_TRUE(invoke("app/index.html", "hide_captions", "{}")) << log();
  ASSERT_TRUE(eventually([&] { return ends().second == 2 || !lumra_.running(); })) << trace();
  const std::uint64_t ended = ends().first;
  // The whole card of the second meeting: unsaved, so it goes when its window closes.
  const std::string whole = "Gone when you close this window";
  auto is_whole = [&](const Json& j) {
    return !j.value("making", true) && j.value("text", "").find(whole) != std::string::npos;
  };

  // On screen too: the card being made holds its heading, its span and the word that its
  // notes are being made, and under them nothing of the first card.
  std::optional<testing::TopWindow> window;
  ASSERT_TRUE(eventually([&] {
    return (window = testing::find_window("Meeting ended", lumra_.pid())).has_value();
  })) << "the end card's window is not on screen";
  ASSERT_TRUE(eventually([&] {
    auto samples = seen("card.jsonl");
    return samples.back().value("making", false) || is_whole(samples.back()) || !lumra_.running();
  })) << log();
  ASSERT_FALSE(is_whole(seen("card.jsonl").back())) << "the notes came too soon for the check";
  const testing::ScreenImage making = testing::capture_window(window->id);
  ASSERT_GT(making.width, 0);
  EXPECT_GT(colours(making, 0, 0, making.width, 110), 20u) << "nothing painted";
  EXPECT_LE(colours(making, 0, 110, making.width, making.height), 2u) << "more than its word";
  ASSERT_TRUE(eventually(
      [&] {
        auto samples = seen("card.jsonl");
        return std::ranges::any_of(samples, is_whole) || !lumra_.running();
      },
      4min))
      << log() << trace();
  std::this_thread::sleep_for(1500ms);  // a few samples of the whole card
  sampler.stop(5s);

  // A second is given to the window to take in the End, as a user's eye would.
  std::size_t early = 0, checked = 0;
  for (const Json& j : seen("card.jsonl")) {
    const auto at = j.value("at", std::uint64_t{0});
    if (at < ended + 1000) continue;
    ++checked;
    const std::string text = j.value("text", "");
    EXPECT_TRUE(j.value("making", false) || is_whole(j)) << "at +" << at - ended << " ms: " << text;
    EXPECT_EQ(text.find("The notes are saved."), std::string::npos) << "at +" << at - ended;
    EXPECT_EQ(text.find(closed), std::string::npos) << "at +" << at - ended;
    early += !is_whole(j);
  }
  EXPECT_GE(early, 2u) << "the card was whole too soon after the End for the check to tell";
  EXPECT_GE(checked, 4u);
  quit();
}

}  // namespace
}  // namespace lumra::e2e
