#include <gtest/gtest.h>

#include "lumra/engine/listen/speaker_languages.hpp"

namespace lumra::engine::listen {
namespace {

struct Decision {
  std::string language;
  bool guessed = true;
  std::string routing = "forward";
};

std::string route_of(std::string_view language) { return "route:" + std::string(language); }

TEST(SpeakerLanguages, AGuessOfTheExpectedLanguageGivesWayToTheSpeakers) {
  struct Case {
    const char* name;
    std::vector<const char*> history;
    Decision decided;
    std::optional<std::uint32_t> speaker;
    const char* expected;
    bool changed;
    Decision after;
  };
  const Case cases[] = {
      {"three agreeing lines: known now", {"ko", "ko", "ko"}, {"en"}, 1, "en", true,
       {"ko", false, "route:ko"}},
      {"two lines: changed, still guessed", {"en", "ko"}, {"en"}, 1, "en", true,
       {"ko", true, "route:ko"}},
      {"a sure decision stays", {"ko", "ko", "ko"}, {"en", false}, 1, "en", false, {"en", false}},
      {"a guess of another language stays", {"ko", "ko", "ko"}, {"es"}, 1, "en", false, {"es"}},
      {"no speaker", {"ko"}, {"en"}, std::nullopt, "en", false, {"en"}},
      {"an unknown speaker", {"ko"}, {"en"}, 2, "en", false, {"en"}},
      {"regions count by their primary code", {"en-US", "en"}, {"en_GB"}, 1, "EN", false,
       {"en_GB"}},
      {"four agreeing with the guess: known, unchanged", {"en", "en", "en", "en"}, {"en"}, 1, "en",
       false, {"en", false}},
  };
  for (const auto& c : cases) {
    SpeakerLanguages languages;
    for (auto l : c.history) languages.heard(1, l);
    languages.heard(std::nullopt, "ja");
    Decision d = c.decided;
    EXPECT_EQ(languages.prefer(c.expected, route_of, d, c.speaker), c.changed) << c.name;
    EXPECT_EQ(d.language, c.after.language) << c.name;
    EXPECT_EQ(d.guessed, c.after.guessed) << c.name;
    EXPECT_EQ(d.routing, c.after.routing) << c.name;
  }
}

TEST(SpeakerLanguages, KeepsTheLastFourLanguages) {
  SpeakerLanguages languages;
  for (auto l : {"ja", "ko", "ko", "ko", "ko"}) languages.heard(3, l);
  Decision d{"en"};
  // Five heard, four kept: all agree on "ko" only because "ja" was dropped.
  EXPECT_TRUE(languages.prefer("en", route_of, d, 3));
  EXPECT_FALSE(d.guessed);
}

}  // namespace
}  // namespace lumra::engine::listen
