#include "viewing/subtitles.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"

namespace lumra::viewing {

// A holder of the keeping lock that fails inside it, and a stuck disk.
struct SubtitlesAccess {
  static void fail_inside(Subtitles& s) {
    try {
      auto held = s.session_.lock();
      throw std::runtime_error("failed while keeping");
    } catch (const std::runtime_error&) {
    }
  }
  static std::mutex& disk(Subtitles& s) { return s.io_; }
};

namespace {

namespace fs = std::filesystem;
using test::names_in;

Json heard(std::uint64_t id, double from, double to) {
  return Json{{"kind", "heard"}, {"id", id}, {"from", from}, {"to", to}};
}
Json line(std::uint64_t id, std::string source, std::string target = "",
          std::string via = "device") {
  return Json{{"kind", "line"},
              {"id", id},
              {"source", std::move(source)},
              {"target", std::move(target)},
              {"via", std::move(via)},
              {"lang", Json{{"source", "en"}, {"target", "es"}}}};
}

class Keeping : public ::testing::Test {
 protected:
  void SetUp() override { clock_.set_wall(base::WallTime(std::chrono::milliseconds(1'000'000))); }

  // Heard and said: one cue.
  void say(std::uint64_t id, double from, double to, std::string source, std::string target = "") {
    keeping_.feed(heard(id, from, to), true, false);
    keeping_.feed(line(id, std::move(source), std::move(target)), true, false);
  }
  std::string file(const char* ext) {
    EXPECT_EQ(keeping_.flush(), std::nullopt);
    return testing::read_file(dir_ / ("lumra-subtitles-777." + std::string(ext)));
  }
  Json sidecar() { return base::parse_json(file("json")).value_or(Json()); }

  testing::TempDir dir_;
  base::ManualClock clock_;
  std::vector<Json> told_;
  std::mutex told_mu_;
  Subtitles keeping_{clock_, [this](const Json& status) {
                       std::lock_guard lk(told_mu_);
                       told_.push_back(status);
                     }};
};

TEST_F(Keeping, LinesBecomeCuesOnlyWithTheirHeardTimes) {
  keeping_.begin(777);
  keeping_.feed(line(1, "never heard"), true, false);
  say(2, 1.5, 2.5, "the cat sat");
  keeping_.feed(line(3, "  ", " "), true, false);  // empty: its times are used up
  keeping_.feed(line(3, "too late"), true, false);
  keeping_.feed(heard(4, 5, 6), false, false);  // outside viewing nothing counts
  keeping_.feed(line(4, "not viewing"), true, false);
  keeping_.feed(Json{{"kind", "heard"}, {"id", -5}, {"from", 1}, {"to", 2}}, true, false);
  keeping_.feed(Json{{"kind", "heard"}, {"id", 1.0}, {"from", 1}, {"to", 2}}, true, false);
  keeping_.feed(line(1, "still never heard"), true, false);
  EXPECT_EQ(keeping_.status(),
            (Json{{"on", false}, {"original", false}, {"cues", 1}, {"error", nullptr}}));

  // A retranslation replaces the caption in place and keeps its times.
  keeping_.feed(line(2, "the cat sat", "el gato se sentó", "retranslated"), true, false);
  EXPECT_EQ(keeping_.cue_count(), 1u);
  ASSERT_TRUE(keeping_.set(dir_.path(), true, false));
  EXPECT_EQ(file("srt"), "1\r\n00:00:01,500 --> 00:00:02,500\r\nel gato se sentó\r\n\r\n");
  EXPECT_EQ(sidecar()["made"]["server"], true);
  EXPECT_EQ(sidecar()["languages"], (Json{{"source", "en"}, {"target", "es"}}));
}

TEST_F(Keeping, CuesOfTheWholeRunAreWrittenWhenKeepingTurnsOn) {
  keeping_.begin(777);
  say(1, 0, 1, "one");
  say(2, 2, 3, "two", "dos");
  EXPECT_EQ(keeping_.status()["cues"], 2);
  EXPECT_FALSE(fs::exists(dir_ / "lumra-subtitles-777.srt"));
  ASSERT_TRUE(keeping_.set(dir_.path(), true, false));
  EXPECT_EQ(keeping_.status(),
            (Json{{"on", true}, {"original", false}, {"cues", 2}, {"error", nullptr}}));
  EXPECT_EQ(file("srt"),
            "1\r\n00:00:00,000 --> 00:00:01,000\r\none\r\n\r\n"
            "2\r\n00:00:02,000 --> 00:00:03,000\r\ndos\r\n\r\n");
  // The original under each translated caption.
  ASSERT_TRUE(keeping_.set(dir_.path(), true, true));
  EXPECT_NE(file("vtt").find("dos\ntwo\n"), std::string::npos);
  EXPECT_EQ(sidecar()["original"], true);
  // Every accepted line rewrites the files.
  say(3, 4, 5, "three");
  EXPECT_NE(file("srt").find("3\r\n00:00:04,000 --> 00:00:05,000\r\nthree"), std::string::npos);
}

TEST_F(Keeping, OffAndOnAgainWithinARunWritesTheSameFiles) {
  keeping_.begin(777);
  say(1, 0, 1, "one");
  ASSERT_TRUE(keeping_.set(dir_.path(), true, false));
  const auto started = sidecar()["started"];
  ASSERT_TRUE(keeping_.set(dir_.path(), false, false));
  EXPECT_EQ(keeping_.status()["on"], false);
  say(2, 2, 3, "two");
  clock_.set_wall(base::WallTime(std::chrono::milliseconds(5'000'000)));
  ASSERT_TRUE(keeping_.set(dir_.path(), true, false));
  EXPECT_EQ(sidecar()["started"], started);
  EXPECT_EQ(sidecar()["cues"], 2);
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::string>{"lumra-subtitles-777.json", "lumra-subtitles-777.srt",
                                      "lumra-subtitles-777.vtt"}));
  // Without a recorded run start the session is named after the time it opened.
  EXPECT_TRUE(keeping_.end());
  EXPECT_FALSE(keeping_.end());
  EXPECT_EQ(keeping_.status()["cues"], 0);
  ASSERT_TRUE(keeping_.set(dir_.path(), true, false));
  EXPECT_EQ(keeping_.name(), "lumra-subtitles-5000000");
}

