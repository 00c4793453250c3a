// The marks record, the end card and its store, the interrupted-meeting marker, sharing.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <future>

#include "lumra/testing/env.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "meeting/ended.hpp"
#include "meeting/marks.hpp"
#include "meeting/resume.hpp"
#include "meeting/share.hpp"

namespace lumra::meeting {
namespace {

namespace fs = std::filesystem;

TEST(Marks, Labels) {
  const struct {
    const char* given;
    std::string kept;
  } cases[] = {
      {"  a \t b\n\n c  ", "a b c"},
      {"\u3000wide\u00a0space\u2028", "wide space"},
      {" \t\n ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normal_label(c.given), c.kept) << c.given;
  // 70 characters keep 60, never a trailing blank.
  EXPECT_EQ(normal_label(std::string(59, 'x') + " yyyyyyyyyy"), std::string(59, 'x'));
  EXPECT_EQ(normal_label(std::string(70, 'e')), std::string(60, 'e'));
  EXPECT_EQ(normal_label("é" + std::string(69, 'e')).size(), 61u);  // characters, not bytes
  Marks marks;
  EXPECT_FALSE(marks.label(1, "no mark"));
  EXPECT_TRUE(marks.empty());
  ASSERT_TRUE(marks.add(1, 5));
  EXPECT_TRUE(marks.label(1, " x "));
  EXPECT_FALSE(marks.label(1, "x"));
  EXPECT_TRUE(marks.label(1, "   "));
}

TEST(Marks, DiscardedLinesAndTheirForms) {
  Marks marks;
  ASSERT_TRUE(marks.add(1, 10));
  ASSERT_TRUE(marks.add(2, 20));
  ASSERT_TRUE(marks.label(2, "moved"));
  EXPECT_TRUE(marks.discarded(2, 3));  // to an unmarked line: moved, label and time kept
  EXPECT_TRUE(marks.discarded(3, 1));  // to a marked line: dropped
  EXPECT_FALSE(marks.discarded(3, std::nullopt));
  ASSERT_TRUE(marks.add(4, 40));
  EXPECT_TRUE(marks.discarded(4, std::nullopt));
  ASSERT_TRUE(marks.add(9, 90));
  ASSERT_TRUE(marks.label(9, "w"));
  Lines lines{{1, make_line(Json{{"id", 1}, {"speaker", 2}, {"source", "s"}, {"target", "t"}})}};
  EXPECT_EQ(marks.to_json(lines), Json::parse(R"([
    {"id":1,"at":10,"label":"","speaker":2,"source":"s","target":"t","waiting":false},
    {"id":9,"at":90,"label":"w","speaker":null,"source":null,"target":null,"waiting":true}])"));
  EXPECT_EQ(marks.saved(lines),
            Json::parse(R"([{"id":1,"at":10,"label":"","speaker":2,"source":"s","target":"t"}])"));
}

TEST(EndedCard, WhatTheCardShowsAndWhyNotes) {
  const Json marks = Json::parse(R"([{"id":1,"at":1,"label":""}])");
  const Json topics_only = Json::parse(R"({"final": true, "topics": [{"title": "T"}]})");
  const struct {
    std::optional<Json> notes;
    Json marks;
    std::size_t lines;
    Json no_notes;  // "none" for no card
  } cases[] = {
      {std::nullopt, Json::array(), 4, "late"},
      {Json{{"off", true}}, Json::array(), 1, "off"},
      {topics_only, Json::array(), 1, "little"},
      {Json{{"summary", {{"text", "   "}}}}, Json::array(), 0, "none"},
      {Json{{"summary", {{"text", "   "}}}}, marks, 0, "late"},
      {Json{{"kind", "notes"}, {"final", true}, {"actions", {{{"task", "x"}}}}}, Json::array(), 0,
       nullptr},
  };
  for (const auto& c : cases) {
    auto made = card(c.notes, c.marks, std::nullopt, 100, false, c.lines, 200);
    if (c.no_notes == "none") {
      EXPECT_FALSE(made) << c.lines;
      continue;
    }
    ASSERT_TRUE(made);
    EXPECT_EQ((*made)["no_notes"], c.no_notes) << (c.notes ? c.notes->dump() : "none");
    EXPECT_EQ((*made)["marks"], c.marks);
  }
  auto shown = card(
      Json{{"kind", "notes"}, {"final", true}, {"off", false}, {"decisions", {{{"text", "d"}}}}},
      Json::array(), Json{{"language", "ko"}}, 100, true, 3, 200);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, Json::parse(R"({"started":100,"ended":200,"saved":true,
    "notes":{"decisions":[{"text":"d"}]},"no_notes":null,"marks":[],
    "translation":{"language":"ko"}})"));
}

TEST(EndedCard, TheStore) {
  Ended ended;
  EXPECT_FALSE(ended.clear_sample());
  ended.set(Json{{"started", 1}, {"ask", true}, {"sample", true}});
  EXPECT_TRUE(ended.clear_sample());
  EXPECT_EQ(ended.get(), std::nullopt);
  ended.set(Json{{"started", 2}, {"ask", true}});
  EXPECT_FALSE(ended.clear_sample());
  EXPECT_FALSE(ended.close_ask(1));  // another meeting's card is left alone
  EXPECT_EQ((*ended.get())["ask"], true);
  EXPECT_TRUE(ended.close_ask(2));
  EXPECT_EQ((*ended.get())["ask"], false);
}

TEST(ResumeMarker, WhatTheNextStartFindsInTheMarker) {
  const struct {
    std::string content;
    bool alive;
    std::optional<std::string> found;
    bool stays;
  } cases[] = {
      {R"({"mode":"online","pid":4242})", false, "online", false},
      {R"({"mode":"talk","pid":4242,"more":1})", false, "talk", false},
      {R"({"mode":"in_person","pid":4242})", true, std::nullopt, true},  // another instance
      {R"({"mode":"watching","pid":77})", true, "watching", false},      // our own id again
      {R"({"mode":"dancing","pid":4242})", false, std::nullopt, false},
      {R"({"mode":"online"})", false, std::nullopt, false},
      {R"({"mode":"online","pid":-3})", false, std::nullopt, false},
      // A mode missing or not a text is no mode, whoever wrote the marker.
      {R"({"pid":4242})", false, std::nullopt, false},
      {R"({"mode":3,"pid":4242})", false, std::nullopt, false},
      {R"({"mode":null,"pid":4242})", false, std::nullopt, false},
      {"{broken", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    testing::write_file(dir / "running.json", c.content);
    Resume resume([&](pid_t) { return c.alive; }, 77);
    resume.begin(dir.path());
    EXPECT_EQ(resume.interrupted(), c.found) << c.content;
    EXPECT_EQ(fs::exists(dir / "running.json"), c.stays) << c.content;
  }
}

TEST(ResumeMarker, RunsWriteAndRemoveTheirMarker) {
  testing::TempDir dir;
  Resume resume([](pid_t) { return false; }, 4321);
  const fs::path file = dir / "state/running.json";
  resume.begin(dir / "state");  // nothing there
  EXPECT_EQ(resume.interrupted(), std::nullopt);
  const auto first = resume.listening("online");
  EXPECT_EQ(testing::read_file(file), R"({"mode":"online","pid":4321})");
  const auto second = resume.listening("talk");
  resume.ended(first);  // an older run: the newer marker stays
  EXPECT_EQ(testing::read_file(file), R"({"mode":"talk","pid":4321})");
  resume.ended(second);
  EXPECT_FALSE(fs::exists(file));
  resume.listening("online");
  resume.quit();
  EXPECT_FALSE(fs::exists(file));
  // Without begin (preview) nothing is written.
  Resume preview([](pid_t) { return false; }, 1);
  preview.listening("online");
  EXPECT_EQ(preview.interrupted(), std::nullopt);
}

TEST(ResumeMarker, AListeningRunOrADismissEndsTheOffer) {
  for (bool by_listening : {true, false}) {
    testing::TempDir dir;
    testing::write_file(dir / "running.json", R"({"mode":"online","pid":5})");
    Resume resume([](pid_t) { return false; }, 6);
    resume.begin(dir.path());
    ASSERT_EQ(resume.interrupted(), "online");
    if (by_listening)
      resume.ended(resume.listening("talk"));
    else
      resume.dismiss();
    EXPECT_EQ(resume.interrupted(), std::nullopt);
  }
  EXPECT_TRUE(runs_this_program(::getpid()));
  EXPECT_FALSE(runs_this_program(1));  // init is another program
  EXPECT_FALSE(runs_this_program(0));
}

TEST(Sharing, TheDesktopsTools) {
  const fs::path file = "/run/user/1/lumra-share/Notes.md";
  const std::vector<std::string> mail{"/usr/bin/xdg-email",  "--utf8",   "--subject",
                                      "Meeting $(rm -rf ~)", "--attach", file.string()};
  const std::vector<std::string> folder{"/usr/bin/xdg-open", "/run/user/1/lumra-share"};
  const ShareTools both{"/usr/bin/xdg-email", "/usr/bin/xdg-open"};
  // The mail draft first; its folder where no mail program takes it.
  EXPECT_EQ(share_commands(both, file, " Meeting $(rm -rf ~) "),
            (std::vector<std::vector<std::string>>{mail, folder}));
  EXPECT_EQ(share_commands({std::nullopt, "/usr/bin/xdg-open"}, file, ""),
            (std::vector<std::vector<std::string>>{folder}));
  EXPECT_EQ(share_commands({"/usr/bin/xdg-email", std::nullopt}, file, " ").front(),
            (std::vector<std::string>{"/usr/bin/xdg-email", "--utf8", "--attach", file.string()}));
  EXPECT_TRUE(share_commands({}, file, "x").empty());
  EXPECT_FALSE(ShareTools{}.any());
}

// A relative PATH entry names a folder of whatever working folder the program has; a
// mail program planted there must never be run.
TEST(Sharing, TheToolsAreLookedForInAbsoluteFoldersOfPathOnly) {
  testing::TempDir dir;
  const auto tool = [&](const char* folder, fs::perms perms) {
    fs::create_directories(dir / folder);
    testing::write_file(dir / folder / "xdg-email", "#!/bin/sh\n");
    fs::permissions(dir / folder / "xdg-email", perms);
    return dir / folder;
  };
  const auto runnable = fs::perms::owner_read | fs::perms::owner_exec;
  const fs::path relative = fs::relative(tool("planted", runnable), fs::current_path());
  ASSERT_FALSE(relative.is_absolute());
  const fs::path unrunnable = tool("unrunnable", fs::perms::owner_read);
  const fs::path real = tool("real", runnable);
  struct Case {
    std::string path;
    std::optional<fs::path> email;
  } cases[] = {
      {relative.string() + ":" + unrunnable.string() + ":" + real.string(), real / "xdg-email"},
      {"::" + relative.string(), std::nullopt},
      {unrunnable.string(), std::nullopt},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv path("PATH", c.path.c_str());
    const ShareTools found = share_tools();
    EXPECT_EQ(found.email, c.email) << c.path;
    EXPECT_EQ(found.opener, std::nullopt) << c.path;
  }
}

// A shell command as one of the commands handed over.
std::vector<std::string> sh(const std::string& script, std::vector<std::string> args = {}) {
  std::vector<std::string> argv{"/bin/sh", "-c", script, "sh"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Hands over on a thread of its own, its waits on `clock`: the answer once the sharer
// waits no more.
std::future<std::expected<void, ShareError>> handing(Sharer& sharer,
                                                     std::vector<std::vector<std::string>> cmds) {
  return std::async(std::launch::async,
                    [&sharer, cmds = std::move(cmds)] { return sharer.hand_over(cmds); });
}

// The clock never moves here, so each program is waited for to its end, however slow the
// machine: what a tool ends with decides whether the next one is asked.
TEST(Sharing, AToolThatFailsPassesTheFileToTheNextAndNoneTakingItIsAFailure) {
  testing::TempDir dir;
  const fs::path ran = dir / "ran";
  const auto notes = [&](const std::string& who, int code) {
    return sh("echo \"$1\" >> \"$2\"; exit " + std::to_string(code), {who, ran.string()});
  };
  const std::string missing = (dir / "missing").string();
  struct Case {
    const char* what;
    std::vector<std::vector<std::string>> commands;
    std::string ran;  // who ran, in order
    std::optional<ShareError> error;
  } cases[] = {
      {"the mail draft is made", {notes("mail", 0), notes("folder", 0)}, "mail\n", std::nullopt},
      {"no mail program: the folder opens",
       {notes("mail", 3), notes("folder", 0)},
       "mail\nfolder\n",
       std::nullopt},
      {"the mail program failed: the folder opens",
       {notes("mail", 4), notes("folder", 0)},
       "mail\nfolder\n",
       std::nullopt},
      {"nothing set up on the desktop",
       {notes("mail", 3), notes("folder", 3)},
       "mail\nfolder\n",
       ShareError{true, "/bin/sh: nothing on this desktop opens it"}},
      {"a failure is named before a tool that found nothing",
       {notes("mail", 4), notes("folder", 3)},
       "mail\nfolder\n",
       ShareError{false, "/bin/sh: ended with status 4"}},
      {"a program that cannot start",
       {{missing}, notes("folder", 3)},
       "folder\n",
       ShareError{false, missing + ": No such file or directory"}},
      {"killed", {sh("kill -9 $$")}, "", ShareError{false, "/bin/sh: ended by signal 9"}},
      {"no tool", {}, "", ShareError{true, "no program to share with"}},
  };
  base::ManualClock clock;
  Sharer sharer(clock);
  for (const auto& c : cases) {
    fs::remove(ran);
    auto handed = handing(sharer, c.commands);
    ASSERT_EQ(handed.wait_for(std::chrono::minutes(2)), std::future_status::ready) << c.what;
    const auto answer = handed.get();
    EXPECT_EQ(fs::exists(ran) ? testing::read_file(ran) : "", c.ran) << c.what;
    ASSERT_EQ(answer.has_value(), !c.error) << c.what;
    if (!c.error) continue;
    EXPECT_EQ(answer.error().nothing_set_up, c.error->nothing_set_up) << c.what;
    EXPECT_EQ(answer.error().text, c.error->text) << c.what;
  }
}

TEST(Sharing, AToolStillOpenOnceTheWaitIsOverHasTheFile) {
  testing::TempDir dir;
  const fs::path done = dir / "done";
  const fs::path gate = dir / "gate";
  const fs::path next = dir / "next";
  base::ManualClock clock;
  Sharer sharer(clock);
  // The program ends only once the test opens its gate, so an answer before that is one
  // that did not wait for it, however slow the machine.
  auto handed = handing(sharer, {sh("while [ ! -e \"$1\" ]; do sleep 0.05; done; touch \"$2\"",
                                    {gate.string(), done.string()}),
                                 sh("touch \"$1\"", {next.string()})});
  ASSERT_TRUE(testing::eventually([&] { return clock.sleepers() > 0; }));
  EXPECT_NE(handed.wait_for(std::chrono::milliseconds(50)), std::future_status::ready)
      << "the answer came before the wait was over";
  clock.advance(Sharer::kSettle);
  ASSERT_EQ(handed.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  EXPECT_TRUE(handed.get().has_value());
  EXPECT_FALSE(fs::exists(done));
  testing::write_file(gate, "");
  EXPECT_TRUE(testing::eventually([&] { return fs::exists(done); }));
  EXPECT_FALSE(fs::exists(next)) << "the file went to a second program too";
}

TEST(Sharing, TheSharersEndLeavesAProgramStillOpenRunning) {
  testing::TempDir dir;
  const fs::path pid_file = dir / "pid";
  base::ManualClock clock;
  auto sharer = std::make_unique<Sharer>(clock);
  auto handed = handing(*sharer, {sh("echo $$ > \"$1.part\"; mv \"$1.part\" \"$1\"; exec sleep 600",
                                     {pid_file.string()})});
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(pid_file) && clock.sleepers() > 0; }));
  clock.advance(Sharer::kSettle);
  ASSERT_EQ(handed.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  ASSERT_TRUE(handed.get().has_value());
  const pid_t pid = std::stoi(testing::read_file(pid_file));
  auto ended = std::async(std::launch::async, [&] { sharer.reset(); });
  const bool at_once = ended.wait_for(std::chrono::minutes(2)) == std::future_status::ready;
  const bool running = ::kill(pid, 0) == 0;
  ::kill(pid, SIGKILL);  // which also lets a sharer that waits for it go
  ended.wait();
  int status = 0;
  (void)::waitpid(pid, &status, 0);
  EXPECT_TRUE(at_once) << "the sharer's end waited for the program";
  EXPECT_TRUE(running) << "the program did not outlive the sharer";
}

}  // namespace
}  // namespace lumra::meeting
