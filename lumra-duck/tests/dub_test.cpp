// The depth of ducking and the application's ducker slot.

#include "lumra/duck/dub.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "lumra/testing/eventually.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::duck {
namespace {

namespace fs = std::filesystem;

TEST(Dub, LevelFactors) {
  for (auto [level, factor] : {std::pair{"slight", 0.5f},
                               {"lower", 0.2f},
                               {"quiet", 0.1f},
                               {"almost_silent", 0.03f},
                               {"Quiet", 0.2f},
                               {"", 0.2f},
                               {"almost silent", 0.2f},
                               {"quiet ", 0.2f}})
    EXPECT_EQ(level_factor(level), factor) << level;
}

class Mixer1 final : public Mixer {
 public:
  std::vector<std::pair<std::string, float>> sets;
  [[nodiscard]] std::expected<std::vector<Session>, Error> sessions() override {
    return std::vector<Session>{{"s", "app", 0.1f}};
  }
  [[nodiscard]] std::expected<void, Error> set_session_level(std::string_view i, float l) override {
    sets.emplace_back(std::string(i), l);
    return {};
  }
};

class NoSleep final : public Clock {
 public:
  void sleep(base::Duration) override {}
};

class DubTest : public ::testing::Test {
 protected:
  Dub::Maker maker() {
    return [this](const fs::path& file) {
      auto made = std::make_shared<Ducker>(
          DuckerOptions{file, {}, 1, 0.2f, mixer_, std::make_shared<NoSleep>()},
          std::vector<Lowered>{{"s", "app", 0.9f, 0.1f}});
      std::lock_guard lock(mutex_);
      made_.push_back(file);
      ducker_ = made;
      return made;
    };
  }
  // The maker runs on the recovery thread, the checks on the test's.
  std::shared_ptr<Ducker> ducker() {
    std::lock_guard lock(mutex_);
    return ducker_;
  }
  std::vector<fs::path> made() {
    std::lock_guard lock(mutex_);
    return made_;
  }

  testing::TempDir dir_;
  fs::path settings_ = dir_ / "config.json";
  std::shared_ptr<Mixer1> mixer_ = std::make_shared<Mixer1>();
  std::mutex mutex_;
  std::shared_ptr<Ducker> ducker_;
  std::vector<fs::path> made_;
};

TEST_F(DubTest, OnThisPlatformNothingIsEverMade) {
  Dub dub(settings_);
  dub.set_level("quiet");  // before anything: no effect, no error
  testing::write_file(dir_ / "ducked.json", "[]");
  EXPECT_TRUE(dub.recover());
  dub.set_level("quiet");
  dub.quit();
  EXPECT_TRUE(fs::exists(dir_ / "ducked.json"));
}

TEST_F(DubTest, NoStateFileNoThread) {
  Dub dub(settings_, maker());
  EXPECT_EQ(dub.state_file(), dir_ / "ducked.json");
  EXPECT_FALSE(dub.recover());
  EXPECT_FALSE(Dub(std::nullopt, maker()).recover());
  dub.set_level("slight");
  EXPECT_TRUE(made().empty());
}

TEST_F(DubTest, RecoveryRestoresAndTheSettingThenReachesTheDucker) {
  testing::write_file(dir_ / "ducked.json", "[]");
  {
    Dub dub(settings_, maker());
    ASSERT_TRUE(dub.recover());
    ASSERT_TRUE(testing::eventually([&] {
      auto ducker = this->ducker();
      return ducker && !ducker->is_lowered();
    }));
    EXPECT_EQ(made(), (std::vector<fs::path>{dir_ / "ducked.json"}));
    EXPECT_EQ(mixer_->sets.back(), (std::pair<std::string, float>{"s", 0.9f}));
    EXPECT_FALSE(fs::exists(dir_ / "ducked.json"));
    dub.set_level("almost_silent");
    EXPECT_FLOAT_EQ(ducker()->level(), 0.03f);
    mixer_->sets.clear();
    dub.quit();  // nothing lowered any more
    EXPECT_TRUE(mixer_->sets.empty());
  }
  EXPECT_EQ(made().size(), 1u);
}

}  // namespace
}  // namespace lumra::duck
