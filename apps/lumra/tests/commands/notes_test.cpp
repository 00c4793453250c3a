// Saved notes, the saving of the running meeting, marks, quick phrases and the share file.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>
#include <sstream>
#include <thread>

#include "commands/files.hpp"
#include "lumra/base/channel.hpp"
#include "lumra/base/text.hpp"
#include "meeting/feature/meetings.hpp"
#include "support.hpp"

namespace lumra::commands {
namespace {

namespace fs = std::filesystem;
using test::no;
using test::World;
using test::yes;

// Meetings that note what the commands hand them.
class NotedMeetings final : public meeting::Meetings {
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

// Meetings whose last expiry, the listing's final step, is held until the test lets it go;
// on the calling thread it is not held, so that a listing there cannot hang the test.
class HeldMeetings final : public meeting::Meetings {
 public:
  explicit HeldMeetings(std::thread::id caller) : caller_(caller) {}
  std::optional<Json> last_expiry() override {
    const auto on = std::this_thread::get_id();
    (void)asked_.first.send(on);
    if (on != caller_) (void)go_.second.recv_timeout(std::chrono::minutes(2));
    return std::nullopt;
  }
  // Waits until a listing is at its last step; the thread it is on.
  std::optional<std::thread::id> asked() {
    auto on = asked_.second.recv_timeout(std::chrono::minutes(2));
    return on ? std::optional(*on) : std::nullopt;
  }
  void go() { (void)go_.first.send(1); }

