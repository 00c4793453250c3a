// The running meeting's record: what it keeps, when it writes, its marks, its end.

#include "meeting/saved_notes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"

namespace lumra::meeting {
namespace {

namespace fs = std::filesystem;
using test::line_event;

struct Told {
  std::mutex mutex;
  std::vector<Json> saving;
  std::vector<Json> marks;
  std::shared_ptr<SavedNotes::Surroundings> hooks() {
    struct Noting final : SavedNotes::Surroundings {
      explicit Noting(Told& told) : told(told) {}
      void saving(const Json& s) override {
        std::lock_guard lock(told.mutex);
        told.saving.push_back(s);
      }
      void marks(const Json& m) override {
        std::lock_guard lock(told.mutex);
        told.marks.push_back(m);
      }
      Told& told;
    };
    return std::make_shared<Noting>(*this);
  }
};

Json file_doc(const fs::path& p) { return Json::parse(testing::read_file(p)); }

TEST(SavedNotes, SavingSwitchedOnLateWritesTheWholeMeetingIntoOneFile) {
  testing::TempDir dir;
  SavedNotes notes;
  notes.begin(1234, "ko");
  for (std::uint64_t id = 1; id <= 3; ++id) notes.feed(line_event(id, "line"), {});
  notes.feed(Json{{"kind", "notes"}, {"final", false}, {"summary", {{"text", "S"}}}}, {});
  EXPECT_TRUE(fs::is_empty(dir.path()));  // nothing written while off
  ASSERT_TRUE(notes.set(dir.path(), true, false, false));
  const fs::path file = dir / "lumra-notes-1234.json";
  Json doc = file_doc(file);
  EXPECT_EQ(doc["started"], 1234);
  EXPECT_EQ(doc["notes"], (Json{{"summary", {{"text", "S"}}}}));
  EXPECT_EQ(doc["languages"], (Json{{"mine", "ko"}, {"heard", {"en"}}}));
  EXPECT_FALSE(doc.contains("transcript"));
  // Only the transcript choice changes: the same file, now with every line.
  ASSERT_TRUE(notes.set(dir.path(), true, true, false));
  EXPECT_EQ(file_doc(file)["transcript"].size(), 3u);
  // Off and on again: the same name, nothing of the first part lost.
  ASSERT_TRUE(notes.set(dir.path(), false, false, false));
  EXPECT_EQ(notes.status(), Json::parse(R"({"on":false,"transcript":false,"bilingual":false,
                                            "error":null})"));
  notes.feed(line_event(4, "later"), {});
  ASSERT_TRUE(notes.set(dir.path(), true, true, false));
  EXPECT_EQ(file_doc(file)["transcript"].size(), 4u);
  EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"lumra-notes-1234.json"});
}

TEST(SavedNotes, WhatALineEventKeeps) {
  SavedNotes notes;
  notes.feed(line_event(5, "first"), {});
  notes.feed(line_event(5, "corrected"), {});
  EXPECT_EQ((*notes.lines().at(5))["source"], "corrected");
  EXPECT_EQ(notes.line_values().at(5)["source"], "corrected");
  for (std::uint64_t id = 6; id <= 5 + kMostLines; ++id) notes.feed(line_event(id, "x"), {});
  EXPECT_EQ(notes.line_count(), kMostLines);
  EXPECT_FALSE(notes.lines().contains(5));  // the oldest went
  // The ninth language is not listed.
  SavedNotes langs;
  testing::TempDir dir;
  for (int i = 0; i < 9; ++i) langs.feed(line_event(i + 1, "x", "", std::string(1, 'a' + i)), {});
  ASSERT_TRUE(langs.set(dir.path(), true, false, false));
  EXPECT_EQ(file_doc(*langs.saving_path())["languages"]["heard"].size(), kMostHeard);
  // Viewing keeps nothing, not even the masking flag.
  SavedNotes viewing;
  viewing.feed(line_event(1, "x"), {.viewing = true, .mask = true});
  EXPECT_EQ(viewing.line_count(), 0u);
}

