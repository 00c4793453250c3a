// The saved-notes document, its id rule, reading back and the atomic write.

#include "meeting/notes_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "lumra/base/json.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "meeting/library.hpp"
#include "meeting/saved_notes.hpp"
#include "support.hpp"

namespace lumra::meeting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::line_event;

TEST(NotesFile, TheDocumentHasItsKeysInOrderAndTheEmptyNotes) {
  Meeting m;
  m.started = 5;
  const std::string text = document_text(m.document(9));
  EXPECT_EQ(text,
            "{\n  \"ai_generated\": true,\n  \"lumra_notes\": 1,\n  \"made\": {\n    \"app\": \"" +
                made(false)["app"].get<std::string>() +
                "\",\n    \"server\": false\n  },\n  \"notes\": {\n    \"actions\": [],\n    "
                "\"decisions\": [],\n    \"summary\": null,\n    \"topics\": []\n  },\n  "
                "\"started\": 5,\n  \"updated\": 9\n}");
  m.heard = {"en"};
  EXPECT_EQ(m.document(9)["languages"], (Json{{"mine", nullptr}, {"heard", {"en"}}}));
}

TEST(NotesFile, MarksKeepTheirCaptionsOnlyWithTheTranscriptAndNeverWhileWaiting) {
  Meeting m;
  m.lines[3] = make_line(Json{{"id", 3}, {"speaker", 2}, {"source", "hola"}, {"target", "hello"}});
  ASSERT_TRUE(m.marks.add(3, 77));
  ASSERT_TRUE(m.marks.add(4, 78));  // its line has not arrived
  Json doc = m.document(1);
  EXPECT_EQ(doc["marks"], (Json::parse(R"([{"id":3,"at":77,"label":""}])")));
  EXPECT_FALSE(doc.contains("transcript"));
  m.keep_transcript = true;
  doc = m.document(1);
  EXPECT_EQ(doc["marks"][0]["source"], "hola");
  EXPECT_EQ(doc["transcript"].size(), 1u);
}

TEST(NotesFile, MaskingReachesEveryPartOfTheDocument) {
  Meeting m;
  m.keep_transcript = true;
  m.mask = true;
  m.lines[1] =
      make_line(Json{{"id", 1}, {"source", "write to ana@example.com"}, {"target", nullptr}});
  m.marks.add(1, 1);
  m.notes = Json{{"summary", {{"text", "ana@example.com agreed"}}}};
  const std::string text = document_text(m.document(1));
  EXPECT_EQ(text.find("ana@example.com"), std::string::npos) << text;
  EXPECT_EQ((*m.lines[1])["source"], "write to ana@example.com");  // only what is written
}

TEST(NotesFile, TheIdRule) {
  for (const char* good : {"lumra-notes-0", "lumra-notes-12345678901234567890"})
    EXPECT_TRUE(valid_id(good)) << good;
  for (const char* bad : {"lumra-notes-", "lumra-notes-12a", "lumra-notes-123456789012345678901",
                          "lumra-notes--1", "../lumra-notes-1", "lumra-notes-1/../x", ""})
    EXPECT_FALSE(valid_id(bad)) << bad;
  EXPECT_EQ(id_of_file("lumra-notes-7.json"), "lumra-notes-7");
  for (const char* other : {"lumra-notes-7.json.tmp", ".lumra-notes-7.json.ab.json.tmp",
                            "lumra-subtitles-7.json", "lumra-notes-7.JSON"})
    EXPECT_EQ(id_of_file(other), std::nullopt) << other;
}

TEST(NotesFile, ReadingAcceptsAnyWholeVersionAndRefusesTheRest) {
  testing::TempDir dir;
  const struct {
    const char* content;
    bool read;
  } cases[] = {
      {R"({"lumra_notes": 1})", true},
      {R"({"lumra_notes": 2})", true},
      {R"({"lumra_notes": -1})", false},
      {R"({"lumra_notes": 1.5})", false},
      {R"({"lumra_notes": "1"})", false},
      {R"({"other": 1})", false},
      {R"([1])", false},
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) {
    testing::write_file(dir / "lumra-notes-1.json", c.content);
    auto doc = read(dir.path(), "lumra-notes-1");
    EXPECT_EQ(doc.has_value(), c.read) << c.content;
  }
  testing::write_file(dir / "lumra-notes-1.json", R"({"lumra_notes": -1})");
  EXPECT_EQ(read(dir.path(), "lumra-notes-1").error(), "not a saved meeting: lumra-notes-1");
  EXPECT_EQ(read(dir.path(), "../x").error(), "not a saved meeting: ../x");
  EXPECT_EQ(remove(dir.path(), "lumra-notes-x").error(), "not a saved meeting: lumra-notes-x");
  EXPECT_TRUE(remove(dir.path(), "lumra-notes-1"));
  EXPECT_FALSE(remove(dir.path(), "lumra-notes-1"));
}

