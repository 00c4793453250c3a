#include <gtest/gtest.h>

#include "core_support.hpp"
#include "lumra/engine/core/recovery.hpp"

namespace lumra::engine::core {
namespace {

using support::config_for;
using support::drain;
using support::notice_codes;
using support::Rig;

struct Failing {
  Rig rig;
  std::shared_ptr<const Services> services = rig.done();
  std::pair<EventSender, base::Receiver<Event>> events = base::unbounded<Event>();
  Recognizers set;
  Recovery recovery;

  Failing() {
    set.main = asr::FakeRecognizer::make().first;
    set.hints = {"Kim"};
  }
  std::expected<void, Error> fail(const EngineConfig& config, std::string text) {
    return recovery.handle(text, set, config, *services, events.first);
  }
  std::vector<std::string> codes() { return notice_codes(drain(events.second)); }
};

TEST(Recovery, SkipsTwiceThenReloadsOnTheCpuWithTheHints) {
  auto config = config_for("en-ko");
  Failing r;
  ASSERT_TRUE(r.fail(config, "bad unit"));
  EXPECT_EQ(r.codes(), std::vector<std::string>{"recognition-skipped"});
  ASSERT_TRUE(r.fail(config, "bad unit"));
  EXPECT_TRUE(r.codes().empty());
  ASSERT_TRUE(r.fail(config, "bad unit"));
  EXPECT_EQ(r.codes(), (std::vector<std::string>{"recognition-reloaded", "recognition-on"}));
  auto loads = r.rig.families->loads();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_TRUE(is_cpu(loads[0].accelerator));
  EXPECT_EQ(loads[0].script->hints(), std::vector<std::string>{"Kim"});
  EXPECT_EQ(r.set.hints, std::vector<std::string>{"Kim"});
  EXPECT_EQ(r.recovery.failures, 0u);
  EXPECT_EQ(r.recovery.reloads, 1u);
}

TEST(Recovery, OneFailureBetweenSuccessesOnlySkips) {
  auto config = config_for("en-ko");
  Failing r;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(r.fail(config, "x"));
    r.recovery.failures = 0;  // what the loop does after a success
  }
  EXPECT_EQ(r.codes().size(), 5u);
  EXPECT_EQ(r.rig.families->load_count(), 0u);
}

TEST(Recovery, NineFailuresInARowEndListeningWithTheNinthText) {
  auto config = config_for("en-ko");
  Failing r;
  for (int i = 1; i <= 8; ++i) ASSERT_TRUE(r.fail(config, "failure " + std::to_string(i)));
  auto last = r.fail(config, "failure 9");
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().message(), "failure 9");
  EXPECT_EQ(r.recovery.reloads, 2u);
}

TEST(Recovery, ANemotronSessionSwitchesToTheStandbyOnceThenReloadsItOnTheCpu) {
  auto config = config_for("ko-en", runtime::DirectMl{std::nullopt});
  config.family = Family::Nemotron;
  config.standby_model = "/models/whisper";
  Failing r;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.fail(config, "stream broke"));
  auto codes = r.codes();
  EXPECT_EQ(codes.front(), "recognition-skipped");
  EXPECT_EQ(codes[1], "recognizer-replaced");
  ASSERT_TRUE(r.recovery.standby);
  auto loads = r.rig.families->loads();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].folder, "/models/whisper");
  EXPECT_EQ(loads[0].family, Family::Whisper);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r.fail(config, "still broken"));
  loads = r.rig.families->loads();
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1].folder, "/models/whisper");
  EXPECT_TRUE(is_cpu(loads[1].accelerator));
  EXPECT_EQ(r.codes().back(), "recognition-on");
}

TEST(Recovery, AFailedReloadEndsListeningWithItsOwnText) {
  auto config = config_for("en-ko");
  Failing r;
  r.rig.families->fail_folder("/models/main", "model gone");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(r.fail(config, "x"));
  auto third = r.fail(config, "x");
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message(), "model gone");
}

TEST(CheckFor, ThePairTheOtherSideListensFor) {
  struct Case {
    const char* name;
    const char* pair;
    bool auto_other;
    bool same_language;
    std::vector<std::string> understood;
    std::optional<ReverseSpeech::Kind> reverse;
    std::optional<CheckPair> want;
  };
  const std::vector<Case> cases = {
      {"reverse is Whisper", "en-ko", false, false, {}, {}, CheckPair{*pack("ko-en"), true, false}},
      {"reverse not Whisper: identify a third",
       "ko-en",
       false,
       false,
       {},
       {},
       CheckPair{*pack("zh-en"), false, true}},
      {"understood languages are skipped",
       "ko-en",
       false,
       false,
       {"zh-TW"},
       {},
       CheckPair{*pack("ja-en"), false, true}},
      {"automatic other language",
       "ko-en",
       true,
       false,
       {},
       {},
       CheckPair{*pack("zh-en"), false, false}},
      {"turns force the reverse",
       "ko-en",
       false,
       false,
       {},
       ReverseSpeech::Kind::Turns,
       CheckPair{*pack("en-ko"), true, false}},
      {"same language identifies nothing", "en-es", false, true, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto config = config_for(c.pair);
    config.auto_other_language = c.auto_other;
    config.same_language = c.same_language;
    config.understood = c.understood;
    if (c.reverse) config.reverse = ReverseSpeech{*c.reverse, {}};
    EXPECT_EQ(check_for(config), c.want) << c.name;
  }
}

}  // namespace
}  // namespace lumra::engine::core