TEST(SavedNotes, ALineFromTheCloudMakesTheNextWriteSayServer) {
  testing::TempDir dir;
  SavedNotes notes;
  ASSERT_TRUE(notes.set(dir.path(), true, false, false));
  Json line = line_event(1, "x");
  line["via"] = "cloud";
  notes.feed(line, {});
  notes.settle();
  EXPECT_EQ(file_doc(*notes.saving_path())["made"]["server"], true);
}

TEST(SavedNotes, ThePendingLine) {
  SavedNotes notes;
  notes.feed(line_event(3, "done"), {});
  notes.feed(Json{{"kind", "draft"}, {"id", 3}}, {});
  EXPECT_FALSE(notes.mark(7, 1));  // a draft of a finished line is not pending
  notes.feed(Json{{"kind", "partial"}, {"id", 7}}, {});
  EXPECT_EQ(notes.mark(7, 1), 7u);
  EXPECT_EQ(notes.marks()[0]["waiting"], true);
  notes.feed(line_event(5, "lower"), {});  // below the pending one: still pending
  EXPECT_EQ(notes.marks()[0]["waiting"], true);
  notes.feed(line_event(7, "now finished"), {});
  EXPECT_EQ(notes.marks()[0]["waiting"], false);
  EXPECT_EQ(notes.marks()[0]["source"], "now finished");
}

// A mark on the line being spoken holds when an earlier line is redone meanwhile.
TEST(SavedNotes, ALineRedoneBelowThePendingOneLeavesItPending) {
  SavedNotes notes;
  notes.feed(line_event(4, "first"), {});
  notes.feed(Json{{"kind", "draft"}, {"id", 5}}, {});
  notes.feed(line_event(4, "first, redone"), {});
  ASSERT_EQ(notes.mark(5, 1), 5u);
  EXPECT_EQ(notes.marks()[0]["waiting"], true);
  notes.feed(line_event(5, "said now"), {});
  EXPECT_EQ(notes.marks()[0]["waiting"], false);
  EXPECT_EQ(notes.marks()[0]["source"], "said now");
}

TEST(SavedNotes, MarkingTheMeeting) {
  testing::TempDir dir;
  Told told;
  SavedNotes notes(told.hooks());
  EXPECT_EQ(notes.mark(std::nullopt, 1).error(), "nothing");  // nothing heard yet
  notes.feed(line_event(1, "a"), {});
  notes.feed(line_event(2, "b"), {});
  notes.feed(Json{{"kind", "partial"}, {"id", 3}}, {});
  EXPECT_EQ(notes.mark(std::nullopt, 10), 2u);  // the latest finished, not the spoken one
  EXPECT_EQ(notes.mark(2, 11), 2u);
  EXPECT_EQ(notes.marks().size(), 1u);
  EXPECT_EQ(notes.mark(9, 1).error(), "nothing");
  // A waiting mark on a discarded partial line moves to the latest finished one.
  ASSERT_TRUE(notes.unmark(2));
  ASSERT_EQ(notes.mark(3, 12), 3u);
  ASSERT_TRUE(notes.label_mark(3, "  key \t point "));
  notes.feed(Json{{"kind", "discard"}, {"id", 3}}, {});
  const Json moved = notes.marks();
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]["id"], 2);
  EXPECT_EQ(moved[0]["label"], "key point");
  EXPECT_EQ(moved[0]["at"], 12);
  EXPECT_EQ(told.marks.size(), 1u);  // the discard announced it
  // The saved file follows the marks.
  ASSERT_TRUE(notes.set(dir.path(), true, false, false));
  EXPECT_EQ(file_doc(*notes.saving_path())["marks"][0]["label"], "key point");
  EXPECT_TRUE(notes.unmark(2));
  notes.settle();
  EXPECT_FALSE(file_doc(*notes.saving_path()).contains("marks"));
}

