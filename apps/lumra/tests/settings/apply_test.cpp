// The one writer of the settings: what is saved and stored, what is refused, the locks
// and the file that could not be read at start-up.

#include "settings/apply.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "effects_fake.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "memory_store.hpp"

namespace lumra::settings {
namespace {

namespace fs = std::filesystem;
using test::RecordingEffects;

Json patch(std::string_view text) { return *base::parse_json(text); }

// The application state's part of the settings, with a file in a temporary folder.
struct Kept {
  explicit Kept(Settings s = {}, std::optional<std::string> marker = std::nullopt)
      : current(std::move(s)), unreadable(std::move(marker)), file(dir / "config.json", keys) {}
  testing::TempDir dir{"lumra-apply"};
  MemoryStore keys;
  base::Poisonable<Settings> current;
  base::Poisonable<std::optional<std::string>> unreadable;
  SettingsFile file;
  RecordingEffects fx;
  Writer writer{Store{&current, &unreadable, &file}, fx};

  Settings stored() { return **current.lock(); }
  bool saved() { return fs::exists(dir / "config.json"); }
  Settings on_disk() {
    return *Settings::from_json(*base::parse_json(testing::read_file(dir / "config.json")));
  }
};

TEST(Apply, AChangeIsSavedStoredAndSentWithoutTheKey) {
  Kept k;
  auto done = k.writer.apply(patch(R"({"theme": "light", "cloud_api_key": "sk-1"})"));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->theme, "light");
  EXPECT_EQ(k.stored().theme, "light");
  EXPECT_EQ(k.on_disk().theme, "light");
  EXPECT_EQ(k.keys.value, "sk-1");
  EXPECT_EQ(testing::read_file(k.dir / "config.json").find("sk-1"), std::string::npos);
  EXPECT_FALSE(k.fx.last_settings.contains("cloud_api_key"));
  EXPECT_EQ(k.fx.last_settings["theme"], "light");
}

TEST(Apply, AnUnchangedPatchSavesAndSendsNothing) {
  Settings s;
  s.theme = "dark";
  Kept k(s);
  auto done = k.writer.apply(patch(R"({"theme": "dark"})"));
  ASSERT_TRUE(done);
  EXPECT_FALSE(k.saved());
  EXPECT_TRUE(k.fx.effects().empty());
}

TEST(Apply, LockedKeysAreDroppedOrRefused) {
  Kept k;
  k.fx.locked = {"translation", "boost_recognition"};
  auto done =
      k.writer.apply(patch(R"({"translation": "cloud", "cloud_consent": 1, "theme": "light"})"));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->translation, Settings{}.translation);
  EXPECT_EQ(done->theme, "light");

  // Only locked keys: as an empty change.
  k.fx.clear();
  ASSERT_TRUE(k.writer.apply(patch(R"({"translation": "cloud"})")));
  EXPECT_TRUE(k.fx.effects().empty());

