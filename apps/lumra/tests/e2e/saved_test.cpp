// The saved meetings window on its real page, over the program's own library.

#include "e2e/program.hpp"

namespace lumra::e2e {
namespace {

TEST_F(Program, TheSavedMeetingsWindowListsAMeetingAndShowsItsMarkupAsText) {
  const std::string evil = "<img src=x onerror=\"document.title='pwned'\">";
  const fs::path notes = fs::path(std::getenv("XDG_DATA_HOME")) / "lumra/meeting-notes";
  fs::create_directories(notes);
  const Json doc{
      {"lumra_notes", 1},
      {"started", 1'700'000'000'000},
      {"updated", 1'700'000'600'000},
      {"notes", {{"summary", {{"text", "Budget " + evil}}}}},
      {"transcript", {{{"id", 1}, {"speaker", 1}, {"source", "Hello " + evil}, {"target", ""}}}}};
  testing::write_file(notes / "lumra-notes-1700000000000.json", doc.dump(2));
  testing::write_file(notes / "lumra-notes-1700000000001.json", "{broken");
  start({"LUMRA_PREVIEW="});
  ASSERT_TRUE(eventually([&] {
    return look("setup", "document.title").is_string() || !lumra_.running();
  })) << log();
  ASSERT_TRUE(invoke("setup", "open_window", "{label: 'saved'}")) << log();
  Json seen;
  ASSERT_TRUE(eventually([&] {
    seen = look("saved.html",
                "[document.querySelectorAll('#list li').length, "
                "document.getElementById('list').textContent, "
                "document.querySelectorAll('img').length, document.title]");
    return (seen.is_array() && seen[0] == 1) || !lumra_.running();
  })) << log()
      << seen;
  EXPECT_NE(seen[1].get<std::string>().find("Budget " + evil), std::string::npos) << seen;
  EXPECT_EQ(seen[2], 0) << seen;
  EXPECT_NE(seen[3], "pwned");
  quit();
}

}  // namespace
}  // namespace lumra::e2e
