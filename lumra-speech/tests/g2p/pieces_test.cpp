#include <gtest/gtest.h>

#include "lumra/speech/g2p/g2p.hpp"
#include "print.hpp"

namespace lumra::speech::g2p {
namespace {

using Pieces = std::vector<Piece>;

Piece w(std::string text) { return Piece::word(std::move(text)); }
Piece p(std::string mark) { return Piece::punctuation(std::move(mark)); }

TEST(Pieces, CutsWordsAndKeptPunctuation) {
  struct Case {
    const char* text;
    Pieces pieces;
  };
  const Case cases[] = {
      {"", {}},
      {"  / - ¿¡‘ % $ ★ ", {}},
      {"It costs $5.50, 20% off.",
       {w("It"), w("costs"), w("$5.50"), p(","), w("20%"), w("off"), p(".")}},
      {"3.", {w("3"), p(".")}},
      {"1,000,000 and 3,5", {w("1,000,000"), w("and"), w("3,5")}},
      {"don’t don't", {w("don't"), w("don't")}},
      {"'quoted' l'homme", {w("quoted"), w("l'homme")}},
      {"rock'n'roll 90's", {w("rock'n'roll"), w("90"), w("s")}},
      {"co-op a/b", {w("co"), w("op"), w("a"), w("b")}},
      {"¿Qué?", {w("Qué"), p("?")}},
      {"東京。大阪，京都、", {w("東京"), p("."), w("大阪"), p(","), w("京都"), p(",")}},
      {"すごい！本当？", {w("すごい"), p("!"), w("本当"), p("?")}},
      {"a–b—c…", {w("a"), p("—"), w("b"), p("—"), w("c"), p("…")}},
      {"“Hi” (yes): no; \"x\"",
       {p("“"), w("Hi"), p("”"), p("("), w("yes"), p(")"), p(":"), w("no"), p(";"), p("\""), w("x"),
        p("\"")}},
      {"‚„‟†", {}},
      {"Ωμέγα Привет 한국어 ½ Ⅻ", {w("Ωμέγα"), w("Привет"), w("한국어"), w("½"), w("Ⅻ")}},
      {"x.5 5.x 5%x", {w("x"), p("."), w("5"), w("5"), p("."), w("x"), w("5%x")}},
      // A minus sign belongs to the number it starts, never to a word or a range.
      {"-5 (−3) -$2 10-20 COVID-19 a - 5",
       {w("-5"), p("("), w("-3"), p(")"), w("-$2"), w("10"), w("20"), w("COVID"), w("19"), w("a"),
        w("5")}},
      // An amount with its sign after the currency is the same amount.
      {"$-5 $−2,50 US$-3 $- 4", {w("-$5"), w("-$2,50"), w("US"), w("-$3"), w("4")}},
  };
  for (const Case& c : cases) EXPECT_EQ(pieces(c.text), c.pieces) << c.text;
}

TEST(Pieces, JoinsWithSingleSpacesAndAttachedMarks) {
  struct Case {
    Pieces pieces;
    const char* joined;
  };
  const Case cases[] = {
      {{}, ""},
      {{w("hˈɛloʊ"), p("("), w("əɡˈɛn"), p(")"), p("!")}, "hˈɛloʊ (əɡˈɛn)!"},
      {{w("a"), w(""), w("b"), p(","), w(""), w("c"), p(".")}, "a b, c."},
      {{p("“"), w("hi"), p("”"), w("she"), p("“"), w("said"), p("”")}, "“hi” she “said”"},
      {{w(""), p("("), w(""), p(")")}, "()"},
      {{w("x"), p("—"), w("y"), p("…")}, "x— y…"},
      {{w(" "), w("z"), w("  ")}, "z"},
  };
  for (const Case& c : cases) {
    Pieces copy = c.pieces;
    EXPECT_EQ(join(std::move(copy)), c.joined);
  }
}

}  // namespace
}  // namespace lumra::speech::g2p