  // A change that needs a locked key is refused whole, with the key named.
  auto refused = k.writer.apply_needed(patch(R"({"boost_recognition": true, "theme": "dark"})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "locked: boost_recognition");
  EXPECT_EQ(k.stored().theme, "light");
  EXPECT_TRUE(k.writer.apply_needed(patch(R"({"theme": "dark"})")));
}

TEST(Apply, ABrokenLockOrABadValueChangesNothing) {
  Kept k;
  auto bad = k.writer.apply(patch(R"({"caption_size": "huge"})"));
  ASSERT_FALSE(bad);
  EXPECT_FALSE(k.saved());

  try {
    auto g = k.current.lock();
    throw std::runtime_error("a writer failed");
  } catch (const std::runtime_error&) {
  }
  auto poisoned = k.writer.apply(patch(R"({"theme": "light"})"));
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().message(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(k.saved());
  EXPECT_EQ(k.writer.current(), Settings{});
}

TEST(Apply, AModeThatDoesNotFitIsRefusedBeforeAnythingIsSaved) {
  Settings s;
  s.source = "mic";
  Kept k(s);
  k.fx.exists = true;
  k.fx.refusal = "mode-refused: 100 MB free on the GPU, 900 MB needed";
  auto done = k.writer.apply(patch(R"({"profile": "viewing"})"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), *k.fx.refusal);
  EXPECT_EQ(k.stored().profile, "meeting");
  EXPECT_FALSE(k.saved());
  // In preview mode, or without a run, nothing is asked.
  k.fx.preview_on = true;
  k.fx.clear();
  EXPECT_TRUE(k.writer.apply(patch(R"({"profile": "viewing"})")));
  for (const auto& c : k.fx.calls()) EXPECT_NE(c, "room_to_switch");
}

TEST(Apply, AFailedSaveKeepsTheOldRecord) {
  Kept k;
  testing::write_file(k.dir / "blocker", "x");
  SettingsFile nowhere(k.dir / "blocker" / "config.json", k.keys);
  Writer w(Store{&k.current, &k.unreadable, &nowhere}, k.fx);
  auto done = w.apply(patch(R"({"theme": "light"})"));
  ASSERT_FALSE(done);
  EXPECT_EQ(k.stored().theme, Settings{}.theme);
  for (const auto& c : k.fx.calls()) EXPECT_NE(c, "emit_settings");
}

TEST(Apply, AnUnreadableFileIsKeptAsTheBackupOnTheUsersFirstChange) {
  Kept k(Settings{}, "config.json: expected value at line 1");
  testing::write_file(k.dir / "config.json", "{not json");
  // The application's own changes leave it alone.
  auto own =
      k.writer.apply_own(patch(R"({"caption_window": {"x": 1, "y": 2, "width": 3, "height": 4}})"));
  ASSERT_TRUE(own);
  EXPECT_FALSE(own->caption_window);
  EXPECT_EQ(testing::read_file(k.dir / "config.json"), "{not json");
  EXPECT_TRUE(k.fx.effects().empty());

  ASSERT_TRUE(k.writer.apply(patch(R"({"theme": "light"})")));
  EXPECT_EQ(testing::read_file(k.dir / "config.json.bak"), "{not json");
  EXPECT_EQ(k.on_disk().theme, "light");
  EXPECT_FALSE(**k.unreadable.lock());
  // Later changes write no backup again, and the own changes apply.
  testing::write_file(k.dir / "config.json.bak", "old");
  auto later =
      k.writer.apply_own(patch(R"({"caption_window": {"x": 1, "y": 2, "width": 3, "height": 4}})"));
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->caption_window);
  EXPECT_EQ(testing::read_file(k.dir / "config.json.bak"), "old");
}

TEST(Apply, AKeyTheStoreRefusesStaysInAPrivateFileAndIsReported) {
  Kept k;
  k.keys.refuse = true;
  ASSERT_TRUE(k.writer.apply(patch(R"({"cloud_api_key": "sk-2"})")));
  EXPECT_NE(testing::read_file(k.dir / "config.json").find("sk-2"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((k.dir / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  auto calls = k.fx.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "key_store_notice"), calls.end());
  EXPECT_EQ(k.stored().cloud_api_key, "sk-2");
}

TEST(Apply, ARoomViewPatchClearsTheOneOnOneEvenUnchanged) {
  Kept k;
  k.fx.one_on_one = true;
  ASSERT_TRUE(k.writer.apply(patch(R"({"room_view": false})")));
  EXPECT_EQ(k.fx.effects(), std::vector<std::string>{"switch_mode"});
  EXPECT_FALSE(k.fx.one_on_one);
}

TEST(Apply, TheRunRestartsOnlyForKeysThatNeedIt) {
  Kept k;
  k.fx.exists = true;
  ASSERT_TRUE(k.writer.apply(patch(R"({"caption_size": 40})")));
  auto after_live = k.fx.effects();
  EXPECT_EQ(std::find(after_live.begin(), after_live.end(), "restart_engine"), after_live.end());
  k.fx.clear();
  ASSERT_TRUE(k.writer.apply(patch(R"({"asr_model": "/models/x"})")));
  auto after = k.fx.effects();
  EXPECT_EQ(after.back(), "restart_engine");
  EXPECT_EQ(after[after.size() - 2], "auto_listen_apply");
}

TEST(Apply, ChangesFromManyThreadsNeverInterleave) {
  Kept k;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&k, t] {
      for (int i = 0; i < 25; ++i) {
        auto done = k.writer.apply(Json{{"caption_size", static_cast<unsigned>(20 + t * 25 + i)}});
        EXPECT_TRUE(done) << done.error().message();
      }
    });
  }
  threads.clear();
  // The file on disk is the stored record.
  EXPECT_EQ(k.on_disk().caption_size, k.stored().caption_size);
}

TEST(Apply, ChangesMadeFromTheStoredRecordAllLand) {
  // Each thread adds its own lines to the glossary as it finds it: a read outside the lock
  // would let one save overwrite another's line.
  Kept k;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&k, t] {
      for (int i = 0; i < 25; ++i) {
        auto done = k.writer.apply_with([&](const Settings& s) -> std::optional<Json> {
          return Json{{"glossary", s.glossary + "term " + std::to_string(t * 100 + i) + "\n"}};
        });
        EXPECT_TRUE(done) << done.error().message();
      }
    });
  }
  threads.clear();
  const std::string stored = k.stored().glossary;
  EXPECT_EQ(std::count(stored.begin(), stored.end(), '\n'), 100);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 25; ++i) {
      EXPECT_NE(stored.find("term " + std::to_string(t * 100 + i) + "\n"), std::string::npos);
    }
  }
  EXPECT_EQ(k.on_disk().glossary, stored);
}

