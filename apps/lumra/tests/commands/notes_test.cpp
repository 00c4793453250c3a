// Saved notes, the saving of the running meeting, marks, quick phrases and the share file.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/files.hpp"
#include "standins/meetings.hpp"
#include "support.hpp"

namespace lumra::commands {
namespace {

namespace fs = std::filesystem;
using test::no;
using test::World;
using test::yes;

// Meetings that note what the commands hand them.
class NotedMeetings final : public standins::Meetings {
 public:
  explicit NotedMeetings(testing::Recorder& rec) : rec_(rec) {}
  features::Outcome<> saving_set(const Path&, bool on, bool transcript,
                                 std::optional<std::string>) override {
    rec_.add(std::string("set ") + (on ? "on" : "off") + (transcript ? " transcript" : ""));
    return {};
  }
  features::Outcome<> say_phrase(const Settings&, std::string phrase) override {
    rec_.add(phrase);
    return {};
  }
  features::Outcome<Json> mark_moment(std::optional<std::uint64_t> id) override {
    return Json{{"id", id.value_or(42)}, {"marks", Json::array()}};
  }
  bool auto_listen_watching() override { return true; }

 private:
  testing::Recorder& rec_;
};

fs::path notes(World& w) { return w.home / "data" / "lumra" / "meeting-notes"; }

// The user picks a path in the save dialog, as the page does before it writes.
void pick(World& w, const fs::path& p) {
  w.app.queue_save_answer(p);
  auto a = w.start_call("plugin:dialog|save", Json::object(), "settings");
  ASSERT_TRUE(a->ok);
}

TEST(Notes, OnlyNotesIdsReachTheNotesFolder) {
  World w;
  fs::create_directories(notes(w));
  testing::write_file(notes(w) / "lumra-notes-17.json", R"({"lumra_notes": 1, "title": "x"})");
  testing::write_file(notes(w) / "lumra-notes-18.json", R"({"title": "not ours"})");
  testing::write_file(w.home / "secret.json", R"({"lumra_notes": 1})");
  const std::string long_id = "lumra-notes-" + std::string(21, '1');
  for (const std::string& id :
       {std::string("lumra-notes-"), long_id, std::string("../x"),
        std::string("lumra-notes-1/../../../secret"), std::string("lumra-notes-18")}) {
    EXPECT_EQ(w.call("saved_notes_get", {{"id", id}}), no("not a saved meeting: " + id)) << id;
  }
  auto got = w.call("saved_notes_get", {{"id", "lumra-notes-17"}});
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value["title"], "x");
  EXPECT_FALSE(w.call("saved_notes_get", {{"id", "lumra-notes-99"}}).ok);  // no such file
  EXPECT_EQ(w.call("saved_notes_delete", {{"id", "lumra-notes-17"}}), yes());
  EXPECT_FALSE(fs::exists(notes(w) / "lumra-notes-17.json"));
  EXPECT_TRUE(fs::exists(w.home / "secret.json"));
}

TEST(Notes, ExportWritesMarkdownOnlyWhereTheUserChose) {
  World w;
  const fs::path chosen = w.home / "out" / "Meeting.MD";
  fs::create_directories(chosen.parent_path());
  EXPECT_EQ(w.call("saved_notes_export", {{"path", chosen.string()}, {"text", "# hi"}}),
            no("this file was not chosen in a file dialog"));
  pick(w, chosen);
  EXPECT_EQ(w.call("saved_notes_export", {{"path", chosen.string()}, {"text", "# hi"}}), yes());
  EXPECT_EQ(testing::read_file(chosen), "# hi");
  EXPECT_EQ(w.call("saved_notes_export", {{"path", (w.home / "a.txt").string()}, {"text", "x"}}),
            no("not a Markdown file"));
}

TEST(Notes, OlderThanCountsByTheStartInTheNameAndNeverOverflows) {
  World w;
  fs::create_directories(notes(w));
  const auto now = std::chrono::system_clock::now();
  auto ms = [](auto t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  testing::write_file(
      notes(w) / fmt::format("lumra-notes-{}.json", ms(now - std::chrono::hours(24 * 10))), "{}");
  testing::write_file(
      notes(w) / fmt::format("lumra-notes-{}.json", ms(now - std::chrono::hours(1))), "{}");
  testing::write_file(notes(w) / "lumra-notes-12.json.tmp", "{}");
  EXPECT_EQ(w.call("saved_notes_older_than", {{"days", 7}}), yes(1));
  EXPECT_EQ(w.call("saved_notes_older_than", {{"days", 0}}), yes(2));
  EXPECT_EQ(w.call("saved_notes_older_than", {{"days", 4294967295u}}), yes(0));
  EXPECT_EQ(files::older_than_cutoff(1000, 4294967295u), 0u);
  EXPECT_EQ(files::older_than_cutoff(86'400'000 * 3, 1), 86'400'000u * 2);
}

TEST(Notes, TheShareFileIsTheUsersOwnAndNamedSafely) {
  EXPECT_EQ(files::share_name("Q3: plan/notes.md"), "Q3- plan-notes.md");
  EXPECT_EQ(files::share_name("  .md "), "Lumra.md");
  EXPECT_EQ(files::share_name("a.md.md"), "a.md");
  EXPECT_EQ(files::share_name("..x\x01y*."), "x-y-.md");
  World w;
  ASSERT_EQ(w.call("saved_notes_share", {{"title", "T"},
                                         {"name", "Q3: plan/notes.md"},
                                         {"text", "# notes"},
                                         {"anchor", nullptr}}),
            yes());
  auto opened = w.app.opened();
  ASSERT_EQ(opened.size(), 1u);
  fs::path file = opened[0];
  EXPECT_EQ(file.filename(), "Q3- plan-notes.md");
  EXPECT_EQ(testing::read_file(file), "# notes");
  // In this instance's private folder, never a fixed name in the shared temporary folder.
  EXPECT_EQ(file.parent_path().filename(), "lumra-share");
  EXPECT_EQ(file.string().rfind(w.home.path().string(), 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(file.parent_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  // The next share replaces the file.
  ASSERT_TRUE(w.call("saved_notes_share", {{"title", "T"}, {"name", "b"}, {"text", "2"}}).ok);
  EXPECT_FALSE(fs::exists(file));
}

TEST(Notes, SavingTheRunningMeeting) {
  World w;
  bool meeting = false;
  int starting = 0;
  w.n.session.in_meeting = [&meeting](Handle) { return meeting; };
  w.n.session.is_starting = [&starting](Handle) { return starting-- > 0; };
  w.state->features.meetings = std::make_shared<NotedMeetings>(w.rec);
  w.use();
  w.set_profile("viewing");
  meeting = true;
  EXPECT_EQ(w.call("notes_saving_set", {{"on", true}, {"transcript", true}}), no("viewing"));
  w.set(Settings{});
  meeting = false;
  starting = 3;  // the wait covers a start under way
  EXPECT_EQ(w.call("notes_saving_set", {{"on", true}, {"transcript", false}}), no("no-meeting"));
  EXPECT_LT(starting, 0);
  EXPECT_TRUE(w.rec.calls().empty());
  EXPECT_TRUE(w.call("notes_saving_set", {{"on", false}, {"transcript", false}}).ok);
  meeting = true;
  auto on =
      w.call("notes_saving_set", {{"on", true}, {"transcript", true}, {"bilingual", nullptr}});
  ASSERT_TRUE(on.ok);
  EXPECT_TRUE(on.value.contains("bilingual_language"));
  EXPECT_EQ(w.rec.calls(), (std::vector<std::string>{"set off", "set on transcript"}));
  EXPECT_EQ(w.events("notes-saving").size(), 2u);
}

TEST(Notes, TheWaitForAStartIsBoundedAt30Seconds) {
  World w(Settings{}, true);
  w.n.session.is_starting = [](Handle) { return true; };
  w.use();
  auto a = w.start_call("notes_saving_set", {{"on", true}, {"transcript", true}}, "settings");
  for (int i = 0; i < 2000 && !a->settled; ++i) {
    if (w.manual.wait_for_sleepers(1, std::chrono::milliseconds(200)))
      w.manual.advance(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(test::eventually([&] { return a->settled.load(); }));
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(a->value, "no-meeting");
}

TEST(Notes, QuickPhrasesAndMarks) {
  World w;
  w.state->features.meetings = std::make_shared<NotedMeetings>(w.rec);
  bool meeting = false;
  w.n.session.in_meeting = [&meeting](Handle) { return meeting; };
  w.use();
  EXPECT_EQ(w.call("say_phrase", {{"text", "   "}}), yes());
  EXPECT_TRUE(w.rec.calls().empty());
  EXPECT_EQ(w.call("say_phrase", {{"text", " " + std::string(200, 'x') + " "}}), yes());
  EXPECT_EQ(w.rec.calls(), std::vector<std::string>{std::string(120, 'x')});
  {
    testing::ScopedEnv preview("LUMRA_PREVIEW", "1");
    EXPECT_EQ(w.call("say_phrase", {{"text", "hello"}}), yes());
    EXPECT_EQ(w.rec.calls().size(), 1u);
    EXPECT_EQ(w.call("interrupted_meeting"), yes());
  }
  EXPECT_EQ(w.call("mark_moment"), no("no-meeting"));
  meeting = true;
  EXPECT_EQ(w.call("mark_moment", {{"id", nullptr}}),
            yes(Json{{"id", 42}, {"marks", Json::array()}}));
  w.set_profile("viewing");
  EXPECT_EQ(w.call("mark_moment", {{"id", 3}}), no("viewing"));
}

TEST(Notes, WhatAPageAsksOnceAndTheRehearsalRefusal) {
  World w;
  w.state->waits_for_speech = true;
  w.state->features.meetings = std::make_shared<NotedMeetings>(w.rec);
  EXPECT_EQ(w.call("wait_for_speech"), yes(true));
  EXPECT_EQ(w.call("wait_for_speech"), yes(false));
  EXPECT_EQ(w.call("rehearsal_start", {{"id", 4}, {"scenario", "s"}, {"language", "en"}}),
            no(Json{{"code", "unavailable"}, {"id", 4}, {"generation", 0}}));
  EXPECT_EQ(w.call("saved_notes_share_available"), yes(true));
  auto retention = w.call("saved_notes_retention");
  ASSERT_TRUE(retention.ok);
  EXPECT_EQ(retention.value,
            (Json{{"days", nullptr}, {"policy_days", nullptr}, {"expired", nullptr}}));
  testing::write_file(w.home / "policy.json", R"({"notes_keep_days": 30})");
  Settings keep;
  keep.notes_keep = "90";
  w.set(keep);
  EXPECT_EQ(w.call("saved_notes_retention").value["days"], 30);
}

}  // namespace
}  // namespace lumra::commands