 private:
  std::thread::id caller_;
  std::pair<base::Sender<std::thread::id>, base::Receiver<std::thread::id>> asked_ =
      base::unbounded<std::thread::id>();
  std::pair<base::Sender<int>, base::Receiver<int>> go_ = base::unbounded<int>();
};

// A desktop tool that notes its arguments, one a line.
void fake_tool(const fs::path& tool, const fs::path& args) {
  fs::create_directories(tool.parent_path());
  testing::write_file(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args.string() +
                                ".part'\n/bin/mv '" + args.string() + ".part' '" + args.string() +
                                "'\n");
  fs::permissions(tool, fs::perms::owner_all);
}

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

TEST(Notes, AListingRunsOffTheWindowThreadWhichKeepsAnsweringMeanwhile) {
  World w;
  fs::create_directories(notes(w));
  testing::write_file(notes(w) / "lumra-notes-17.json", R"({"lumra_notes": 1, "started": 17})");
  testing::write_file(notes(w) / "lumra-notes-18.json", R"({"lumra_notes": 1, "started": 18})");
  auto held = std::make_shared<HeldMeetings>(std::this_thread::get_id());
  w.state->features.meetings = held;
  auto listing = w.start_call("saved_notes_list", {{"query", ""}}, "settings");
  const auto on = held->asked();
  ASSERT_TRUE(on);
  EXPECT_NE(*on, std::this_thread::get_id()) << "listed on the window thread";
  // The window's next call is answered while the listing is still under way.
  EXPECT_EQ(w.call("saved_notes_share_available").ok, true);
  EXPECT_FALSE(listing->settled.load());
  held->go();
  ASSERT_TRUE(test::eventually([&] { return listing->settled.load(); }));
  ASSERT_TRUE(listing->ok);
  std::vector<std::string> ids;
  for (const Json& m : listing->value["meetings"]) ids.push_back(m["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"lumra-notes-18", "lumra-notes-17"}));
  EXPECT_EQ(listing->value["keep"]["expired"], nullptr);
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
  const fs::path bin = w.home / "bin";
  const fs::path args = w.home / "opener-args";
  fake_tool(bin / "xdg-open", args);
  testing::ScopedEnv path("PATH", bin.c_str());
  EXPECT_EQ(w.call("saved_notes_share_available"), yes(true));
  ASSERT_EQ(w.call("saved_notes_share", {{"title", "T"},
                                         {"name", "Q3: plan/notes.md"},
                                         {"text", "# notes"},
                                         {"anchor", nullptr}}),
            yes());
  // Without a mail program the file's folder opens in the file browser.
  ASSERT_TRUE(test::eventually([&] { return fs::exists(args); }));
  const fs::path folder = base::text::trim(testing::read_file(args));
  const fs::path file = folder / "Q3- plan-notes.md";
  EXPECT_EQ(testing::read_file(file), "# notes");
  // In this instance's private folder, never a fixed name in the shared temporary folder.
  EXPECT_EQ(folder.filename(), "lumra-share");
  EXPECT_EQ(file.string().rfind(w.home.path().string(), 0), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(folder.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  // The next share replaces the file.
  ASSERT_TRUE(w.call("saved_notes_share", {{"title", "T"}, {"name", "b"}, {"text", "2"}}).ok);
  EXPECT_FALSE(fs::exists(file));
}

TEST(Notes, ShareGoesToAMailDraftWhereThereIsOneAndFailsWithNoTool) {
  World w;
  const fs::path bin = w.home / "bin";
  const fs::path args = w.home / "mail-args";
  testing::ScopedEnv path("PATH", bin.c_str());
  fs::create_directories(bin);
  EXPECT_EQ(w.call("saved_notes_share_available"), yes(false));
  EXPECT_EQ(w.call("saved_notes_share", {{"title", "T"}, {"name", "a"}, {"text", "x"}}),
            no("no-share-program"));
  fake_tool(bin / "xdg-email", args);
  fake_tool(bin / "xdg-open", w.home / "opener-args");
  ASSERT_TRUE(
      w.call("saved_notes_share", {{"title", " Plan; rm -rf ~ "}, {"name", "a"}, {"text", "x"}})
          .ok);
  ASSERT_TRUE(test::eventually([&] { return fs::exists(args); }));
  std::vector<std::string> lines;
  std::istringstream told(testing::read_file(args));
  for (std::string line; std::getline(told, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "--utf8");
  EXPECT_EQ(lines[2], "Plan; rm -rf ~");  // one argument, never a shell's
  EXPECT_EQ(lines[3], "--attach");
  EXPECT_EQ(fs::path(lines[4]).filename(), "a.md");
  EXPECT_FALSE(fs::exists(w.home / "opener-args"));
}

// A desktop of the test's own for the installed xdg tools: the programs it has for a
// kind of file are the .desktop files written here, nothing of the machine's (its
// associations, a browser to fall back on) takes part.
class Desktop {
 public:
  explicit Desktop(World& w) : home_(w.home.path()) {
    for (const char* dir : {"data/applications", "config", "system-data", "system-config"})
      fs::create_directories(home_ / dir);
  }
  // A program for `mime` that notes its arguments, one a line, and ends with `code`.
  fs::path program(const std::string& name, const std::string& mime, int code = 0) {
    const fs::path script = home_ / (name + ".sh");
    const fs::path noted = home_ / (name + "-args");
    testing::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + noted.string() +
                                    ".part'\n/bin/mv '" + noted.string() + ".part' '" +
                                    noted.string() + "'\nexit " + std::to_string(code) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    testing::write_file(home_ / "data/applications" / ("lumra-test-" + name + ".desktop"),
                        "[Desktop Entry]\nType=Application\nName=" + name +
                            "\nExec=" + script.string() + " %u\nMimeType=" + mime + ";\n");
    return noted;
  }

 private:
  fs::path home_;
  testing::ScopedEnv path_{"PATH", "/usr/bin:/bin"};
  testing::ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", "X-Generic"};
  testing::ScopedEnv data_dirs_{"XDG_DATA_DIRS", (home_ / "system-data").c_str()};
  testing::ScopedEnv config_dirs_{"XDG_CONFIG_DIRS", (home_ / "system-config").c_str()};
  testing::ScopedEnv display_{"DISPLAY", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":0"};
  testing::ScopedEnv browser_{"BROWSER", "lumra-test-no-browser"};
};

// Through the tools the set-up installs, as a desktop without a share sheet has them.
// The world's clock stands still: each tool is waited for to its end.
TEST(Notes, ASavedMeetingIsSharedThroughTheInstalledToolsOrTheUserIsToldNothingTakesIt) {
  ASSERT_TRUE(fs::exists("/usr/bin/xdg-email") && fs::exists("/usr/bin/xdg-open"))
      << "the set-up installs xdg-utils";
  const Json share{{"title", "Meeting of Jan 5, 9:30 AM"},
                   {"name", "Lumra 2026-01-05 0930.md"},
                   {"text", "# Budget & plan\n"}};
  // In the instance's private share folder, under the world's runtime folder.
  const auto file = [](World& w) {
    for (const auto& e : fs::recursive_directory_iterator(w.home.path()))
      if (e.path().filename() == "Lumra 2026-01-05 0930.md" &&
          e.path().parent_path().filename() == "lumra-share")
        return e.path();
    return fs::path();
  };
  {
    World w(Settings{}, true);
    Desktop desktop(w);
    EXPECT_EQ(w.call("saved_notes_share_available"), yes(true));
    EXPECT_EQ(w.call("saved_notes_share", share), no("no-share-program"));
    // The file is there for the user to find, though nothing took it.
    EXPECT_EQ(testing::read_file(file(w)), "# Budget & plan\n");
  }
  {
    World w(Settings{}, true);
    Desktop desktop(w);
    const fs::path mail = desktop.program("mail", "x-scheme-handler/mailto");
    const fs::path files = desktop.program("files", "inode/directory");
    ASSERT_EQ(w.call("saved_notes_share", share), yes());
    ASSERT_TRUE(fs::exists(mail));
    // The draft's address carries the subject and the file to attach.
    std::string attach = file(w).string();
    for (auto at = attach.find(' '); at != std::string::npos; at = attach.find(' '))
      attach.replace(at, 1, "%20");
    EXPECT_EQ(base::text::trim(testing::read_file(mail)),
              "mailto:?subject=Meeting%20of%20Jan%205%2C%209%3A30%20AM&attach=" + attach);
    EXPECT_EQ(testing::read_file(file(w)), "# Budget & plan\n");
    EXPECT_FALSE(fs::exists(files)) << "the folder opened as well as the draft";
  }
  {
    // No mail program, or one that fails: the file manager shows the file's folder.
    for (const bool failing_mail : {false, true}) {
      World w(Settings{}, true);
      Desktop desktop(w);
      const fs::path mail =
          failing_mail ? desktop.program("mail", "x-scheme-handler/mailto", 1) : fs::path();
      const fs::path files = desktop.program("files", "inode/directory");
      ASSERT_EQ(w.call("saved_notes_share", share), yes()) << failing_mail;
      ASSERT_TRUE(fs::exists(files)) << failing_mail;
      EXPECT_EQ(base::text::trim(testing::read_file(files)), file(w).parent_path().string());
      EXPECT_EQ(failing_mail, !mail.empty() && fs::exists(mail));
    }
  }
  {
    // A mail program that fails and no file manager: a failure, not the words for a
    // desktop with nothing set up.
    World w(Settings{}, true);
    Desktop desktop(w);
    (void)desktop.program("mail", "x-scheme-handler/mailto", 1);
    EXPECT_EQ(w.call("saved_notes_share", share), no("/usr/bin/xdg-email: ended with status 4"));
  }
}

TEST(Notes, SavingTheRunningMeeting) {
  World w;
  auto session = std::make_shared<test::MeetingSession>(w.h);
  std::atomic<bool>& meeting = session->meeting;
  std::atomic<int>& starting = session->starting;
  w.parts.session = session;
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
  auto session = std::make_shared<test::MeetingSession>(w.h);
  session->starting = std::numeric_limits<int>::max();
  w.parts.session = session;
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
  auto session = std::make_shared<test::MeetingSession>(w.h);
  std::atomic<bool>& meeting = session->meeting;
  w.parts.session = session;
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
  // Without the local model's files the session is installed but asks nothing.
  EXPECT_EQ(w.call("rehearsal_start", {{"id", 4}, {"scenario", "s"}, {"language", "en"}}),
            no(Json{{"code", "models-missing"}, {"id", 4}, {"generation", 1}}));
  EXPECT_EQ(w.call("rehearsal_answer", {{"id", 5}, {"answer", "a"}}),
            no(Json{{"code", "stale"}, {"id", 5}, {"generation", 0}}));
  EXPECT_EQ(w.call("rehearsal_stop"), yes(nullptr));
  EXPECT_EQ(w.call("rehearsal_answer", {{"id", 4}, {"answer", "a"}}),
            no(Json{{"code", "stale"}, {"id", 4}, {"generation", 0}}));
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

// The program's own meetings feature, with a meeting under way.
TEST(Notes, SavingWritesTheMeetingThatTheLibraryThenListsReadsAndDeletes) {
  World w;
  auto session = std::make_shared<test::MeetingSession>(w.h);
  session->meeting = true;
  w.parts.session = session;
  w.use();
  features::Meetings& meetings = *w.state->features.meetings;
  const std::uint64_t started = meeting::now_ms() - 60'000;
  meetings.notes_begin(started, engine::core::PairPack{"en-fr", "en", "fr"});
  auto line = [](std::uint64_t id, std::string source) {
    return Json{{"kind", "line"},       {"id", id},
                {"speaker", 1},         {"source", std::move(source)},
                {"target", "<b>t</b>"}, {"lang", {{"source", "en"}, {"target", "fr"}}}};
  };
  meetings.notes_feed(line(1, "budget <script>x</script> review"), false);
  fs::create_directories(notes(w));
  testing::write_file(notes(w) / "lumra-notes-5.json", "{broken");
  testing::write_file(notes(w) / "lumra-notes-6.json", R"({"title": "not ours"})");
  testing::write_file(notes(w) / "other.json", R"({"lumra_notes": 1})");

  auto on = w.call("notes_saving_set", {{"on", true}, {"transcript", true}});
  ASSERT_TRUE(on.ok) << on.value;
  EXPECT_EQ(on.value["on"], true);
  const std::string id = fmt::format("lumra-notes-{}", started);
  const fs::path file = notes(w) / (id + ".json");
  ASSERT_TRUE(fs::exists(file));
  // Every later line reaches the file without the run thread waiting for it.
  meetings.notes_feed(line(2, "second"), false);
  ASSERT_TRUE(test::eventually([&] {
    auto doc = Json::parse(testing::read_file(file), nullptr, false);
    return doc.is_object() && doc.value("transcript", Json::array()).size() == 2;
  }));
  auto status = w.call("notes_saving_status");
  EXPECT_EQ(status.value["on"], true);
  EXPECT_EQ(status.value["dir"], notes(w).string());

  auto listed = w.call("saved_notes_list", {{"query", "BUDGET"}});
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value["meetings"].size(), 1u) << listed.value;  // broken and foreign skipped
  EXPECT_EQ(listed.value["meetings"][0]["id"], id);
  EXPECT_TRUE(listed.value["keep"].contains("days"));
  EXPECT_TRUE(w.call("saved_notes_list", {{"query", "nowhere"}}).value["meetings"].empty());
  EXPECT_EQ(w.call("saved_notes_get", {{"id", id}}).value["transcript"][0]["source"],
            "budget <script>x</script> review");
  // Counted by the start in the name, and never the file being written.
  EXPECT_EQ(w.call("saved_notes_older_than", {{"days", 0}}), yes(2));

  EXPECT_EQ(w.call("notes_saving_set", {{"on", false}, {"transcript", false}}).value["on"], false);
  EXPECT_EQ(w.events("notes-saving").back()["on"], false);
  meetings.notes_feed(line(3, "after"), false);
  meetings.notes_end();
  EXPECT_EQ(Json::parse(testing::read_file(file))["transcript"].size(), 2u);  // off stays off
  EXPECT_EQ(w.call("saved_notes_delete", {{"id", id}}), yes());
  EXPECT_EQ(w.call("saved_notes_delete", {{"id", "lumra-notes-6"}}),
            no("not a saved meeting: lumra-notes-6"));
  EXPECT_TRUE(fs::exists(notes(w) / "lumra-notes-6.json"));
  EXPECT_TRUE(fs::exists(notes(w) / "other.json"));
}

TEST(Notes, MarksOfTheRunningMeeting) {
  World w;
  auto session = std::make_shared<test::MeetingSession>(w.h);
  session->meeting = true;
  w.parts.session = session;
  w.use();
  features::Meetings& meetings = *w.state->features.meetings;
  EXPECT_EQ(w.call("mark_moment"), no("nothing"));  // nothing said yet
  meetings.notes_begin(1000, engine::core::PairPack{"en-fr", "en", "fr"});
  meetings.notes_feed(Json{{"kind", "line"},
                           {"id", 7},
                           {"speaker", 1},
                           {"source", "s"},
                           {"target", "t"},
                           {"lang", {{"source", "en"}, {"target", "fr"}}}},
                      false);
  auto marked = w.call("mark_moment");
  ASSERT_TRUE(marked.ok) << marked.value;
  EXPECT_EQ(marked.value["id"], 7);
  EXPECT_EQ(w.call("marks_status").value.size(), 1u);
  auto labelled = w.call("label_moment", {{"id", 7}, {"label", "<i>key</i>"}});
  ASSERT_EQ(labelled.value.size(), 1u);
  EXPECT_EQ(labelled.value[0]["label"], "<i>key</i>");
  EXPECT_FALSE(w.events("marks").empty());
  EXPECT_EQ(meetings.kept_marks().size(), 1u);
  EXPECT_TRUE(w.call("unmark_moment", {{"id", 7}}).value.empty());
  EXPECT_TRUE(w.call("marks_status").value.empty());
}

}  // namespace
}  // namespace lumra::commands

namespace lumra::commands {
namespace {

// The end card as the program's own meetings feature stores it, and the questions asked
// on it with no engine kept for it.
TEST(Notes, TheEndCardIsMaskedCarriesItsMakerAndAnswersWithoutAnEngine) {
  Settings masked;
  masked.mask_personal = true;
  World w(masked);
  auto& meetings = *w.state->features.meetings;
  const Json notes = {{"summary", {{"text", "write to ann@example.com"}}},
                      {"decisions", Json::array()},
                      {"actions", Json::array()},
                      {"topics", Json::array()}};
  const Json marks = Json::array({{{"id", 1}, {"label", "call +1 415 555 0100"}}});
  const Json pair = {{"source", "en"}, {"target", "ko"}};
  ASSERT_TRUE(meetings.ended_store(notes, marks, Json{{"summary", "bob@example.com"}}, 5, false,
                                   true, pair));
  Json card = w.call("ended_card").value;
  const std::string dumped = card.dump();
  for (const char* said : {"ann@example.com", "bob@example.com", "555 0100"})
    EXPECT_EQ(dumped.find(said), std::string::npos) << said;
  EXPECT_TRUE(card["made"].is_object());
  EXPECT_EQ(card["pair"], pair);
  EXPECT_FALSE(card.contains("sample"));

  meetings.show_sample_card(notes, pair);
  card = w.call("ended_card").value;
  EXPECT_EQ(card["sample"], true);
  EXPECT_EQ(card["ask"], true);
  EXPECT_EQ(card["saved"], false);
  EXPECT_EQ(card["ended"].get<std::uint64_t>() - card["started"].get<std::uint64_t>(), 1'500'000u);
  EXPECT_EQ(card.dump().find("ann@example.com"), std::string::npos);

  // A blank question is dropped; the sample card answers from the preview's script later.
  EXPECT_EQ(w.call("ended_ask", {{"id", 7}, {"question", "  "}}), yes());
  EXPECT_EQ(w.call("ended_ask", {{"id", 8}, {"question", " who decided? "}}), yes());
  ASSERT_TRUE(test::eventually([&] { return !w.events("engine").empty(); }));
  auto answers = w.events("engine");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["kind"], "answer");
  EXPECT_EQ(answers[0]["id"], 8);

  // With no card engine and a real card, the question is closed at once.
  meetings.ended_clear();
  ASSERT_TRUE(meetings.ended_store(notes, marks, std::nullopt, 5, false, true, pair));
  EXPECT_EQ(w.call("ended_ask", {{"id", 9}, {"question", "why?"}}), yes());
  answers = w.events("engine");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1],
            (Json{{"kind", "answer"}, {"id", 9}, {"question", "why?"}, {"outcome", "closed"}}));
}

// Masking is the user's choice: with it off, the card shows what was said, addresses too.
TEST(Notes, WithMaskingOffTheEndCardKeepsWhatWasSaid) {
  Settings open;
  open.mask_personal = false;
  World w(open);
  auto& meetings = *w.state->features.meetings;
  const Json notes = {{"summary", {{"text", "write to ann@example.com"}}},
                      {"decisions", Json::array()},
                      {"actions", Json::array()},
                      {"topics", Json::array()}};
  const Json marks = Json::array({{{"id", 1}, {"label", "ann@example.com"}}});
  const Json pair = {{"source", "en"}, {"target", "ko"}};
  ASSERT_TRUE(meetings.ended_store(notes, marks, Json{{"summary", "ann@example.com"}}, 5, false,
                                   true, pair));
  Json card = w.call("ended_card").value;
  for (const char* key : {"notes", "translation", "marks"})
    EXPECT_NE(card[key].dump().find("ann@example.com"), std::string::npos) << key;

  meetings.show_sample_card(notes, pair);
  card = w.call("ended_card").value;
  EXPECT_EQ(card["sample"], true);
  EXPECT_NE(card["notes"].dump().find("ann@example.com"), std::string::npos);
}

// The rehearsal's model is the local translation model alone.
TEST(Notes, TheRehearsalModelIsTheLocalOne) {
  testing::TempDir dir;
  Settings s;
  EXPECT_EQ(meeting::rehearsal_config(s).error(), "models-missing");
  s.llama_server = (dir / "llama-server").string();
  s.translation_model = (dir / "model.gguf").string();
  EXPECT_EQ(meeting::rehearsal_config(s).error(), "models-missing") << "the files must be there";
  testing::write_file(dir / "llama-server", "");
  testing::write_file(dir / "model.gguf", "");
  s.translation = "cloud";
  auto c = meeting::rehearsal_config(s);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->server.program, dir / "llama-server");
  EXPECT_EQ(c->server.model, dir / "model.gguf");
  EXPECT_FALSE(c->cloud);
  EXPECT_FALSE(c->cloud_recognition);
}

}  // namespace
}  // namespace lumra::commands