TEST(Apply, NoPatchFromTheStoredRecordChangesNothing) {
  Settings s;
  s.glossary = "Kovet";
  Kept k(s);
  auto done = k.writer.apply_with([](const Settings&) { return std::optional<Json>(); });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->glossary, "Kovet");
  EXPECT_FALSE(k.saved());
  EXPECT_TRUE(k.fx.effects().empty());

  // Locked keys are dropped from a made patch as from any other.
  k.fx.locked = {"theme"};
  done = k.writer.apply_with([](const Settings&) {
    return std::optional<Json>(Json{{"theme", "dark"}, {"glossary", "Kovet\nOrvel"}});
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(k.stored().glossary, "Kovet\nOrvel");
  EXPECT_NE(k.stored().theme, "dark");
}

// A change propagated late (another one stored and told meanwhile) never shows the pages
// its older record last: a mode card clicked then would be taken for the mode shown.
TEST(Apply, APropagationOvertakenByANewerChangeTellsThePagesTheNewerRecord) {
  Kept k;
  k.fx.on_follow_meeting = [&k] {
    ASSERT_TRUE(k.writer.apply(patch(R"({"profile": "viewing"})")));
  };
  ASSERT_TRUE(k.writer.apply(patch(R"({"profile": "talk"})")));
  EXPECT_EQ(k.stored().profile, "viewing");
  EXPECT_EQ(k.fx.last_settings["profile"], "viewing");
}

// The pages' event waits its turn on the window thread, where a change made there is told
// at once: it reads the record when it runs, so it never tells an older one after a newer.
TEST(Apply, ThePagesAreToldTheRecordStoredWhenTheirEventRuns) {
  Kept k;
  k.fx.hold_main = true;
  ASSERT_TRUE(k.writer.apply(patch(R"({"profile": "talk"})")));
  ASSERT_TRUE(k.writer.apply(patch(R"({"profile": "viewing"})")));
  ASSERT_EQ(k.fx.main_tasks.size(), 2u);
  k.fx.main_tasks[0]();
  EXPECT_EQ(k.fx.last_settings["profile"], "viewing");
}

}  // namespace
}  // namespace lumra::settings
