// Bounded random input to every reader of outside bytes: the settings file, patches and
// recordings. Nothing may crash, and what is read must write and read back the same.

#include <gtest/gtest.h>

#include <random>

#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "memory_store.hpp"
#include "settings/configs.hpp"
#include "settings/file.hpp"
#include "settings/merge.hpp"
#include "support.hpp"

namespace lumra::settings {
namespace {

// Random edits of a valid text: flipped, dropped and inserted bytes.
std::string mutate(std::string text, std::mt19937& random) {
  std::uniform_int_distribution<int> edits(1, 6), byte(0, 255);
  for (int e = edits(random); e > 0 && !text.empty(); --e) {
    std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
    switch (e % 3) {
      case 0:
        text[at] = static_cast<char>(byte(random));
        break;
      case 1:
        text.erase(at, 1);
        break;
      default:
        text.insert(at, 1, "{}[]\",:0-.e\xFF\xFE\xEF"[byte(random) % 15]);
    }
  }
  return text;
}

TEST(Fuzz, SettingsFilesAndPatches) {
  std::mt19937 random(2027);
  testing::TempDir dir;
  MemoryStore store;
  SettingsFile file(dir / "config.json", store);
  Settings sample;
  sample.caption_window = Geometry{-5, 3, 100, 50};
  sample.voice_consent = VoiceConsent{2, "now"};
  sample.whisper_voices = {{"ko", "Yuna"}};
  sample.unknown_keys["later"] = Json::array({1, 2.5, "x"});
  const std::string seed = sample.to_text(Form::Merge);
  int read = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string bytes = mutate(seed, random);
    if (i % 4 == 0) bytes = "\xFF\xFE" + bytes;
    testing::write_file(file.path(), bytes);
    auto s = file.load(std::nullopt);
    if (s) {
      ++read;
      auto again = Settings::from_json(s->to_json(Form::Merge));
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *s);
    }
    if (auto patch = base::parse_json(
            mutate(R"({"caption_size": 31, "profile": "talk", "quick_phrases": ["a"]})", random));
        patch) {
      auto m = merged(sample, *patch);
      if (m) {
        EXPECT_TRUE(std::is_sorted(m->changed.begin(), m->changed.end()));
      }
    }
  }
  EXPECT_GT(read, 0);
}

TEST(Fuzz, Recordings) {
  std::mt19937 random(16000);
  test::Models m;
  const std::string seed = test::wav_bytes(16000, 1, 16, {1, -1, 300, -300, 0, 7});
  for (int i = 0; i < 1000; ++i) {
    auto path = m.file("fuzz.wav", mutate(seed, random));
    auto samples = read_wav(path);
    if (!samples) continue;
    for (float f : *samples) {
      ASSERT_TRUE(f >= -1.0f && f < 1.0f);
    }
  }
}

}  // namespace
}  // namespace lumra::settings
