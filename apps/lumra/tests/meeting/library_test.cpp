// The saved-notes folder as a library: listing, search, retention, expiry, deleting all.

#include "meeting/library.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"

namespace lumra::meeting {
namespace {

namespace fs = std::filesystem;

void save(const fs::path& dir, std::uint64_t started, const Json& extra = Json::object()) {
  Json doc{{"lumra_notes", 1}, {"started", started}, {"notes", {{"summary", nullptr}}}};
  doc.update(extra);
  testing::write_file(dir / ("lumra-notes-" + std::to_string(started) + ".json"), doc.dump(2));
}

std::vector<std::string> ids(const Json& listed) {
  std::vector<std::string> out;
  for (const Json& m : listed["meetings"]) out.push_back(m["id"]);
  return out;
}

// 200 saved meetings among broken, foreign and huge files and files of other kinds.
struct Library {
  testing::TempDir dir;
  std::vector<std::string> others;
  Library() {
    for (std::uint64_t i = 1; i <= 200; ++i)
      save(dir.path(), i * 1000,
           i == 150 ? Json{{"notes", {{"summary", {{"text", "We chose the Blue Whale plan"}}}}}}
                    : Json::object());
    testing::write_file(dir / "lumra-notes-9000001.json", "{ broken");
    testing::write_file(dir / "lumra-notes-9000002.json", R"({"not_ours": true})");
    testing::write_file(dir / "lumra-notes-12a.json", R"({"lumra_notes": 1, "started": 1})");
    testing::write_file(dir / "lumra-subtitles-5.json", R"({"lumra_subtitles": 1})");
    testing::write_file(dir / "notes.txt", "mine");
    testing::write_file(dir / ".lumra-notes-5000.json.0123abcd.json.tmp", "{");
    // A sparse file just above what is read.
    const fs::path huge = dir / "lumra-notes-9000003.json";
    int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(kLargestNotesFile) + 1), 0);
    ::close(fd);
    // A folder named like a meeting, old by its name: not a meeting.
    fs::create_directory(dir / "lumra-notes-20.json");
    others = {"lumra-notes-12a.json", "lumra-notes-20.json", "lumra-subtitles-5.json", "notes.txt"};
  }
};

TEST(Library, ListsSearchesAndSkipsWhatIsNotASavedMeeting) {
  Library lib;
  Json listed = list(lib.dir.path(), "");
  ASSERT_EQ(listed["meetings"].size(), 200u);
  EXPECT_EQ(listed["meetings"][0]["id"], "lumra-notes-200000");  // newest first
  EXPECT_EQ(listed["meetings"][199]["id"], "lumra-notes-1000");
  EXPECT_EQ(listed["meetings"][0]["match"], nullptr);
  listed = list(lib.dir.path(), "  blue WHALE ");
  EXPECT_EQ(ids(listed), std::vector<std::string>{"lumra-notes-150000"});
  EXPECT_EQ(listed["meetings"][0]["match"], "We chose the Blue Whale plan");
  EXPECT_EQ(listed["meetings"][0]["summary"], "We chose the Blue Whale plan");
  EXPECT_TRUE(list(lib.dir.path(), "nowhere")["meetings"].empty());
  EXPECT_TRUE(list(lib.dir / "missing", "")["meetings"].empty());
}

TEST(Library, TheEntryOfAMeeting) {
  testing::TempDir dir;
  save(dir.path(), 5, Json::parse(R"({"updated": 9, "languages": {"mine": "en", "heard": ["es"]},
         "notes": {"topics": [{"title": "A"}, {"line": 3}]},
         "transcript": [{"id": 1, "source": "hola", "lang": {"source": "es", "target": "en"}}]})"));
  const Json e = list(dir.path(), "")["meetings"][0];
  EXPECT_EQ(e, Json::parse(R"({"id": "lumra-notes-5", "started": 5, "updated": 9,
    "summary": null, "topics": ["A", null], "transcript": true,
    "languages": {"mine": "en", "heard": ["es"]},
    "opening": {"id": 1, "source": "hola", "lang": {"source": "es", "target": "en"}},
    "match": null})"));
  // A language code of a line is a text of the transcript too.
  EXPECT_EQ(list(dir.path(), "ES")["meetings"][0]["match"], "es");
}

