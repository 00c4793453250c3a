#include "lumra/translate/checks/hedge.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "print.hpp"

namespace lumra::translate::checks::hedge {
namespace {

struct Case {
  const char* language;
  const char* text;
  Counts want;
};

TEST(Hedge, CountsPerLanguage) {
  const Case cases[] = {
      {"en", "Maybe we can go.", {1, 0}},
      {"en", "We may go.", {1, 1}},
      {"en", "May I ask?", {0, 1}},
      {"en", "It's in May.", {0, 1}},
      {"en", "I'm not sure.", {1, 1}},
      {"en", "I think so", {0, 1}},
      {"en", "If it rains, we stay", {1, 0}},
      {"en", "iffy", {0, 0}},
      {"en", "mightn\u2019t", {1, 0}},
      {"en", "We go as long as it is dry", {1, 0}},
      {"en", "if if", {1, 0}},  // the shared space serves the first match only
      {"en", "We ship on Friday.", {0, 0}},
      // Each common word of the lists on its own.
      {"en", "We go unless it rains", {1, 0}},
      {"en", "Perhaps later", {1, 0}},
      {"en", "It will probably work", {1, 0}},
      {"en", "It could possibly work", {1, 1}},
      {"en", "It might work", {1, 0}},
      {"en", "That is likely", {1, 0}},
      {"en", "That is unlikely", {1, 0}},
      {"en", "Hopefully it works", {1, 0}},
      {"en", "Ask whether it works", {1, 0}},
      {"en", "Bring a coat in case it rains", {1, 1}},  // "case" is also a soft word
      {"en", "I guess so", {1, 1}},
      {"en", "It would work", {0, 1}},
      {"en", "You should go", {0, 1}},
      {"en", "It seems fine", {0, 1}},
      {"en", "It depends", {0, 1}},
      {"en", "Apparently it works", {0, 1}},
      {"es", "Sería mejor", {0, 1}},
      {"es", "Tal vez mañana", {1, 0}},
      {"es", "Sí, claro", {0, 0}},
      {"es", "Si llueve, podríamos quedarnos", {1, 1}},
      {"es", "No estoy segura", {1, 0}},
      {"zh", "如果下雨", {1, 0}},
      {"zh", "我觉得可以", {0, 1}},
      {"zh", "下雨的话，不去的话", {2, 0}},
      {"ja", "雨なら行かない", {1, 0}},
      {"ja", "行くだろう", {0, 1}},
      {"ja", "行くでしょう", {0, 1}},  // しょう holds a small ょ, not よう
      {"ja", "そのようです", {0, 1}},
      {"ko", "할 수도 있어요", {1, 0}},
      {"ko", "갈지도 몰라", {1, 0}},
      {"ko", "비가 오면", {1, 0}},
      {"ko", "화면", {0, 0}},
      {"ko", "라면", {0, 0}},
      {"ko", "아마 그럴 거예요", {1, 0}},
      {"ko", "좋은 것 같아요", {0, 1}},
      {"ko", "하는 한", {1, 0}},
      {"ko", "수도 서울", {0, 0}},
      {"ko", "지도를 봐요", {0, 0}},
      // A place noun with a particle is still the noun; a verb in -면은 or -면요 is a condition.
      {"ko", "화면은 좋네요", {0, 0}},
      {"ko", "어느 화면요?", {0, 0}},
      {"ko", "전체화면은", {0, 0}},
      {"ko", "그렇게 하면은", {1, 0}},
      {"ko", "그러면요", {1, 0}},
      {"ko", "혹시 아니면", {2, 0}},
      {"fr", "peut-être si", {0, 0}},
      {"en", "", {0, 0}},
      {"ko", "", {0, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(of(c.language, c.text), c.want) << c.language << " " << c.text;
}

TEST(Hedge, WordsAndPhrases) {
  auto w = words("I’M not SURE—maybe");
  EXPECT_EQ(w, (std::vector<std::string>{"i'm", "not", "sure", "maybe"}));
  EXPECT_EQ(phrases(w, {"not sure", "sure", "ure"}), 2u);
  EXPECT_EQ(phrases({}, {"a"}), 0u);
}

}  // namespace
}  // namespace lumra::translate::checks::hedge

namespace lumra::translate::checks::hedge {
namespace {

// A condensed translation keeps a hedge when either of its counts is above zero.
TEST(HedgeFalseAlarms, HedgesKeptAcrossLanguages) {
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"en", "Maybe we can go.", "ko", "아마 갈 수 있어요"},
      {"en", "If it rains, we stay.", "ko", "비가 오면 있어요"},
      {"en", "I think it works.", "ja", "うまくいくと思います"},
      {"ko", "할 수도 있어요", "en", "We might do it."},
      {"ko", "좋은 것 같아요", "en", "It seems good."},
      {"zh", "如果下雨就不去", "en", "If it rains, we won't go."},
      {"ja", "雨なら行かない", "es", "Si llueve, no voy."},
      {"es", "Quizás mañana", "en", "Perhaps tomorrow."},
      {"en", "We could go.", "es", "Podríamos ir."},
  };
  for (const auto& [sl, s, tl, t] : cases) {
    Counts source = of(sl, s);
    EXPECT_GT(source.plain + source.soft, 0u) << s;
    Counts kept = of(tl, t);
    EXPECT_GT(kept.plain + kept.soft, 0u) << s << " / " << t;
  }
}

}  // namespace
}  // namespace lumra::translate::checks::hedge
