// What the pages read and what a save answers.

#include "settings/answers.hpp"

#include <gtest/gtest.h>

#include "effects_fake.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "memory_store.hpp"

namespace lumra::settings {
namespace {

using test::RecordingEffects;

struct Kept {
  testing::TempDir dir{"lumra-answers"};
  MemoryStore keys;
  base::Poisonable<Settings> current;
  base::Poisonable<std::optional<std::string>> unreadable;
  SettingsFile file{dir / "config.json", keys};
  RecordingEffects fx;
  Writer writer{Store{&current, &unreadable, &file}, fx};
  int ids = 0;
  std::function<std::expected<std::string, Error>()> id = [this] {
    ++ids;
    return std::expected<std::string, Error>("0123456789abcdef0123456789abcdef");
  };
};

TEST(Answers, GetSettingsHasItsFortyMembers) {
  Settings s;
  s.window_effect = "solid";
  s.cloud_api_key = "sk-9";
  Facts f;
  f.listening = true;
  f.path = "/home/u/.config/lumra/config.json";
  f.error = "config.json: bad";
  f.system_theme = "dark";
  f.version = "0.1.6";
  Json o = get_settings(s, f);
  const std::vector<std::string> members = {"app_capture",
                                            "boost_advice",
                                            "boost_recognition_consent_version",
                                            "camera_support",
                                            "cloud_api_key_set",
                                            "cloud_consent_version",
                                            "community",
                                            "cpu_translation_build",
                                            "cuda",
                                            "dub_supported",
                                            "endpoint_ready",
                                            "error",
                                            "face_by_turns",
                                            "gpu_recognition",
                                            "headphones",
                                            "listening",
                                            "live_notes",
                                            "max_listeners",
                                            "meeting_pairs",
                                            "mobile",
                                            "notes_slow",
                                            "notice_version",
                                            "own_key",
                                            "pair",
                                            "path",
                                            "phone_tier",
                                            "platform",
                                            "policy",
                                            "qa_build",
                                            "screens",
                                            "separation_ready",
                                            "settings",
                                            "solid",
                                            "speaker_model",
                                            "system_theme",
                                            "understandable_languages",
                                            "updates",
                                            "usage_offered",
                                            "version",
                                            "whisper_voice_missing"};
  std::vector<std::string> got;
  for (auto it = o.begin(); it != o.end(); ++it) got.push_back(it.key());
  EXPECT_EQ(got, members);
  EXPECT_EQ(o["platform"], "linux");
  EXPECT_EQ(o["app_capture"], true);
  EXPECT_EQ(o["solid"], true);
  EXPECT_EQ(o["cloud_api_key_set"], true);
  EXPECT_FALSE(o["settings"].contains("cloud_api_key"));
  EXPECT_EQ(o["error"], "config.json: bad");
  EXPECT_EQ(o["system_theme"], "dark");
  EXPECT_EQ(o["speaker_model"], "missing");
  EXPECT_EQ(o["pair"], (Json{{"source", "en"}, {"target", "ko"}, {"as_heard", false}}));
  EXPECT_EQ(o["understandable_languages"].size(), 22u);
  EXPECT_EQ(o["understandable_languages"][2], "ja");
  ASSERT_EQ(o["meeting_pairs"].size(), 7u);
  EXPECT_EQ(o["meeting_pairs"][4], (Json{{"id", "ja-en"},
                                         {"source", "ja"},
                                         {"target", "en"},
                                         {"experimental", true},
                                         {"identifies", true}}));
  EXPECT_EQ(o["meeting_pairs"][0]["identifies"], false);
}

TEST(Answers, ACpuBuildIsOnlyNamedWhereALocalServerTranslates) {
  testing::TempDir bin{"lumra-server"};
  testing::write_file(bin / "libggml-cpu-x64.so", "");
  testing::write_file(bin / "llama-server", "");
  Settings s;
  s.llama_server = " " + (bin / "llama-server").string() + " ";
  EXPECT_TRUE(cpu_translation_build(s, "vulkan"));
  EXPECT_FALSE(cpu_translation_build(s, "cpu"));
  Settings same = s;
  same.caption_language = "same";
  EXPECT_FALSE(cpu_translation_build(same, "vulkan"));
  Settings cloud = s;
  cloud.translation = "cloud";
  EXPECT_FALSE(cpu_translation_build(cloud, "vulkan"));
}

TEST(Answers, SaveSettingsDropsLockedKeysAndTellsARestart) {
  Kept k;
  k.fx.locked = {"translation"};
  auto only_locked = save_settings(k.writer, Json{{"translation", "cloud"}}, k.id);
  ASSERT_TRUE(only_locked);
  EXPECT_EQ((*only_locked)["restarting"], false);
  EXPECT_EQ((*only_locked)["settings"]["translation"], Settings{}.translation);
  EXPECT_TRUE(k.fx.effects().empty());

  // Without a run nothing restarts, whatever changed.
  auto no_run = save_settings(k.writer, Json{{"asr_model", "/a"}}, k.id);
  ASSERT_TRUE(no_run);
  EXPECT_EQ((*no_run)["restarting"], false);
  k.fx.exists = true;
  auto with_run = save_settings(k.writer, Json{{"asr_model", "/b"}}, k.id);
  ASSERT_TRUE(with_run);
  EXPECT_EQ((*with_run)["restarting"], true);
  auto live = save_settings(k.writer, Json{{"theme", "light"}}, k.id);
  EXPECT_EQ((*live)["restarting"], false);
}

TEST(Answers, TurningImprovementOnMakesOneContributorId) {
  Kept k;
  auto on = save_settings(k.writer, Json{{"improve", true}}, k.id);
  ASSERT_TRUE(on);
  EXPECT_EQ((*on)["settings"]["improve_contributor"], "0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(save_settings(k.writer, Json{{"improve", false}}, k.id));
  auto again = save_settings(k.writer, Json{{"improve", true}}, k.id);
  EXPECT_EQ((*again)["settings"]["improve_contributor"], "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(k.ids, 1);

  Kept broken;
  broken.id = [] {
    return std::expected<std::string, Error>(std::unexpected(Error("no entropy")));
  };
  auto failed = save_settings(broken.writer, Json{{"improve", true}}, broken.id);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no entropy");
  EXPECT_TRUE(broken.writer.current().improve);  // the first change stays
}

// A pair the program does not offer would run as another pair: refused, and nothing of the
// patch is saved. A pair offered, or the value already held, is taken.
TEST(Answers, ALanguagePairNotOfferedIsRefusedAndNothingIsSaved) {
  Kept k;
  k.fx.exists = true;
  for (const char* pair : {"en-fr", "ko-en", "EN-JA", ""}) {
    auto refused = save_settings(k.writer, Json{{"meeting_pair", pair}, {"theme", "light"}}, k.id);
    ASSERT_FALSE(refused) << pair;
    EXPECT_EQ(refused.error().message(), std::string("no such language pair: ") + pair);
  }
  EXPECT_EQ(k.writer.current().meeting_pair, "en-ko");
  EXPECT_EQ(k.writer.current().theme, Settings{}.theme);
  EXPECT_FALSE(std::filesystem::exists(k.dir / "config.json"));
  EXPECT_TRUE(k.fx.effects().empty());

  auto taken = save_settings(k.writer, Json{{"meeting_pair", "ja-en"}}, k.id);
  ASSERT_TRUE(taken);
  EXPECT_EQ((*taken)["settings"]["meeting_pair"], "ja-en");
  **k.current.lock() = [] {
    Settings held;
    held.meeting_pair = "ko-en";  // read from a file as it was
    return held;
  }();
  EXPECT_TRUE(save_settings(k.writer, Json{{"meeting_pair", "ko-en"}, {"theme", "dark"}}, k.id));
}

// A relative notes folder would move with the folder the program starts in: refused with
// the setting named, the whole patch left unsaved and the file as it was.
TEST(Answers, ANotesFolderThatIsNotAbsoluteIsRefused) {
  Kept k;
  ASSERT_TRUE(save_settings(k.writer, Json{{"notes_dir", "/home/u/notes"}}, k.id));
  const std::string stored = testing::read_file(k.dir / "config.json");
  for (const char* dir : {"relative/dir", "notes", "~/notes", " ./x ", "../up"}) {
    auto refused = save_settings(k.writer, Json{{"notes_dir", dir}, {"theme", "light"}}, k.id);
    ASSERT_FALSE(refused) << dir;
    EXPECT_EQ(
        refused.error().message(),
        std::string("the saved meetings folder (notes_dir) must be an absolute path: ") + dir);
  }
  EXPECT_EQ(testing::read_file(k.dir / "config.json"), stored);
  EXPECT_EQ(k.writer.current().notes_dir, "/home/u/notes");
  EXPECT_EQ(k.writer.current().theme, Settings{}.theme);

  for (const char* dir : {" /srv/notes ", "", "  ", "/home/u/notes"}) {
    auto taken = save_settings(k.writer, Json{{"notes_dir", dir}}, k.id);
    ASSERT_TRUE(taken) << dir;
    EXPECT_EQ((*taken)["settings"]["notes_dir"], dir);
  }
  **k.current.lock() = [] {
    Settings held;
    held.notes_dir = "old/notes";  // read from a file as it was
    return held;
  }();
  EXPECT_TRUE(save_settings(k.writer, Json{{"notes_dir", "old/notes"}, {"theme", "dark"}}, k.id));
}

TEST(Answers, ABadValueIsTheReadersText) {
  Kept k;
  auto bad = save_settings(k.writer, Json{{"caption_on_top", "yes"}}, k.id);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().message().empty());
  EXPECT_FALSE(std::filesystem::exists(k.dir / "config.json"));
}

}  // namespace
}  // namespace lumra::settings
