// The shortcut table, the problem and crash reports, and updates, through the real
// services.

#include <gtest/gtest.h>

#include "support.hpp"

namespace lumra::commands {
namespace {

namespace fs = std::filesystem;
using test::no;
using test::World;
using test::yes;

TEST(OsCommands, TheShortcutTable) {
  World w;
  auto table = w.call("shortcuts_status");
  ASSERT_TRUE(table.ok);
  std::vector<std::string> ids;
  for (const auto& row : table.value) ids.push_back(row["id"]);
  EXPECT_EQ(ids,
            (std::vector<std::string>{"show_hide", "listen", "pause", "history", "mode_menu", "ask",
                                      "mark_moment", "band_unlock", "selection", "speak_to_type"}));
  EXPECT_EQ(w.call("shortcut_reset", {{"action", "nope"}}), no("invalid"));
  auto set = w.call("shortcut_set", {{"action", "listen"}, {"keys", "CommandOrControl+Shift+F9"}});
  ASSERT_TRUE(set.ok) << set.value.dump();
  EXPECT_EQ(w.settings().shortcuts.at("listen"), "CommandOrControl+Shift+F9");
  EXPECT_EQ(w.events("settings").size(), 1u);
  EXPECT_TRUE(w.call("shortcut_reset", {{"action", nullptr}}).ok);
  EXPECT_TRUE(w.settings().shortcuts.empty());
  EXPECT_EQ(w.call("shortcuts_pause", {{"paused", false}}), yes());
}

TEST(OsCommands, TheProblemReport) {
  World w;
  auto report = w.call("problem_report");
  ASSERT_TRUE(report.ok);
  for (const char* key : {"text", "email", "mailto", "fits"})
    EXPECT_TRUE(report.value.contains(key));
  EXPECT_EQ(report.value["mailto"].get<std::string>().rfind("mailto:", 0), 0u);
  EXPECT_EQ(w.call("problem_report_copy", {{"text", "r"}}), yes());
  EXPECT_EQ(*w.app.read_clipboard(), "r");

  const fs::path chosen = w.home / "Report.TXT";
  EXPECT_EQ(w.call("problem_report_save", {{"path", (w.home / "r.md").string()}, {"text", "x"}}),
            no("not a text file"));
  EXPECT_EQ(w.call("problem_report_save", {{"path", chosen.string()}, {"text", "x"}}),
            no("this file was not chosen in a file dialog"));
  w.app.queue_save_answer(chosen);
  ASSERT_TRUE(w.start_call("plugin:dialog|save", Json::object(), "settings")->ok);
  EXPECT_EQ(w.call("problem_report_save", {{"path", chosen.string()}, {"text", "x"}}), yes());
  EXPECT_EQ(testing::read_file(chosen), "x");

  EXPECT_EQ(w.call("report_wanted"), yes(false));
  EXPECT_EQ(w.call("report_open"), yes());
  EXPECT_EQ(w.call("report_wanted"), yes(true));
  EXPECT_EQ(w.call("report_wanted"), yes(false));
}

TEST(OsCommands, CrashReportsAndUpdatesWithNothingPending) {
  World w;
  EXPECT_EQ(w.call("crash_report"), yes());
  EXPECT_EQ(w.call("crash_report_send"), no("no-report"));
  EXPECT_EQ(w.call("crash_report_discard"), yes());
  EXPECT_EQ(w.call("crash_wanted"), yes(false));
  EXPECT_EQ(w.call("update_status"), yes());
  EXPECT_EQ(w.call("update_install"), no("other"));
  EXPECT_EQ(w.call("update_install"), no("other"));
  testing::write_file(w.home / "policy.json", R"({"disable_updates": true})");
  EXPECT_EQ(w.call("update_check"), no("updates are managed by your administrator"));
}

}  // namespace
}  // namespace lumra::commands