// Random documents: the search takes the first text that holds the query, in the order
// the notes, their translation, the marks and the transcript give, depth first and
// objects in key order; whatever the shape of the parts, nothing breaks.
TEST(Library, ASearchTakesTheFirstMatchingTextOfRandomDocuments) {
  std::mt19937 rng(82);
  const std::vector<std::string> words = {"budget", "Budget plan", "x", "plan", "예산 budget", ""};
  std::function<Json(int)> value = [&](int depth) -> Json {
    switch (rng() % (depth > 3 ? 3 : 6)) {
      case 0:
        return words[rng() % words.size()];
      case 1:
        return static_cast<int>(rng() % 100);
      case 2:
        return nullptr;
      case 3: {
        Json a = Json::array();
        for (unsigned i = rng() % 4; i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Json o = Json::object();
        for (unsigned i = rng() % 4; i > 0; --i) o[words[rng() % words.size()]] = value(depth + 1);
        return o;
      }
    }
  };
  testing::TempDir dir;
  for (int round = 0; round < 300; ++round) {
    Json doc{{"lumra_notes", 1}, {"started", 1}};
    for (const char* part : {"notes", "marks", "transcript", "other"})
      if (rng() % 4 != 0) doc[part] = value(0);
    if (rng() % 2 != 0) doc["translation"] = Json{{"notes", value(0)}};
    testing::write_file(dir / "lumra-notes-1.json", doc.dump());
    std::vector<std::string> texts;
    for (const char* part : {"/notes", "/translation/notes", "/marks", "/transcript"}) {
      const Json::json_pointer at(part);
      if (doc.contains(at)) collect_text(doc[at], texts);
    }
    for (const char* query : {"budget", "plan", "예산"}) {
      std::optional<std::string> want;
      for (const std::string& t : texts)
        if ((want = snippet(t, query))) break;
      const Json found = list(dir.path(), query)["meetings"];
      SCOPED_TRACE(doc.dump() + " / " + query);
      ASSERT_EQ(found.size(), want ? 1u : 0u);
      if (want) {
        EXPECT_EQ(found[0]["match"], *want);
      }
    }
  }
}

TEST(Library, EqualStartsKeepTheFolderOrderAndNoStartSortsLast) {
  testing::TempDir dir;
  save(dir.path(), 3);
  testing::write_file(dir / "lumra-notes-4.json", R"({"lumra_notes": 1})");
  testing::write_file(dir / "lumra-notes-7.json", R"({"lumra_notes": 1, "started": 3})");
  const auto order = ids(list(dir.path(), ""));
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order.back(), "lumra-notes-4");
}

TEST(Library, TheSnippet) {
  const std::string before(40, 'b');
  const std::string after(60, 'a');
  EXPECT_EQ(snippet(before + "Key" + after, "key"),
            "\u2026" + std::string(30, 'b') + "Key" + std::string(50, 'a') + "\u2026");
  EXPECT_EQ(snippet("short Key text", "key"), "short Key text");
  // Positions count characters, not bytes.
  EXPECT_EQ(snippet(std::string(10, 'x') + "éé" + "Ünd" + "ü", "ünd"),
            std::string(10, 'x') + "éé" + "Ünd" + "ü");
  EXPECT_EQ(snippet("nothing", "key"), std::nullopt);
}

TEST(Library, Retention) {
  using O = std::optional<std::uint32_t>;
  const struct {
    O mine, policy, days, policy_days;
  } cases[] = {
      {{}, {}, {}, {}}, {90, 30, 30, 30}, {7, 30, 7, 30},
      {{}, 30, 30, 30}, {7, 0, 7, {}},    {0, {}, {}, {}},
  };
  auto j = [](O v) { return v ? Json(*v) : Json(nullptr); };
  for (const auto& c : cases) {
    const Json r = retention_of(c.mine, c.policy, std::nullopt);
    EXPECT_EQ(r,
              (Json{{"days", j(c.days)}, {"policy_days", j(c.policy_days)}, {"expired", nullptr}}))
        << j(c.mine) << " " << j(c.policy);
  }
}

