#include <gtest/gtest.h>

#include "listen_tape_support.hpp"
#include "lumra/engine/listen/speaker_languages.hpp"

namespace lumra::engine::listen {
namespace {

using spoken::Decided;
using spoken::Routing;

Decided guess(std::string language, bool guessed = true) {
  Decided d;
  d.language = std::move(language);
  d.guessed = guessed;
  d.routing = Routing::Forward;
  return d;
}

// An English-to-Korean session without a language vote: it expects English.
const spoken::Spoken& session() {
  static const spoken::Spoken s(*core::pack("en-ko"), false);
  return s;
}

TEST(SpeakerLanguages, AGuessOfTheExpectedLanguageGivesWayToTheSpeakers) {
  struct Case {
    const char* name;
    std::vector<const char*> history;
    Decided decided;
    std::optional<std::uint32_t> speaker;
    bool changed;
    Decided after;
  };
  const Routing korean = session().route_of("ko");
  ASSERT_NE(korean, Routing::Forward);
  const Case cases[] = {
      {"three agreeing lines: known now", {"ko", "ko", "ko"}, guess("en"), 1, true,
       [&] { auto d = guess("ko", false); d.routing = korean; return d; }()},
      {"two lines: changed, still guessed", {"en", "ko"}, guess("en"), 1, true,
       [&] { auto d = guess("ko"); d.routing = korean; return d; }()},
      {"a sure decision stays", {"ko", "ko", "ko"}, guess("en", false), 1, false,
       guess("en", false)},
      {"a guess of another language stays", {"ko", "ko", "ko"}, guess("es"), 1, false,
       guess("es")},
      {"no speaker", {"ko"}, guess("en"), std::nullopt, false, guess("en")},
      {"an unknown speaker", {"ko"}, guess("en"), 2, false, guess("en")},
      {"regions count by their primary code", {"en-US", "en"}, guess("en_GB"), 1, false,
       guess("en_GB")},
      {"four agreeing with the guess: known, unchanged", {"en", "en", "en", "en"}, guess("en"), 1,
       false, guess("en", false)},
  };
  for (const auto& c : cases) {
    SpeakerLanguages languages;
    for (auto l : c.history) languages.heard(1, l);
    languages.heard(std::nullopt, "ja");
    Decided d = c.decided;
    EXPECT_EQ(languages.prefer(session(), d, c.speaker), c.changed) << c.name;
    EXPECT_EQ(d.language, c.after.language) << c.name;
    EXPECT_EQ(d.guessed, c.after.guessed) << c.name;
    EXPECT_EQ(d.routing, c.after.routing) << c.name;
  }
}

TEST(SpeakerLanguages, KeepsTheLastFourLanguages) {
  SpeakerLanguages languages;
  for (auto l : {"ja", "ko", "ko", "ko", "ko"}) languages.heard(3, l);
  Decided d = guess("en");
  // Five heard, four kept: all agree on "ko" only because "ja" was dropped.
  EXPECT_TRUE(languages.prefer(session(), d, 3));
  EXPECT_FALSE(d.guessed);
}

// The track read by a language-voting English-Korean session, every frame from
// `speaker` (0: none). Identification is sure of `sure` until 0.3 s before utterance
// `unidentified`, and names nothing from there on.
std::vector<core::HeardLine> speaking(const support::Track& track, std::uint32_t speaker,
                                      const std::string& sure, std::size_t unidentified) {
  support::Session s;
  s.config.restore_language = true;
  s.script->identify_answer(asr::LanguageGuess{sure, 0.95f});
  support::answer_by(*s.script, std::make_shared<support::Track>(track));
  auto tape = std::make_shared<support::Tape>();
  tape->samples = track.samples;
  tape->tags.assign(tape->frame_count(), speaker);
  const std::uint64_t from = track.said[unidentified].from;
  tape->on_read = [&](std::uint64_t at) {
    if (at + 4800 > from) s.script->identify_answer(std::optional<asr::LanguageGuess>{});
  };
  auto played = support::play(s, tape, support::taped(tape));
  EXPECT_TRUE(played.result);
  return support::lines_of(played.messages);
}

TEST(SpeakerLanguages, TheLoopLetsAShortGuessFollowWhatTheSpeakerSaidBefore) {
  // Two lines identified surely as Korean, then one that nothing identifies (from
  // 0.3 s before it, well after the last line closed), which the English session
  // guesses to be English.
  auto track = std::make_shared<support::Track>();
  track->pause(0.5);
  track->say(1.5, "annyeong haseyo");
  track->pause(1.5);
  track->say(1.5, "mannaseo bangawoyo");
  track->pause(2.5);
  track->say(0.35, "ne");
  track->pause(1.5);
  struct Case {
    const char* name;
    std::uint32_t speaker;  // 0: the lines carry no speaker
    std::optional<std::string> last_shown_as;
  } cases[] = {
      {"the speaker's Korean wins", 5, "ko"},
      {"no speaker, the guess stands", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto lines = speaking(*track, c.speaker, "ko", 2);
    ASSERT_EQ(lines.size(), 3u) << c.name;
    EXPECT_EQ(lines[0].language, "ko") << c.name;
    EXPECT_EQ(lines[1].language, "ko") << c.name;
    EXPECT_EQ(lines[2].language, c.last_shown_as) << c.name;
  }
}

TEST(SpeakerLanguages, AHeadThatWouldFollowALanguageWithNoRouteIsDropped) {
  // The speaker was surely heard in French, which an English-Korean session cannot
  // route; then speaks again, and the partial's sentence end cuts a head that nothing
  // identifies.
  auto track = std::make_shared<support::Track>();
  track->pause(0.5);
  track->say(1.5, "bonjour tout le monde");
  track->pause(2.5);
  track->say(3.0, "first part . second part");
  track->pause(1.5);
  for (std::uint32_t speaker : {5u, 0u}) {
    auto lines = speaking(*track, speaker, "fr", 1);
    if (speaker != 0) {
      EXPECT_TRUE(lines.empty()) << lines.front().text;
    } else {
      ASSERT_FALSE(lines.empty()) << "without the speaker the English guess stands";
      EXPECT_EQ(lines.front().text, "First part.");
    }
  }
}

}  // namespace
}  // namespace lumra::engine::listen
