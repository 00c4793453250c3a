#include "lumra/translate/checks/owners.hpp"

#include <gtest/gtest.h>

namespace lumra::translate::checks::owners {
namespace {

struct NameCase {
  NamesRule rule;
  const char* text;
  const char* name;
  bool want;
};

TEST(Owners, Names) {
  const NameCase cases[] = {
      {&english_names, "Halvor, can you send the deck?", "Halvor", true},
      {&english_names, "Can you ask Halvor to send it?", "Halvor", false},
      {&english_names, "I think Halvor will do it", "Halvor", true},
      {&english_names, "Lenka's team will check", "Lenka", true},
      {&english_names, "Thanks Lenka", "lenka", false},
      {&english_names, "Thanks - Lenka will do it", "Lenka", true},
      {&english_names, "Ask Mark, then Mark decides", "Mark", true},
      {&english_names, "Bookmark it", "Mark", false},
      {&english_names, "Send it to Ana.", " ana ", false},
      {&english_names, "Ana\u2019s on it", "Ana's", true},
      {&english_names, "O\u2019Brien will do it", "O'Brien", true},
      {&english_names, "anything", "", false},
      {&korean_names, "태윤 씨가 정리해 주세요", "태윤", true},
      {&korean_names, "태윤에게 부탁할게요", "태윤", false},
      {&korean_names, "김태윤 씨가 할게요", "태윤", false},
      {&korean_names, "태윤님께서 하실 거예요", "태윤", true},
      {&korean_names, "그건 태윤", "태윤", true},
      {&korean_names, "태윤, 부탁해", "태윤", true},
      {&korean_names, "태윤하고 같이 해요", "태윤", false},
      {&korean_names, "태윤이랑", "태윤", true},  // 이 is a subject particle first
      {&korean_names, "태윤 ", " ", false},
      {&any_names, "森岡田さんがやります", "森岡", true},
      {&any_names, "ANA does it", "ana", true},
      {&any_names, "Pedro", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.rule(c.text, c.name), c.want) << c.text << " / " << c.name;
}

struct CommitCase {
  CommitsRule rule;
  const char* text;
  bool want;
};

TEST(Owners, Commits) {
  const CommitCase cases[] = {
      {&english_commits, "I\u2019ll do it", true},
      {&english_commits, "Sure, no problem", true},
      {&english_commits, "That's sure to work", false},
      {&english_commits, "Leave it to me.", true},
      {&english_commits, "Will do", true},
      {&english_commits, "Lenka will do it", false},
      {&english_commits, "", false},
      {&korean_commits, "네 제가 할게요", true},
      {&korean_commits, "좋네요", false},
      {&korean_commits, "  물론이죠", true},
      {&korean_commits, "태윤에게 부탁할게요", true},
      {&korean_commits, "태윤 씨가 하세요", false},
      {ANY, "I'll do it", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule(c.text), c.want) << c.text;
}

TEST(Owners, Straight) { EXPECT_EQ(straight("\u2018it\u2019s\u2019"), "'it's'"); }

}  // namespace
}  // namespace lumra::translate::checks::owners