TEST(NotesFile, TheLongestLineIsCutToWhatTheBoundCounts) {
  // Control characters are written as six-byte escapes: the most a character can take.
  const std::string worst(2 * kMostLineChars, '\x01');
  const std::string code(2 * kMostCodeChars, '\x01');
  SavedNotes notes;
  Json event = line_event(1, worst, worst);
  event["speaker"] = code;
  event["lang"] = Json{{"source", code.substr(0, kMostCodeChars)}, {"target", "ko"}};
  notes.feed(event, {});
  Json nested = line_event(2, "x");
  nested["source"] = Json::array({worst, worst});
  nested["target"] = Json{{"a", worst}};
  notes.feed(nested, {});
  const auto lines = notes.line_values();
  const Json& line = lines.at(1);
  EXPECT_EQ(line["source"], worst.substr(0, kMostLineChars));
  EXPECT_EQ(line["target"], worst.substr(0, kMostLineChars));
  EXPECT_EQ(line["speaker"], code.substr(0, kMostCodeChars));
  EXPECT_EQ(line["lang"]["source"], code.substr(0, kMostCodeChars));
  EXPECT_EQ(lines.at(2)["source"], nullptr);
  EXPECT_EQ(lines.at(2)["target"], nullptr);
  // Where the file holds it, at the transcript's depth.
  const std::size_t with = document_text(Json{{"transcript", Json::array({line})}}).size();
  const std::size_t without = document_text(Json{{"transcript", Json::array()}}).size();
  EXPECT_LE(with - without, kLongestLineBytes);
  // A language code longer than any is no language.
  Json odd = line_event(3, "x");
  odd["lang"]["source"] = code;
  notes.feed(odd, {});
  EXPECT_FALSE(notes.line_values().at(3).contains("lang"));
}

TEST(NotesFile, TheLargestMeetingTheWriterKeepsIsListedAndOpened) {
  testing::TempDir dir;
  SavedNotes notes;
  notes.begin(7, "ko");
  // Every line as long as a line is kept, said and translated, and every mark.
  const std::string said(kMostLineChars + 10, 's');
  const std::string translated(kMostLineChars + 10, 't');
  for (std::uint64_t id = 1; id <= kMostLines; ++id)
    notes.feed(line_event(id, said, translated), {});
  for (std::uint64_t id = 1; id <= kMostMarks; ++id) ASSERT_TRUE(notes.mark(id, 1000 + id));
  ASSERT_TRUE(notes.set(dir.path(), true, true, false));
  const fs::path file = dir / "lumra-notes-7.json";
  // The size an earlier reader refused, and within this one's.
  EXPECT_GT(fs::file_size(file), std::uintmax_t{16} << 20);
  EXPECT_LT(fs::file_size(file), kLargestNotesFile);
  auto doc = read(dir.path(), "lumra-notes-7");
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ((*doc)["transcript"].size(), kMostLines);
  EXPECT_EQ((*doc)["transcript"][0]["target"], translated.substr(0, kMostLineChars));
  EXPECT_EQ((*doc)["marks"].size(), kMostMarks);
  const Json listed = list(dir.path(), "");
  ASSERT_EQ(listed["meetings"].size(), 1u);
  EXPECT_EQ(listed["meetings"][0]["id"], "lumra-notes-7");
}