TEST(Library, ExpiryDeletesOnlyOldSavedMeetingsAndNeverTheOneBeingWritten) {
  Library lib;
  const std::uint64_t now = 200'000 + 30 * kDayMs;
  // Started 30 days and 1 ms ago: old; exactly 30 days ago: kept.
  save(lib.dir.path(), now - 30 * kDayMs - 1);
  save(lib.dir.path(), now - 30 * kDayMs);
  // Not JSON, old by the number in its name.
  testing::write_file(lib.dir / "lumra-notes-10.json", "garbage");
  const fs::path writing = lib.dir / "lumra-notes-1000.json";
  const auto old = older_than(lib.dir.path(), 30, now, writing);
  ASSERT_EQ(old.size(), 200u);  // 199 of the 200, the broken one by name, the 1 ms one
  EXPECT_EQ(old.front(), "lumra-notes-10");
  const Json record = expire(lib.dir.path(), 30, now, writing);
  EXPECT_EQ(record, (Json{{"at", now}, {"count", 200}, {"days", 30}}));
  EXPECT_TRUE(fs::exists(writing));
  EXPECT_TRUE(fs::exists(lib.dir / ("lumra-notes-" + std::to_string(now - 30 * kDayMs) + ".json")));
  for (const auto& other : lib.others) EXPECT_TRUE(fs::exists(lib.dir / other)) << other;
  EXPECT_EQ(expire(lib.dir.path(), 30, now, writing)["count"], 0);
}

TEST(Library, TheProgramsExpiryKeepsItsRecordOnlyWhenItDeleted) {
  testing::TempDir dir;
  SavedNotes notes;
  save(dir.path(), 1);
  const std::uint64_t now = 40 * kDayMs;
  EXPECT_EQ(expire_now(dir.path(), std::nullopt, 0, notes, now), std::nullopt);  // forever
  EXPECT_TRUE(fs::exists(dir / "lumra-notes-1.json"));
  auto record = expire_now(dir.path(), 90, 30, notes, now);
  ASSERT_TRUE(record);
  EXPECT_EQ(*record, (Json{{"at", now}, {"count", 1}, {"days", 30}}));
  EXPECT_EQ(notes.last_expiry(), record);
  EXPECT_EQ(expire_now(dir.path(), 90, 30, notes, now + 1)->at("count"), 0);
  EXPECT_EQ(notes.last_expiry(), record);  // an expiry that deleted nothing leaves it
  // The running meeting's file is never expired.
  save(dir.path(), 3);
  notes.begin(2, "en");
  ASSERT_TRUE(notes.set(dir.path(), true, false, false));
  EXPECT_EQ(expire_now(dir.path(), 7, std::nullopt, notes, now)->at("count"), 1);
  EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"lumra-notes-2.json"});
}

TEST(Library, DeletingAllLeavesOtherFiles) {
  Library lib;
  delete_all(lib.dir.path(), true);
  auto left = test::names_in(lib.dir.path());
  std::sort(lib.others.begin(), lib.others.end());
  EXPECT_EQ(left, lib.others);
  for (const auto& other : lib.others) fs::remove(lib.dir / other);
  save(lib.dir.path(), 1);
  testing::write_file(lib.dir / "lumra-notes-1.json.tmp", "{");
  delete_all(lib.dir.path(), true);
  EXPECT_FALSE(fs::exists(lib.dir.path()));
}

TEST(Library, TheExpiryThreadRunsAtOnceAndThenOnceADay) {
  std::atomic<std::uint64_t> clock{10 * kDayMs};
  std::atomic<int> runs{0};
  {
    Expiry expiry;
    ASSERT_TRUE(expiry.start([&] { ++runs; },
                             {[&] { return clock.load(); }, std::chrono::milliseconds(1)}));
    ASSERT_TRUE(testing::eventually([&] { return runs == 1; }));
    clock += kDayMs - 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(runs, 1);
    clock += 1;
    ASSERT_TRUE(testing::eventually([&] { return runs == 2; }));
    clock -= 5 * kDayMs;  // a clock set back does not run it
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(runs, 2);
  }
}

}  // namespace
}  // namespace lumra::meeting
