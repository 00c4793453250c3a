// The saved meetings searched while a meeting runs: the largest meeting the writer makes
// in the library, the captions and room windows open and drawing the meeting.

#include "e2e/program.hpp"

namespace lumra::e2e {
namespace {

// The largest meeting the writer makes (about 170 MB): every line at its longest, said
// and translated in characters of four bytes, and every mark with its copy of a line.
void write_largest_meeting(const fs::path& file) {
  constexpr int kLines = 20'000, kChars = 1'000, kMarks = 500;
  std::string said, translated;
  for (int i = 0; i < kChars; ++i) {
    said += "\U0001F600";
    translated += "\U0001F680";
  }
  std::ofstream out(file, std::ios::binary);
  const auto line = [&](int id) {
    return R"({"id": )" + std::to_string(id) + R"(, "speaker": 1, "source": ")" + said +
           R"(", "target": ")" + translated + R"(", "lang": {"source": "en", "target": "ko"}})";
  };
  out << R"({"lumra_notes": 1, "started": 1700000000000, "updated": 1700003600000, )"
      << R"("languages": {"mine": "ko", "heard": ["en"]}, "notes": {"summary": null}, "marks": [)";
  for (int id = 1; id <= kMarks; ++id)
    out << (id > 1 ? ", " : "") << R"({"id": )" << id << R"(, "at": )" << 1000 + id
        << R"(, "label": null, "speaker": 1, "source": ")" << said << R"(", "target": ")"
        << translated << R"("})";
  out << R"(], "transcript": [)";
  for (int id = 1; id <= kLines; ++id) out << (id > 1 ? ", " : "") << line(id);
  out << "]}";
  out.close();
  ASSERT_FALSE(out.fail()) << file;
}

// The folder the preview keeps its saved meetings in: in the program's own temporary
// folder, the one its owner file names it in. Empty while there is none.
fs::path preview_notes(pid_t pid) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const fs::path base = runtime && *runtime == '/' ? fs::path(runtime) : fs::temp_directory_path();
  std::error_code ec;
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("lumra-run-")) continue;
    std::ifstream owner(it->path() / ".owner");
    std::string named;
    if (owner >> named && named == std::to_string(pid)) return it->path() / "lumra-preview";
  }
  return {};
}

// Reading the largest meeting whole takes minutes under a sanitizer on a busy machine.
constexpr auto kReadPatience = std::chrono::minutes(8);

// What the saved meetings window lists: whether the large meeting, whether it says none
// match, its text.
constexpr const char* kListed =
    "[document.querySelectorAll('#list li[data-id=\"lumra-notes-1700000000000\"]').length, "
    "document.querySelectorAll('#list li.s-empty').length, "
    "document.getElementById('list').textContent]";

TEST_F(Program, SearchingTheLargestSavedMeetingWhileAMeetingRunsKeepsEveryWindowUp) {
  start({"LUMRA_PREVIEW=1"});
  ASSERT_TRUE(eventually([&] {
    return look("app/index.html", "document.getElementById('hist').children.length > 0") == true ||
           !lumra_.running();
  })) << log();
  // The preview's library is made with the program's temporary folder.
  fs::path notes;
  ASSERT_TRUE(eventually([&] { return !(notes = preview_notes(lumra_.pid())).empty(); })) << log();
  fs::create_directories(notes);
  ASSERT_NO_FATAL_FAILURE(write_largest_meeting(notes / "lumra-notes-1700000000000.json"));
  ASSERT_TRUE(invoke("app/index.html", "open_window", "{label: 'room'}")) << log();
  ASSERT_TRUE(eventually([&] {
    return look("app/room.html", "!!document.getElementById('flow')") == true || !lumra_.running();
  })) << log();
  ASSERT_TRUE(invoke("app/index.html", "open_window", "{label: 'saved'}")) << log();
  Json listed;
  ASSERT_TRUE(eventually(
      [&] {
        listed = look("saved.html", kListed);
        return (listed.is_array() && listed[0] == 1) || !lumra_.running();
      },
      kReadPatience))
      << log() << listed;
  ASSERT_TRUE(lumra_.running()) << log();

  // As typed: the page asks again after each pause in the typing.
  const auto search = [&](const std::string& query) {
    return look("saved.html", "(() => { const s = document.getElementById('search'); s.value = " +
                                  Json(query).dump() +
                                  "; s.dispatchEvent(new Event('input')); return true; })()") ==
           true;
  };
  // Until the list shows `found` matches (and, with none, its empty row), or the program
  // has gone.
  const auto listed_as = [&](int found) {
    return eventually(
        [&] {
          listed = look("saved.html", kListed);
          return (listed.is_array() && listed[0] == found && (found > 0 || listed[1] == 1)) ||
                 !lumra_.running();
        },
        kReadPatience);
  };
  ASSERT_TRUE(search("zzz")) << log();
  ASSERT_TRUE(listed_as(0)) << log() << listed;
  ASSERT_TRUE(lumra_.running()) << log();
  ASSERT_TRUE(search("\U0001F600")) << log();
  ASSERT_TRUE(listed_as(1)) << log() << listed;
  ASSERT_TRUE(lumra_.running()) << log();
  EXPECT_NE(listed[2].get<std::string>().find("\U0001F600"), std::string::npos) << listed;

  // The meeting went on meanwhile, in both its windows.
  EXPECT_EQ(look("app/index.html", "1"), 1) << log();
  EXPECT_EQ(look("app/room.html", "1"), 1) << log();
  quit();
}

}  // namespace
}  // namespace lumra::e2e