TEST(NotesFile, TranslationOfTheNotes) {
  const Json notes = Json::parse(R"({
    "summary": {"text": "Plan agreed"},
    "topics": [{"title": "Budget"}, {"title": "Hiring"}],
    "decisions": [{"text": "Buy"}],
    "actions": [{"task": "Call", "owner": "Ana", "due": 3}]})");
  const Json record = translation_record(Json::parse(R"({
    "kind": "notes-translated", "language": "ko", "from": "en",
    "texts": [["Plan agreed", " 계획 합의 "], ["Budget", "예산"], ["Budget", "예산안"],
              ["Call"], [7, "x"], "loose"]})"));
  auto t = translation_of(notes, record);
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)["language"], "ko");
  EXPECT_EQ((*t)["from"], "en");
  EXPECT_EQ((*t)["notes"], Json::parse(R"({
    "summary": {"text": "계획 합의"},
    "topics": [{"title": "예산안"}, {"title": null}],
    "decisions": [{"text": null}],
    "actions": [{"task": null, "owner": null, "due": null}]})"));
  // Nothing translated yet: no translation at all.
  EXPECT_EQ(translation_of(notes, translation_record(Json{{"texts", Json::array()}})),
            std::nullopt);
  EXPECT_EQ(translation_of(notes, Json{{"texts", nullptr}}), std::nullopt);
}

TEST(NotesFile, AFullDiskIsDiskFullAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  test::SmallDisk disk(dir / "disk", "64k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  Meeting m;
  m.keep_transcript = true;
  m.path = dir / "disk/lumra-notes-1.json";
  m.lines[1] = make_line(line_event(1, "short"));
  ASSERT_EQ(m.write(), std::nullopt);
  const std::string before = testing::read_file(*m.path);
  m.lines[2] = make_line(line_event(2, std::string(100'000, 'x')));
  EXPECT_EQ(m.write(), "disk-full");
  EXPECT_EQ(m.last_error, "disk-full");
  EXPECT_EQ(testing::read_file(*m.path), before);
  EXPECT_EQ(test::names_in(dir / "disk"), std::vector<std::string>{"lumra-notes-1.json"});
  EXPECT_EQ(m.lines.size(), 2u);
  EXPECT_EQ(write_error(std::make_error_code(std::errc::no_space_on_device)), "disk-full");
  EXPECT_EQ(write_error(std::make_error_code(std::errc::permission_denied)), "Permission denied");
}

// The file as the saver writes it: every line from the first to the last, none torn.
void expect_whole(const std::string& text, std::size_t& lines_before) {
  auto doc = base::parse_json(text);
  ASSERT_TRUE(doc) << "not JSON, " << text.size() << " bytes";
  ASSERT_EQ((*doc)["lumra_notes"], 1);
  const Json& transcript = (*doc)["transcript"];
  ASSERT_TRUE(transcript.is_array());
  for (std::size_t i = 0; i < transcript.size(); ++i) ASSERT_EQ(transcript[i]["id"], i + 1);
  ASSERT_GE(transcript.size(), lines_before);  // never an older document than seen
  lines_before = transcript.size();
}

TEST(NotesFileKill, SavesKilledAtAnyMomentLeaveTheOldOrTheNewDocument) {
  testing::TempDir dir("lumra-notes-kill");
  const fs::path file = dir / "notes/lumra-notes-1700000000000.json";
  std::mt19937 random(56);
  std::uniform_int_distribution<int> delay_us(0, 6000);
  std::size_t seen = 0;
  int inside = 0;
  for (int kill = 0; kill < 300; ++kill) {
    testing::ChildOptions options;
    options.stdout_path = dir / "saver.out";
    fs::remove(dir / "saver.out");
    auto child = testing::Child::start({LUMRA_MEETING_SAVER, (dir / "notes").string()}, options);
    while (testing::read_file(dir / "saver.out").find("ready") == std::string::npos) {
      ASSERT_TRUE(child.running()) << "the saver ended early";
      std::this_thread::sleep_for(100us);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    child.signal(SIGKILL);
    ASSERT_TRUE(child.wait_for(5s).has_value());
    ASSERT_EQ(child.term_signal(), SIGKILL);
    // A new saver starts the meeting over: only its own growth is compared.
    seen = 0;
    expect_whole(testing::read_file(file), seen);
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (const auto& e : fs::directory_iterator(dir / "notes"))
    if (e.path().extension() == ".tmp") ++inside;
  std::printf("notes kill test: 300 kills, %d temporaries left, the file whole after each\n",
              inside);
  remove_leftovers(dir / "notes");
  EXPECT_EQ(test::names_in(dir / "notes"),
            std::vector<std::string>{"lumra-notes-1700000000000.json"});
}

}  // namespace
}  // namespace lumra::meeting