TEST_F(Keeping, TheOldestCuesAndTimesGiveWayPastTwentyThousand) {
  keeping_.begin(777);
  for (std::uint64_t id = 1; id <= kMostCues + 1; ++id)
    say(id, static_cast<double>(id), static_cast<double>(id) + 0.5, "line " + std::to_string(id));
  EXPECT_EQ(keeping_.cue_count(), kMostCues);
  ASSERT_TRUE(keeping_.set(dir_.path(), true, false));
  std::string srt = file("srt");
  EXPECT_TRUE(srt.starts_with("1\r\n00:00:02,000 --> 00:00:03,000\r\nline 2\r\n"))
      << srt.substr(0, 80);
  EXPECT_EQ(srt.find("line 1\r\n"), std::string::npos);

  for (std::uint64_t id = 100'000; id <= 100'000 + kMostCues; ++id)
    keeping_.feed(heard(id, 0, 1), true, false);
  keeping_.feed(line(100'000, "its times were dropped"), true, false);
  keeping_.feed(line(100'001, "still kept"), true, false);
  srt = file("srt");
  EXPECT_TRUE(srt.starts_with("1\r\n00:00:03,000 --> 00:00:04,000\r\nline 3\r\n"))
      << srt.substr(0, 80);
  EXPECT_EQ(srt.find("dropped"), std::string::npos);
  EXPECT_NE(srt.find("still kept"), std::string::npos);
}

// Every kept line costs a rewrite of the whole session; the relay that feeds it never
// waits for one, and however fast lines come only the newest state is written next.
TEST_F(Keeping, FeedingNeverWaitsForTheDisk) {
  keeping_.begin(777);
  ASSERT_TRUE(keeping_.set(dir_.path(), true, false));
  // Enough lines to owe many writes while the disk is stuck; few enough to stay far inside
  // the limit on a loaded machine under a sanitizer.
  constexpr std::uint64_t kLines = 2'000;
  {
    std::lock_guard stuck(SubtitlesAccess::disk(keeping_));
    auto fed = std::async(std::launch::async, [&] {
      for (std::uint64_t id = 1; id <= kLines; ++id)
        say(id, static_cast<double>(id), static_cast<double>(id) + 0.5,
            "line " + std::to_string(id));
      return keeping_.status();
    });
    ASSERT_EQ(fed.wait_for(testing::kPatience), std::future_status::ready)
        << "feeding waited for a write";
    EXPECT_EQ(fed.get()["cues"], kLines);
  }
  EXPECT_EQ(sidecar()["cues"], kLines);
  const std::string srt = file("srt");
  EXPECT_NE(srt.find("\r\n2000\r\n"), std::string::npos);
}

// The end of a run, or keeping turned off, while the newest lines still wait for the
// disk: they are written before the session closes.
TEST_F(Keeping, ClosingWritesTheLinesStillOwed) {
  for (bool ending : {true, false}) {
    SCOPED_TRACE(ending ? "run ended" : "keeping off");
    keeping_.begin(777);
    ASSERT_TRUE(keeping_.set(dir_.path(), true, false));
    std::future<void> closed;
    {
      std::lock_guard stuck(SubtitlesAccess::disk(keeping_));
      for (std::uint64_t id = 1; id <= 3; ++id)
        say(id, static_cast<double>(id), id + 0.5, "line " + std::to_string(id));
      closed = std::async(std::launch::async, [&] {
        if (ending)
          EXPECT_TRUE(keeping_.end());
        else
          EXPECT_TRUE(keeping_.set(dir_.path(), false, false));
      });
    }
    ASSERT_EQ(closed.wait_for(testing::kPatience), std::future_status::ready);
    EXPECT_EQ(sidecar()["cues"], 3);
    EXPECT_NE(file("srt").find("line 3"), std::string::npos);
    (void)keeping_.end();
  }
}

TEST_F(Keeping, AFailedWriteIsToldAndTheNextLineTriesAgain) {
  keeping_.begin(777);
  const fs::path folder = dir_ / "notes";
  ASSERT_TRUE(keeping_.set(folder, true, false));
  fs::remove_all(folder);
  testing::write_file(folder, "a file where the folder was");
  say(1, 0, 1, "one");
  EXPECT_EQ(keeping_.flush(), "Not a directory (os error 20)");
  {
    std::lock_guard lk(told_mu_);
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0], (Json{{"on", true},
                              {"original", false},
                              {"cues", 1},
                              {"error", "Not a directory (os error 20)"}}));
  }
  fs::remove(folder);
  say(2, 2, 3, "two");
  EXPECT_EQ(keeping_.flush(), std::nullopt);
  EXPECT_EQ(keeping_.status()["error"], nullptr);
  EXPECT_NE(testing::read_file(folder / "lumra-subtitles-777.srt").find("two"), std::string::npos);
}

TEST_F(Keeping, AFirstWriteThatFailsLeavesKeepingOff) {
  testing::write_file(dir_ / "plain", "x");
  auto set = keeping_.set(dir_ / "plain", true, false);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "Not a directory (os error 20)");
  EXPECT_EQ(keeping_.status(), (Json{{"on", false},
                                     {"original", false},
                                     {"cues", 0},
                                     {"error", "Not a directory (os error 20)"}}));
}

TEST_F(Keeping, ABrokenLockKeepsNothingFromThenOn) {
  keeping_.begin(777);
  say(1, 0, 1, "one");
  SubtitlesAccess::fail_inside(keeping_);
  EXPECT_EQ(keeping_.status(), (Json{{"on", false}}));
  auto set = keeping_.set(dir_.path(), true, false);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "poisoned lock: another task failed inside");
  say(2, 1, 2, "two");
  EXPECT_EQ(keeping_.cue_count(), 0u);
  EXPECT_FALSE(keeping_.end());
  EXPECT_TRUE(names_in(dir_.path()).empty());
}

