#include "lumra/translate/checks/nuance.hpp"

#include <gtest/gtest.h>

namespace lumra::translate::checks::nuance {
namespace {

struct Case {
  const char* line;
  const char* phrase;  // nullptr: no note
  int entry;           // 1-based row of the table
};

TEST(Nuance, FindsThePhraseAndItsNote) {
  auto entries = en_ko_entries();
  const Case cases[] = {
      {"Let's take this offline.", "take this offline", 2},
      {"Frankly, it won't work.", "Frankly", 16},
      {"I\u2019d push back on that", "push back on", 4},
      {"With all due respect, I'd push back on that.", "push back on", 4},
      {"The bandwidths are fine", nullptr, 0},
      {"It's a nice-to-have.", "nice-to-have", 20},
      {"That's an INTERESTING idea.", "That's an INTERESTING idea", 1},
      {"Let\u2019s see how it goes", "Let's see how it goes", 21},
      {"We will circle back tomorrow", "circle back", 3},
      {"We'll circle backwards", nullptr, 0},
      {"In theory, yes", "In theory", 24},
      {"", nullptr, 0},
      {"모두 좋아요", nullptr, 0},
  };
  for (const auto& c : cases) {
    auto got = find(entries, c.line);
    if (!c.phrase) {
      EXPECT_FALSE(got) << c.line;
      continue;
    }
    ASSERT_TRUE(got) << c.line;
    EXPECT_EQ(got->phrase, c.phrase) << c.line;
    EXPECT_EQ(got->note, entries[c.entry - 1].note) << c.line;
  }
}

TEST(Nuance, NotesAreTheKoreanTexts) {
  auto entries = en_ko_entries();
  EXPECT_EQ(
      entries[1].note,
      "‘이 자리 말고 따로 얘기하자’는 뜻이에요. 지금 회의에서는 더 다루지 않겠다는 신호예요.");
  EXPECT_EQ(entries[23].note, "‘이론상으로는’, 즉 실제로는 어렵다는 뜻이 담길 때가 많아요.");
}

TEST(Nuance, OtherPairsHaveNoEntries) { EXPECT_FALSE(find({}, "Let's take this offline.")); }

}  // namespace
}  // namespace lumra::translate::checks::nuance