TEST(SavedNotes, TheMarksCommandsAnnounceOnlyChanges) {
  Told told;
  SavedNotes notes(told.hooks());
  EXPECT_EQ(notes.mark_moment(std::nullopt).error(), "nothing");
  EXPECT_TRUE(told.marks.empty());  // no event for a refusal
  notes.feed(line_event(4, "x"), {});
  auto marked = notes.mark_moment(std::nullopt);
  ASSERT_TRUE(marked);
  EXPECT_EQ((*marked)["id"], 4);
  EXPECT_EQ((*marked)["marks"].size(), 1u);
  EXPECT_EQ(told.marks.size(), 1u);
  ASSERT_TRUE(notes.mark_moment(4));  // again: announced, nothing changed
  EXPECT_EQ(told.marks.size(), 2u);
  EXPECT_EQ(notes.label_moment(4, " a  b ")[0]["label"], "a b");
  EXPECT_EQ(told.marks.size(), 3u);
  notes.label_moment(4, "a b");
  notes.label_moment(9, "none");
  notes.unmark_moment(9);
  EXPECT_EQ(told.marks.size(), 3u);
  EXPECT_EQ(notes.unmark_moment(4), Json::array());
  EXPECT_EQ(told.marks.size(), 4u);
}

TEST(SavedNotes, FiveHundredMarksAtMost) {
  SavedNotes notes;
  for (std::uint64_t id = 1; id <= kMostMarks + 1; ++id) notes.feed(line_event(id, "x"), {});
  for (std::uint64_t id = 1; id <= kMostMarks; ++id) ASSERT_TRUE(notes.mark(id, id));
  EXPECT_EQ(notes.mark(kMostMarks + 1, 1), kMostMarks + 1);
  EXPECT_EQ(notes.marks().size(), kMostMarks);
  EXPECT_EQ(notes.marks().back()["id"], kMostMarks);
}

TEST(SavedNotes, TheEndEmptiesTheRecordAndSaysSo) {
  testing::TempDir dir;
  Told told;
  SavedNotes notes(told.hooks());
  notes.begin(50, "en");
  notes.feed(line_event(1, "a"), {.mask = true});
  ASSERT_TRUE(notes.mark(1, 1));
  ASSERT_TRUE(notes.set(dir.path(), true, true, false));
  notes.feed(line_event(2, "the very last line"), {.mask = true});
  ASSERT_TRUE(notes.end());
  // The last change reached the file before the record was emptied.
  EXPECT_EQ(file_doc(dir / "lumra-notes-50.json")["transcript"].size(), 2u);
  EXPECT_EQ(notes.line_count(), 0u);
  EXPECT_EQ(notes.marks(), Json::array());
  EXPECT_EQ(notes.started(), std::nullopt);
  ASSERT_FALSE(told.saving.empty());
  EXPECT_EQ(told.saving.back(), notes.status());
  EXPECT_EQ(told.saving.back()["on"], false);
  EXPECT_EQ(told.marks.back(), Json::array());
}

// The record emptied while its meeting went on (as a mode switch did), then saving
// switched on again: the file keeps the earlier stretch beside the later one, and the
// record, which the end card counts, holds the whole meeting again.
TEST(SavedNotes, SavingOnAgainAfterTheRecordWasEmptiedKeepsWhatTheFileHeld) {
  testing::TempDir dir;
  SavedNotes notes;
  notes.begin(1234, "ko");
  for (std::uint64_t id = 1; id <= 3; ++id) notes.feed(line_event(id, "early"), {});
  ASSERT_TRUE(notes.mark(2, 77));
  ASSERT_TRUE(notes.label_mark(2, "budget"));
  notes.feed(Json{{"kind", "notes"}, {"summary", {{"text", "Early notes"}}}}, {});
  ASSERT_TRUE(notes.set(dir.path(), true, true, false));
  ASSERT_TRUE(notes.end());

  notes.begin(1234, "ko");
  notes.feed(line_event(3, "corrected"), {});
  notes.feed(line_event(4, "later", "", "es"), {});
  ASSERT_TRUE(notes.set(dir.path(), true, true, false));
  const Json doc = file_doc(dir / "lumra-notes-1234.json");
  std::vector<std::pair<std::uint64_t, std::string>> kept;
  for (const Json& line : doc["transcript"]) kept.emplace_back(line["id"], line["source"]);
  const std::vector<std::pair<std::uint64_t, std::string>> want = {
      {1, "early"}, {2, "early"}, {3, "corrected"}, {4, "later"}};
  EXPECT_EQ(kept, want);
  EXPECT_EQ(doc["started"], 1234);
  const Json marks = doc.value("marks", Json::array());
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0]["id"], 2);
  EXPECT_EQ(marks[0]["label"], "budget");
  EXPECT_EQ(marks[0]["at"], 77);
  EXPECT_EQ(doc["notes"].value("summary", Json()), (Json{{"text", "Early notes"}}));
  EXPECT_EQ(doc["languages"]["heard"], (Json{"en", "es"}));
  EXPECT_EQ(notes.line_count(), 4u);
  EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"lumra-notes-1234.json"});
}

