#include "myspeech/feature.hpp"

#include <gtest/gtest.h>

#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"

namespace lumra::myspeech {
namespace {

namespace fs = std::filesystem;

struct Rig {
  testing::TempDir dir;
  std::shared_ptr<test::ScriptedKeys> keys = std::make_shared<test::ScriptedKeys>();
  Settings settings;
  std::vector<Json> applied;
  std::vector<std::string> notices;
  std::uint32_t today = 20'000;
  bool unreadable = false;
  bool model = true;
  std::unique_ptr<Feature> feature;

  struct Around final : Quiet<Feature::Surroundings> {
    explicit Around(Rig& r) : rig(r) {}
    Settings settings() override { return rig.settings; }
    speech::WhisperConfig stock_voices(const Settings&) override { return {}; }
    std::expected<void, Error> apply(const Json& patch) override {
      rig.applied.push_back(patch);
      return {};
    }
    void emit(const std::string&, const Json&) override {}
    void notice(const std::string& text) override { rig.notices.push_back(text); }
    std::optional<fs::path> model_dir(const Settings&) override {
      if (!rig.model) return std::nullopt;
      return rig.dir.path();
    }
    std::expected<VoicePrint, Error> enroll(const fs::path&, std::span<const float>) override {
      return test::print_of(0.5f);
    }
    bool unreadable() override { return rig.unreadable; }
    std::uint32_t today() override { return rig.today; }
    Rig& rig;
  };

  Rig() {
    settings.voice_consent = settings::VoiceConsent{1, "2026-01-02T03:04:05Z"};
    feature = std::make_unique<Feature>(
        std::make_shared<Around>(*this),
        std::make_shared<Camera>(camera::absent(), std::make_shared<test::CameraOff>()),
        Feature::Store{VoiceFile::in(dir.path()), keys});
  }
  fs::path file() const { return VoiceFile::in(dir.path()); }
  Json make(std::size_t seconds_tenths) {
    return feature->make(std::vector<float>(seconds_tenths * kRecordRate / 10, 0.1f), settings);
  }
};

TEST(OwnVoice, EnrolmentChecksLengthConsentAndModelInOrder) {
  Rig rig;
  EXPECT_EQ(rig.make(49), (Json{{"state", "short"}}));
  rig.model = false;
  EXPECT_EQ(rig.make(50), (Json{{"state", "failed"}, {"code", "model"}}));
  rig.model = true;
  rig.settings.voice_consent->version = 0;
  EXPECT_EQ(rig.make(50), (Json{{"state", "failed"}, {"code", "consent"}}));
  rig.settings.voice_consent->version = 1;
  EXPECT_EQ(rig.make(50), (Json{{"state", "done"}}));
  EXPECT_TRUE(fs::is_regular_file(rig.file()));
  EXPECT_TRUE(rig.notices.empty());  // the keyring keeps the key
  rig.keys->refuse_reads = true;
  EXPECT_EQ(rig.make(50), (Json{{"state", "failed"}, {"code", "save"}}));
}

TEST(OwnVoice, AKeyKeptInAFileIsToldOfOnSaving) {
  Rig rig;
  rig.keys->file = rig.dir / "voice-key";
  EXPECT_EQ(rig.make(60), (Json{{"state", "done"}}));
  ASSERT_EQ(rig.notices.size(), 1u);
  EXPECT_NE(rig.notices[0].find("voice-key"), std::string::npos);
}

TEST(OwnVoice, TheStartKeepsAVoiceThatMayOpenLaterAndDeletesWhatNeverWill) {
  {
    Rig rig;
    ASSERT_EQ(rig.make(60), (Json{{"state", "done"}}));
    rig.keys->refuse_reads = true;  // a passing keyring error
    rig.feature->at_start();
    EXPECT_TRUE(fs::exists(rig.file()));
    EXPECT_TRUE(rig.applied.empty());
    rig.keys->refuse_reads = false;
    rig.today += 179;
    rig.feature->at_start();
    EXPECT_TRUE(fs::exists(rig.file()));
    rig.today += 1;
    rig.feature->at_start();
    EXPECT_FALSE(fs::exists(rig.file()));
    EXPECT_FALSE(rig.keys->key);
    EXPECT_EQ(rig.applied,
              (std::vector<Json>{{{"voice_consent", nullptr}, {"my_voice_expired", true}}}));
  }
  {
    Rig rig;
    ASSERT_EQ(rig.make(60), (Json{{"state", "done"}}));
    rig.keys->key = Bytes(32, 9);  // the key it was sealed under is gone
    rig.feature->at_start();
    EXPECT_FALSE(fs::exists(rig.file()));
    EXPECT_EQ(rig.applied, (std::vector<Json>{{{"voice_consent", nullptr}}}));
  }
  {
    Rig rig;
    ASSERT_EQ(rig.make(60), (Json{{"state", "done"}}));
    rig.unreadable = true;
    rig.today += 1000;
    rig.feature->at_start();
    EXPECT_TRUE(fs::exists(rig.file()));
    rig.unreadable = false;
    rig.settings.voice_consent.reset();
    rig.feature->at_start();
    EXPECT_FALSE(fs::exists(rig.file()));
    EXPECT_EQ(rig.applied, (std::vector<Json>{{{"voice_consent", nullptr}}}));
  }
  {
    Rig rig;
    fs::create_directories(rig.file().parent_path());
    rig.feature->at_start();  // a folder without a file
    EXPECT_TRUE(rig.applied.empty());
  }
}

TEST(OwnVoice, ThePlanReadsInTheOwnVoiceOnlyWithConsentFileAndModel) {
  Rig rig;
  rig.settings.source = "mic";  // reading never meets the meeting's device
  EXPECT_FALSE(rig.feature->plan(rig.settings)->own);
  ASSERT_EQ(rig.make(60), (Json{{"state", "done"}}));
  EXPECT_TRUE(rig.feature->plan(rig.settings)->own);
  rig.settings.voice_consent->version = 0;
  EXPECT_FALSE(rig.feature->plan(rig.settings)->own);
  rig.settings.voice_consent->version = 1;
  rig.keys->key = Bytes(32, 1);  // no longer opens
  EXPECT_FALSE(rig.feature->plan(rig.settings)->own);
  ASSERT_TRUE(rig.feature->delete_voice());
  EXPECT_FALSE(fs::exists(rig.file()));
}

}  // namespace
}  // namespace lumra::myspeech
