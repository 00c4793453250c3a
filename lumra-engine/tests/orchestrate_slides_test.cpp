#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "lumra/base/text.hpp"
#include "lumra/engine/orchestrate/slides.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

using side::Step;
using slides::Slides;

const auto kNever = [] { return false; };

TEST(SlideLines, CleanedCutDeduplicatedAndBounded) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"spaces collapse, no letters, duplicate", "  Q3   results \r\n12\nQ3 results", {"Q3 results"}},
      {"two letters are too few", "ab\nabc\n", {"abc"}},
      {"letters of any script", "회의록\n会議\n", {"회의록"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slides::lines(c.text), c.lines);
  }
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += "line number " + std::to_string(i) + "\n";
  auto kept = slides::lines(fifty);
  ASSERT_EQ(kept.size(), 40u);
  EXPECT_EQ(kept.back(), "line number 39");
  std::string long_line(350, 'x');
  long_line.replace(10, 2, "é");  // a two-byte letter counts as one character
  auto cut = slides::lines(long_line);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(base::text::char_count(cut[0]), 300u);
}

TEST(SlideLines, AnyBytesGiveValidBoundedLines) {
  std::mt19937 random(25);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::string pieces[] = {"\n", "\r\n", " ", "\t", "é", "회", "abc", "1"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    int n = byte(random) % 200;
    for (int i = 0; i < n; ++i) {
      if (byte(random) % 3 == 0) {
        text += static_cast<char>(byte(random));
      } else {
        text += pieces[byte(random) % std::size(pieces)];
      }
    }
    auto lines = slides::lines(text);
    ASSERT_LE(lines.size(), slides::kMaxLines);
    for (const auto& l : lines) {
      ASSERT_LE(base::text::char_count(l), slides::kMaxChars);
      ASSERT_FALSE(l.empty());
      ASSERT_EQ(l.find('\n'), std::string::npos);
    }
  }
}

struct Fixture {
  FakeChat chat = table_chat({{"Q3 results", "Resultados del T3"},
                              {"Next steps", "Próximos pasos"},
                              {"Revenue grew 12 percent", "Los ingresos crecieron"},
                              {"Thank you", "Gracias"}});
  Translator translator{std::make_shared<Backend>(std::make_shared<FakeServer>(chat)),
                        *tr::pack("en-es")};
  base::Instant t0{};
  Slides s;

  Step step(base::Instant at, const tr::Until& stop = kNever) {
    return s.step(translator, chat, at, stop);
  }
  void all() {
    for (int i = 0; i < 50 && s.due(t0, true); ++i) ASSERT_EQ(step(t0), Step::Handled);
  }
};

TEST(Slides, LinesAreTranslatedOneByOneAndReportedWhenTheReportChanges) {
  Fixture f;
  EXPECT_FALSE(f.s.changed(f.translator.pack()));  // no slide yet
  f.s.set_text("Q3 results\nRevenue grew 12 percent\nNext steps");
  auto first = f.s.changed(f.translator.pack());
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->complete);
  EXPECT_EQ(first->language, "es");
  EXPECT_EQ(first->from, "en");
  ASSERT_EQ(first->lines.size(), 3u);
  EXPECT_FALSE(first->lines[0].settled);
  EXPECT_EQ(f.step(f.t0), Step::Handled);
  auto calls = f.chat.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, tr::Operation::ChatOnDeviceUntil);
  EXPECT_EQ(calls[0].max_tokens, 200u);
  EXPECT_EQ(calls[0].messages, f.translator.request("", "Q3 results"));
  auto second = f.s.changed(f.translator.pack());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->lines[0], (slides::SlideLine{"Q3 results", "Resultados del T3", true}));
  f.all();
  auto done = f.s.changed(f.translator.pack());
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->complete);
  // The number was lost: settled, not shown.
  EXPECT_EQ(done->lines[1], (slides::SlideLine{"Revenue grew 12 percent", std::nullopt, true}));
  EXPECT_FALSE(f.s.changed(f.translator.pack()));
}

TEST(Slides, AnEarlierSlideComesBackWithoutNewRequests) {
  Fixture f;
  f.s.set_text("Q3 results\nNext steps");
  f.all();
  f.s.set_text("Thank you");
  f.all();
  auto asked = f.chat.call_count();
  f.s.set_text("Q3 results\nNext steps");
  EXPECT_FALSE(f.s.due(f.t0, true));
  auto report = f.s.changed(f.translator.pack());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->complete);
  EXPECT_EQ(report->lines[1].translation, "Próximos pasos");
  EXPECT_EQ(f.chat.call_count(), asked);
}

TEST(Slides, PausesAfterInterruptionAndFailure) {
  Fixture f;
  f.s.set_text("Q3 results");
  EXPECT_EQ(f.step(f.t0, [] { return true; }), Step::Interrupted);
  EXPECT_FALSE(f.s.due(f.t0 + 2s, false));
  EXPECT_TRUE(f.s.due(f.t0 + 2s, true));  // the caller may lift the pause
  EXPECT_TRUE(f.s.due(f.t0 + 3s, false));

  f.chat = FakeChat();
  f.chat.set_responder([](const tr::Call&) { return tr::Reply::error(tr::Error::request("down")); });
  EXPECT_EQ(f.step(f.t0 + 3s), Step::Failed);
  EXPECT_FALSE(f.s.due(f.t0 + 17s, true));  // the retry wait is not lifted
  EXPECT_TRUE(f.s.due(f.t0 + 18s, true));
  EXPECT_EQ(f.step(f.t0 + 18s), Step::Failed);
  EXPECT_FALSE(f.s.due(f.t0 + 60s, true));  // given up
  auto report = f.s.changed(f.translator.pack());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->complete);
  EXPECT_EQ(report->lines[0], (slides::SlideLine{"Q3 results", std::nullopt, true}));

  // A new slide clears both waits.
  f.chat.set_responder([](const tr::Call&) { return tr::Reply::text("Gracias"); });
  f.s.set_text("Thank you");
  EXPECT_TRUE(f.s.due(f.t0 + 18s, false));
}

TEST(Slides, AfterClosingNoStepIsDueAndTheReportIsComplete) {
  Fixture f;
  f.s.set_text("Q3 results\nNext steps");
  ASSERT_TRUE(f.s.changed(f.translator.pack()));
  f.s.close();
  EXPECT_FALSE(f.s.due(f.t0, true));
  auto report = f.s.changed(f.translator.pack());
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->complete);
  EXPECT_FALSE(report->lines[0].settled);
}

TEST(Slides, ManyHandledTextsAreForgottenAtASlideChangeBeyondFourHundred) {
  Fixture f;
  f.chat.set_responder([](const tr::Call&) { return tr::Reply::text("Diapositiva"); });
  for (int slide = 0; slide < 11; ++slide) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "slide " + std::to_string(slide) + " line " + std::to_string(i) + "\n";
    f.s.set_text(text);
    f.all();
  }
  EXPECT_EQ(f.s.work().done.size(), 440u);
  f.s.set_text("slide 0 line 0\nslide 10 line 0\nslide 11 line 0");
  EXPECT_EQ(f.s.work().done.size(), 2u);
  EXPECT_TRUE(f.s.work().handled("slide 0 line 0"));
  EXPECT_TRUE(f.s.work().handled("slide 10 line 0"));
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