TEST_F(Keeping, DeletingTheOpenSessionClosesItFirst) {
  keeping_.begin(777);
  say(1, 0, 1, "one");
  ASSERT_TRUE(keeping_.set(dir_.path(), true, false));
  ASSERT_TRUE(keeping_.delete_saved(dir_.path(), "lumra-subtitles-777"));
  EXPECT_TRUE(names_in(dir_.path()).empty());
  EXPECT_EQ(keeping_.status()["on"], false);
  {
    std::lock_guard lk(told_mu_);
    ASSERT_EQ(told_.size(), 1u);
    EXPECT_EQ(told_[0]["on"], false);
  }
  say(2, 2, 3, "two");
  EXPECT_EQ(keeping_.flush(), std::nullopt);
  EXPECT_TRUE(names_in(dir_.path()).empty()) << "a closed session came back";
  // Already gone: fine; not a session name: refused.
  EXPECT_TRUE(keeping_.delete_saved(dir_.path(), "lumra-subtitles-777"));
  auto bad = keeping_.delete_saved(dir_.path(), "lumra-subtitles-12a4");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a saved session: lumra-subtitles-12a4");
}

TEST(SavedSubtitles, ListedNewestFirstSkippingWhatIsNotASession) {
  testing::TempDir dir;
  auto sidecar = [&](const std::string& name, Json version, Json started) {
    testing::write_file(dir / (name + ".json"),
                        Json{{"lumra_subtitles", version},
                             {"started", started},
                             {"updated", 9},
                             {"cues", 3},
                             {"languages", {{"source", "en"}, {"target", "ko"}}}}
                            .dump());
  };
  sidecar("lumra-subtitles-100", 1, 100);
  sidecar("lumra-subtitles-300", 1, 300);
  sidecar("lumra-subtitles-200", 0, 200);
  sidecar("lumra-subtitles-1", 1, "not a number");
  sidecar("lumra-subtitles-400", 1.5, 400);
  sidecar("lumra-subtitles-500", -1, 500);
  sidecar("lumra-subtitles-12a", 1, 600);
  sidecar("notes-700", 1, 700);
  testing::write_file(dir / "lumra-subtitles-800.json", "{not json");
  testing::write_file(dir / "lumra-subtitles-900.json", "[1]");
  testing::write_file(dir / "lumra-subtitles-901.json", std::string(2 << 20, ' ') + "{}");
  const Json list = list_saved(dir.path());
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"lumra-subtitles-300", "lumra-subtitles-200",
                                           "lumra-subtitles-100", "lumra-subtitles-1"}));
  EXPECT_EQ(list[0], (Json{{"id", "lumra-subtitles-300"},
                           {"started", 300},
                           {"updated", 9},
                           {"cues", 3},
                           {"languages", {{"source", "en"}, {"target", "ko"}}},
                           {"srt", (dir / "lumra-subtitles-300.srt").string()},
                           {"vtt", (dir / "lumra-subtitles-300.vtt").string()}}));
  EXPECT_EQ(list_saved(dir / "missing"), Json::array());
}

TEST(SavedSubtitles, DeletingAllRemovesKeptFilesAndTheirLeftoversOnly) {
  testing::TempDir dir;
  const std::vector<std::string> kept = {"lumra-subtitles-1.srt",
                                         "lumra-subtitles-1.vtt",
                                         "lumra-subtitles-1.json",
                                         "lumra-subtitles-2.srt.tmp",
                                         ".lumra-subtitles-3.vtt.0123abcd.tmp",
                                         ".lumra-subtitles-3.vtt.89abcdef.tmp"};
  const std::vector<std::string> other = {"lumra-subtitles-.srt",
                                          "meeting.json",
                                          "lumra-subtitles-123456789012345678901.srt",
                                          "lumra-subtitles-4.txt",
                                          ".lumra-subtitles-3.vtt.0123ABCD.tmp",
                                          "lumra-subtitles-5.srt.tmp.tmp"};
  for (const auto& name : kept) testing::write_file(dir / name, "x");
  for (const auto& name : other) testing::write_file(dir / name, "x");
  delete_all(dir.path());
  auto left = other;
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names_in(dir.path()), left);
  delete_all(dir / "missing");
}

}  // namespace
}  // namespace lumra::viewing
