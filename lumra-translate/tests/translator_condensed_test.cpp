#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumra/translate/translator/condensed.hpp"

namespace lumra::translate::translator {
namespace {

std::string note() { return std::string(condensed_note()); }
std::string rule_block() { return "\n\n" + std::string(condensed_rule()); }

TEST(Condensed, RecognisedByTheNoteOfAUserMessage) {
  EXPECT_FALSE(is_condensed({}));
  const std::vector<Message> marked = {Message::system("S" + rule_block()),
                                       Message::user("Sentence to translate: Hi\n\n" + note())};
  EXPECT_TRUE(is_condensed(marked));
  // The rule alone does not make a request condensed.
  EXPECT_FALSE(is_condensed(std::vector{Message::system("S" + rule_block()),
                                        Message::user("Sentence to translate: Hi")}));
  EXPECT_TRUE(is_condensed(std::vector{Message::user(note())}));
  EXPECT_FALSE(is_condensed(std::vector{Message::assistant("x\n\n" + note())}));
  EXPECT_FALSE(is_condensed(std::vector{Message::user(note().substr(1))}));
}

TEST(Condensed, FullRequestDropsTheRuleOnceAndTheNote) {
  const std::vector<Message> marked = {
      Message::system("S" + rule_block() + "\n\nNames and terms: A" + rule_block()),
      Message::user("Sentence to translate: Hi \n\n" + note()),
      Message::assistant("kept" + rule_block()),
      Message::user(note()),
  };
  const auto full = full_request(marked);
  ASSERT_EQ(full.size(), 4u);
  EXPECT_EQ(full[0], Message::system("S\n\nNames and terms: A" + rule_block()));
  EXPECT_EQ(full[1], Message::user("Sentence to translate: Hi"));
  EXPECT_EQ(full[2], marked[2]);
  EXPECT_EQ(full[3], Message::user(""));
}

TEST(Condensed, LostNamesNumbersNegationAndHedgeInThatOrder) {
  const PairPack en_ko = pack("en-ko").value();
  const std::vector<std::vector<std::string>> names = {
      {"Kubernetes", "쿠버네티스"}, {}, {"Halvor", "할보르"}, {"Lenka", "렌카"}};
  const auto all = lost(en_ko, "Maybe Halvor and Lenka will not ship 40 Kubernetes nodes.",
                        "쿠버네티스 노드를 출시해요.", names);
  using K = Lost::Kind;
  const std::vector<Lost> expected = {{K::Name, "Halvor"},
                                      {K::Name, "Lenka"},
                                      {K::Number, "40"},
                                      {K::Negation, ""},
                                      {K::Hedge, ""}};
  EXPECT_EQ(all, expected);

  // Names are found in any letter case; a faithful short answer loses nothing.
  EXPECT_TRUE(lost(en_ko, "Halvor ships 40 nodes.", "HALVOR가 노드 40개를 출시해요.",
                   std::vector<std::vector<std::string>>{{"halvor"}})
                  .empty());
  // A source without a hedge never loses one.
  EXPECT_TRUE(lost(en_ko, "We ship.", "출시해요.", {}).empty());
  // A soft hedge in the answer keeps the hedge.
  const auto es = pack("en-es").value();
  EXPECT_TRUE(lost(es, "Maybe we ship.", "Creo que enviamos.", {}).empty());
  EXPECT_EQ(lost(es, "Maybe we ship.", "Enviamos.", {}), (std::vector<Lost>{{K::Hedge, ""}}));
}

}  // namespace
}  // namespace lumra::translate::translator
