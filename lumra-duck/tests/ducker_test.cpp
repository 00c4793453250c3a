// The ducker over a scripted mixer and a clock that only counts its sleeps.

#include "lumra/duck/ducker.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>

#include "lumra/base/json.hpp"
#include "lumra/testing/files.hpp"
#include "lumra/testing/temp_dir.hpp"

namespace lumra::duck {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FakeMixer final : public Mixer {
 public:
  std::vector<Session> list;
  bool listing_fails = false;
  std::map<std::string, int> fail_sets;  // instance → how many more sets fail
  std::vector<std::pair<std::string, float>> sets;

  [[nodiscard]] std::expected<std::vector<Session>, Error> sessions() override {
    if (listing_fails) return std::unexpected(Error("no mixer"));
    return list;
  }
  [[nodiscard]] std::expected<void, Error> set_session_level(std::string_view instance,
                                                             float level) override {
    sets.emplace_back(std::string(instance), level);
    if (auto it = fail_sets.find(std::string(instance)); it != fail_sets.end() && it->second > 0) {
      --it->second;
      return std::unexpected(Error("the session went away"));
    }
    return {};
  }
  std::vector<float> levels_of(const std::string& instance) const {
    std::vector<float> out;
    for (const auto& [i, l] : sets)
      if (i == instance) out.push_back(l);
    return out;
  }
};

class FakeClock final : public Clock {
 public:
  std::vector<base::Duration> sleeps;
  void sleep(base::Duration d) override { sleeps.push_back(d); }
};

class DuckerTest : public ::testing::Test {
 protected:
  std::unique_ptr<Ducker> make(std::vector<Lowered> lowered, std::uint32_t steps = 4) {
    return std::make_unique<Ducker>(DuckerOptions{state_, 400ms, steps, 0.2f, mixer_, clock_},
                                    std::move(lowered));
  }

  testing::TempDir dir_;
  fs::path state_ = dir_ / "config" / "ducked.json";
  std::shared_ptr<FakeMixer> mixer_ = std::make_shared<FakeMixer>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

TEST_F(DuckerTest, AnUntouchedSessionFadesBackInStepsAndTheFileGoes) {
  testing::write_file((fs::create_directories(state_.parent_path()), state_), "[]");
  mixer_->list = {{"s1", "video", 0.2f}};
  auto d = make({{"s1", "video", 0.8f, 0.2f}});
  ASSERT_TRUE(d->is_lowered());
  d->restore();
  // Computed in 32-bit floats; the last step lands exactly, then the level is set again.
  const float from = 0.2f, span = 0.8f - 0.2f;
  EXPECT_EQ(mixer_->levels_of("s1"), (std::vector<float>{from + 0.25f * span, from + 0.5f * span,
                                                         from + 0.75f * span, 0.8f, 0.8f}));
  EXPECT_EQ(clock_->sleeps, (std::vector<base::Duration>(3, 100ms)));
  EXPECT_FALSE(d->is_lowered());
  EXPECT_FALSE(fs::exists(state_));
}

TEST_F(DuckerTest, WhatIsRestoredForgottenAndKept) {
  mixer_->list = {
      {"raised-old", "music", 0.9f},   // the user turned it up meanwhile
      {"new-video", "video", 0.203f},  // the player restarted, level as lowered
      {"new-call-1", "call", 0.7f},    // two sessions of a restarted call
      {"new-call-2", "call", 0.1f},
  };
  auto d = make({{"raised-old", "music", 0.5f, 0.1f},
                 {"old-video", "video", 0.6f, 0.2f},
                 {"call-a", "call", 0.8f, 0.3f},
                 {"call-b", "call", 0.9f, 0.1f},
                 {"gone", "editor", 1.0f, 0.2f}},
                1);
  d->restore();
  // Matched by application, each call entry to a session of its own: call-a finds none
  // at its lowered level and takes the first (changed: forgotten), call-b the other.
  EXPECT_EQ(
      mixer_->sets,
      (std::vector<std::pair<std::string, float>>{
          {"new-video", 0.6f}, {"new-call-2", 0.9f}, {"new-video", 0.6f}, {"new-call-2", 0.9f}}));
  EXPECT_TRUE(clock_->sleeps.empty());  // one step: no sleep
  EXPECT_TRUE(d->is_lowered());
  // The call session whose level someone changed is forgotten; the editor is kept.
  EXPECT_EQ(testing::read_file(state_),
            R"([{"instance":"gone","identifier":"editor","before":1,"set":0.2}])");
}

TEST_F(DuckerTest, AFailedFinalLevelIsKeptUnderTheSessionsNewInstance) {
  mixer_->list = {{"v2", "video", 0.2f}};
  mixer_->fail_sets["v2"] = 2;  // the fade's only step, and the final level
  auto d = make({{"v1", "video", 0.7f, 0.2f}}, 0);
  d->restore();
  EXPECT_EQ(testing::read_file(state_),
            R"([{"instance":"v2","identifier":"video","before":0.7,"set":0.2}])");
  d->restore();  // the next restore brings it back
  EXPECT_FALSE(fs::exists(state_));
  EXPECT_EQ(mixer_->levels_of("v2"), (std::vector<float>{0.7f, 0.7f, 0.7f, 0.7f}));
}

TEST_F(DuckerTest, AMixerThatCannotListChangesNothing) {
  mixer_->listing_fails = true;
  auto d = make({{"s", "app", 1.0f, 0.2f}});
  d->write(std::vector<Lowered>{{"s", "app", 1.0f, 0.2f}});
  d->restore();
  EXPECT_TRUE(d->is_lowered());
  EXPECT_TRUE(mixer_->sets.empty());
  EXPECT_TRUE(fs::exists(state_));
  mixer_->listing_fails = false;
  mixer_->list = {{"s", "app", 0.2f}};
  d.reset();  // dropping restores
  EXPECT_EQ(mixer_->levels_of("s").back(), 1.0f);
  EXPECT_FALSE(fs::exists(state_));
}

TEST_F(DuckerTest, TheLevelIsClampedOrTheDefault) {
  auto d = make({});
  EXPECT_FLOAT_EQ(d->level(), 0.2f);
  for (auto [given, want] : {std::pair{1.5f, 1.0f},
                             {-0.2f, 0.0f},
                             {0.03f, 0.03f},
                             {std::nanf(""), 0.2f},
                             {INFINITY, 0.2f},
                             {-INFINITY, 0.2f}}) {
    d->set_level(0.7f);
    d->set_level(given);
    EXPECT_FLOAT_EQ(d->level(), want) << given;
  }
}

TEST(StateFile, ShortestNumbersAndEscapedTexts) {
  const std::vector<Lowered> list = {{"a\"b", "org.app\n", 0.2f, 0.1f},
                                     {"c", "d", 1.0f / 3.0f, std::nanf("")}};
  const std::string text = state_text(list);
  EXPECT_EQ(text, R"([{"instance":"a\"b","identifier":"org.app\n","before":0.2,"set":0.1},)"
                  R"({"instance":"c","identifier":"d","before":0.33333334,"set":null}])");
  auto back = base::parse_json_strict(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)[1]["before"].get<float>(), 1.0f / 3.0f);
  EXPECT_EQ(state_text({}), "[]");
}

}  // namespace
}  // namespace lumra::duck
