#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lumra/engine/listen/speech.hpp"

namespace lumra::engine::listen {
namespace {

// One session's outlet; `say` hands back the line that reached the translation side.
class Outlet {
 public:
  Outlet() {
    auto [events, events_in] = base::unbounded<core::Event>();
    auto [lines, lines_in] = base::unbounded<core::ToTranslator>();
    events_.emplace(std::move(events_in));
    lines_.emplace(std::move(lines_in));
    speech.emplace(Outlets{events, lines, std::make_shared<core::SpeakerGuess>(),
                           std::make_shared<std::atomic<std::uint8_t>>(0), std::nullopt},
                   1, false, base::real_clock());
  }

  core::HeardLine say(const std::string& text, std::vector<std::string> unsure,
                      spoken::Routing routing = spoken::Routing::Forward,
                      spoken::Languages languages = {"en", "ko"}) {
    speech->sentence(text, std::move(unsure), std::vector<float>(16000), 0,
                     base::real_clock().now(), routing, languages);
    events_->drain();
    auto sent = lines_->drain();
    EXPECT_EQ(sent.size(), 1u) << text;
    return sent.empty() ? core::HeardLine{} : std::get<core::to_translator::Line>(sent[0]).line;
  }

  std::optional<Speech> speech;

 private:
  std::optional<base::Receiver<core::Event>> events_;
  std::optional<base::Receiver<core::ToTranslator>> lines_;
};

// Every line the outlet sends counts towards the cap, the other side's lines too.
TEST(MarksOutlet, AtMostOneLineInTenCarriesUnsureWordsWhateverItsRoute) {
  Outlet o;
  for (int n = 1; n <= 21; ++n) {
    auto routing = n % 3 == 0 ? spoken::Routing::Back : spoken::Routing::Forward;
    auto line = o.say("one two three", {"two"}, routing);
    EXPECT_EQ(line.unsure.empty(), n % 10 != 1) << "line " << n;
  }
}

TEST(MarksOutlet, GuessedLinesCountWordsFairlyAndSkipBackChannelReplies) {
  struct Case {
    const char* text;
    spoken::Languages languages;
    bool marked;
  } cases[] = {
      {"你好世界你好世界", {"zh", "en"}, true},       // four words, no blanks
      {"你好世界", {"zh", "en"}, false},              // two words
      {"okay okay yeah right", {"ja", "en"}, false},  // only replies, whatever the language
      {"one two three four", {"en", "ko"}, true},
  };
  for (const auto& c : cases) {
    Outlet o;
    o.speech->guessed = true;
    EXPECT_EQ(o.say(c.text, {}, spoken::Routing::Forward, c.languages).guessed, c.marked) << c.text;
  }
}

}  // namespace
}  // namespace lumra::engine::listen