// What a file already named after the meeting gives the record when saving goes on.
TEST(SavedNotes, WhatTheMeetingsFileGivesTheRecord) {
  const auto line = [](std::uint64_t id, const std::string& source) {
    return Json{{"id", id}, {"speaker", 1}, {"source", source}, {"target", ""}};
  };
  const Json early = Json::array({line(1, "one"), line(2, "two")});
  const auto doc = [](Json more) {
    Json d{{"lumra_notes", 1}, {"started", 1234}, {"ai_generated", true}};
    d.update(more);
    return d.dump();
  };
  using Kept = std::vector<std::pair<std::uint64_t, std::string>>;
  struct Case {
    const char* what;
    std::optional<std::string> file;
    bool record_notes;  // the record has notes of its own
    Kept transcript;
    std::string summary;  // "" for the empty notes
    std::vector<std::uint64_t> marks;
    bool server;
  };
  const Case cases[] = {
      {"no file yet", std::nullopt, false, {{3, "three"}}, "", {}, false},
      {"the earlier lines, notes and the server's word",
       doc({{"transcript", early},
            {"notes", {{"summary", {{"text", "Filed"}}}}},
            {"made", {{"app", "Lumra"}, {"server", true}}}}),
       false,
       {{1, "one"}, {2, "two"}, {3, "three"}},
       "Filed",
       {},
       true},
      {"the record's own notes are newer",
       doc({{"transcript", early}, {"notes", {{"summary", {{"text", "Filed"}}}}}}),
       true,
       {{1, "one"}, {2, "two"}, {3, "three"}},
       "Live",
       {},
       false},
      {"a line both hold is the record's",
       doc({{"transcript", Json::array({line(3, "old three")})}}),
       false,
       {{3, "three"}},
       "",
       {},
       false},
      {"a mark with its line, and one whose line the file does not hold",
       doc({{"transcript", early},
            {"marks", Json::array({{{"id", 2}, {"at", 5}, {"label", "x"}},
                                   {{"id", 9}, {"at", 6}, {"label", "y"}}})}}),
       false,
       {{1, "one"}, {2, "two"}, {3, "three"}},
       "",
       {2},
       false},
      {"marks kept without the transcript have no line to go with",
       doc({{"marks", Json::array({{{"id", 1}, {"at", 5}, {"label", "x"}}})}}),
       false,
       {{3, "three"}},
       "",
       {},
       false},
      {"odd items of the transcript",
       doc({{"transcript", Json::array({Json("text"), Json{{"id", -1}, {"source", "neg"}},
                                        Json{{"id", "2"}}, line(1, "one")})}}),
       false,
       {{1, "one"}, {3, "three"}},
       "",
       {},
       false},
      {"another meeting's start inside",
       R"({"lumra_notes": 1, "started": 99, "transcript": [)" + line(1, "one").dump() + "]}",
       false,
       {{3, "three"}},
       "",
       {},
       false},
      {"an unreadable file", std::string("{broken"), false, {{3, "three"}}, "", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path file = dir / "lumra-notes-1234.json";
    if (c.file) testing::write_file(file, *c.file);
    SavedNotes notes;
    notes.begin(1234, "ko");
    notes.feed(line_event(3, "three"), {});
    if (c.record_notes) notes.feed(Json{{"kind", "notes"}, {"summary", {{"text", "Live"}}}}, {});
    ASSERT_TRUE(notes.set(dir.path(), true, true, false));
    const Json got = file_doc(file);
    Kept kept;
    for (const Json& l : got["transcript"]) kept.emplace_back(l["id"], l["source"]);
    EXPECT_EQ(kept, c.transcript);
    EXPECT_EQ(notes.line_count(), c.transcript.size());
    const Json summary = got["notes"]["summary"];
    EXPECT_EQ(summary.is_object() ? summary["text"].get<std::string>() : "", c.summary);
    std::vector<std::uint64_t> marks;
    for (const Json& m : got.value("marks", Json::array())) marks.push_back(m["id"]);
    EXPECT_EQ(marks, c.marks);
    // The record keeps no mark the file leaves out: none waits for a line that never comes.
    std::vector<std::uint64_t> held;
    for (const Json& m : notes.marks()) held.push_back(m["id"]);
    EXPECT_EQ(held, c.marks);
    EXPECT_EQ(got["made"]["server"], c.server);
  }
}

// The meeting's file is read back as the user or anything else left it: a bounded run of
// files made of every kind of value where the record looks, and one large file, are each
// taken in or passed over, and what is written back reads again as the record holds it.
TEST(SavedNotes, AnyFileOfTheMeetingIsTakenInOrPassedOver) {
  std::mt19937 random(20261231);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  std::function<Json(int)> value = [&](int depth) -> Json {
    switch (pick(depth > 2 ? 6 : 8)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 1;
      case 2:
        return static_cast<std::int64_t>(pick(40)) - 5;
      case 3:
        return 1e300 * (pick(2) ? 1 : -1);
      case 4: {
        static const char* const pieces[] = {"a", "\u00e9", "\ud55c"};
        std::string text;
        for (std::size_t n = pick(3000); n-- > 0;) text += pieces[pick(3)];
        return text;
      }
      case 5:
        return std::to_string(pick(10));
      case 6: {
        Json a = Json::array();
        for (std::size_t i = pick(6); i-- > 0;) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        static const char* keys[] = {"id",   "at",      "label", "source", "target", "speaker",
                                     "lang", "summary", "text",  "mine",   "heard",  "server"};
        Json o = Json::object();
        for (std::size_t i = pick(6); i-- > 0;) o[keys[pick(std::size(keys))]] = value(depth + 1);
        return o;
      }
    }
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    testing::TempDir dir;
    Json doc{{"lumra_notes", 1}, {"started", 1234}};
    for (const char* key : {"transcript", "marks", "notes", "languages", "made"})
      if (pick(4) != 0) doc[key] = value(0);
    if (pick(2) && doc.contains("transcript") && doc["transcript"].is_array())
      for (std::uint64_t id = 0; id < 5; ++id)
        doc["transcript"].push_back(Json{{"id", id}, {"source", value(1)}, {"lang", value(1)}});
    testing::write_file(dir / "lumra-notes-1234.json", doc.dump());
    SavedNotes notes;
    notes.begin(1234, "ko");
    notes.feed(line_event(9, "nine"), {});
    const bool transcript = pick(2) == 1;
    ASSERT_TRUE(notes.set(dir.path(), true, transcript, false));
    const Json back = file_doc(dir / "lumra-notes-1234.json");
    ASSERT_TRUE(back.is_object());
    EXPECT_EQ(transcript ? notes.line_count() : 0,
              back.value("transcript", Json::array()).size());
  }

  // About 2 MB of earlier lines, far past what one line may hold in each text.
  testing::TempDir dir;
  Json lines = Json::array();
  for (std::uint64_t id = 0; id < 1'000; ++id)
    lines.push_back(Json{{"id", id}, {"source", std::string(2 * kMostLineChars, 'x')}});
  testing::write_file(dir / "lumra-notes-1234.json",
                      Json{{"lumra_notes", 1}, {"started", 1234}, {"transcript", lines}}.dump());
  SavedNotes notes;
  notes.begin(1234, "ko");
  notes.feed(line_event(1'000, "last"), {});
  ASSERT_TRUE(notes.set(dir.path(), true, true, false));
  const Json back = file_doc(dir / "lumra-notes-1234.json");
  ASSERT_EQ(back["transcript"].size(), 1'001u);
  EXPECT_EQ(back["transcript"][0]["source"].get<std::string>().size(), kMostLineChars);
  EXPECT_EQ(back["transcript"][1'000]["source"], "last");
}

// More than the small disk holds, in lines as long as a line is kept.
void fill(SavedNotes& notes) {
  for (std::uint64_t id = 1; id <= 100; ++id)
    notes.feed(line_event(id, std::string(kMostLineChars, 'x')), {});
}

TEST(SavedNotes, AFullDiskShowsTheErrorKeepsTheRecordAndTheEndReportsIt) {
  testing::TempDir dir;
  test::SmallDisk disk(dir / "disk", "64k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  Told told;
  SavedNotes notes(told.hooks());
  notes.begin(7, "en");
  ASSERT_TRUE(notes.set(dir / "disk", true, true, false));
  fill(notes);
  notes.settle();
  EXPECT_EQ(notes.status()["error"], "disk-full");
  {
    std::lock_guard lock(told.mutex);
    ASSERT_FALSE(told.saving.empty());
    EXPECT_EQ(told.saving.back()["error"], "disk-full");
  }
  auto ended = notes.end();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "disk-full");
  EXPECT_EQ(notes.line_count(), 100u);  // kept for the next try
  EXPECT_TRUE(notes.saving_on());
  EXPECT_EQ(test::names_in(dir / "disk"), std::vector<std::string>{"lumra-notes-7.json"});
  // A first write that fails switches saving off with the code.
  SavedNotes fresh;
  fill(fresh);
  EXPECT_EQ(fresh.set(dir / "disk/other", true, true, false).error(), "disk-full");
  EXPECT_EQ(fresh.status(), Json::parse(R"({"on":false,"transcript":false,"bilingual":false,
                                            "error":"disk-full"})"));
}

TEST(SavedNotes, RandomEventsNeverBreakTheRecordOrTheFile) {
  testing::TempDir dir;
  SavedNotes notes;
  ASSERT_TRUE(notes.set(dir.path(), true, true, true));
  std::mt19937 random(20);
  const char* kinds[] = {"line", "draft", "partial", "discard", "notes", "notes-translated", "?"};
  auto any = [&]() -> Json {
    switch (random() % 7) {
      case 0:
        return nullptr;
      case 1:
        return static_cast<int>(random() % 50) - 5;
      case 2:
        return std::string(random() % 5, 'z');
      case 3:
        return Json::array({1, "a"});
      case 4:
        return Json{{"text", "t"}};
      case 5:
        return 1.5;
      default:
        return true;
    }
  };
  for (int i = 0; i < 3000; ++i) {
    Json e{{"kind", kinds[random() % 7]},
           {"id", any()},
           {"source", any()},
           {"lang", any()},
           {"texts", Json::array({Json::array({any(), any()}), any()})},
           {"summary", any()},
           {"via", any()}};
    notes.feed(e, {});
    if (i % 7 == 0) (void)notes.mark(random() % 60, 1);
    if (i % 11 == 0) (void)notes.label_mark(random() % 60, std::string(random() % 90, ' '));
  }
  // One large line, kept as long as a line is kept.
  notes.feed(line_event(10'000, std::string(100'000, 'q')), {});
  notes.settle();
  auto doc = base::parse_json(testing::read_file(*notes.saving_path()));
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["transcript"].back()["source"].get<std::string>().size(), kMostLineChars);
  EXPECT_EQ(notes.status()["error"], nullptr);
}

}  // namespace
}  // namespace lumra::meeting
