#include "lumra/numguard/shown.hpp"

#include <gtest/gtest.h>

#include "lumra/numguard/lang/en.hpp"
#include "lumra/numguard/lang/es.hpp"
#include "lumra/numguard/lang/han.hpp"
#include "lumra/numguard/lang/ko.hpp"

namespace lumra::numguard::shown {
namespace {

using Texts = std::vector<std::string>;

TEST(Shown, RunLen) {
  struct Case {
    const char* text;
    std::size_t len;
  };
  const Case cases[] = {
      {"3:30", 4}, {"3:", 1}, {"1,000원", 5}, {"10만 원", 5}, {"２５日", 6}, {"3.5.", 3},
      {"abc", 0},  {"", 0},   {"5千万", 7},   {"1,2,3,", 5},  {"\xff", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(run_len(c.text), c.len) << c.text;
}

TEST(Shown, Checked) {
  lang::en::English en;
  lang::ko::Korean ko;
  lang::zh::Chinese zh;
  lang::es::Spanish es;
  lang::ja::Japanese ja;
  struct Case {
    const char* name;
    const SourceReader& sr;
    const TargetReader& tr;
    const char* source;
    const char* shown;
    Texts checked;
  };
  const Case cases[] = {
      {"clock time", en, en, "We start at 3:30.", "We start at 3:30.", {"3:30"}},
      {"run with a word", en, ko, "It costs 100,000 won.", "10만 원입니다.", {"10만"}},
      {"word needed", ko, en, "사과 3개", "3 apples", {"3"}},
      {"thousands", en, ko, "It costs 1,000 won.", "1,000원이에요.", {"1,000"}},
      {"verbatim item", en, ko, "Install v2.1 now.", "지금 2.1 버전을 설치하세요.", {"2.1"}},
      {"repeated once", en, ko, "3 and 3", "3 그리고 3", {"3"}},
      {"no digits", en, ko, "Three apples", "사과 세 개", {}},
      {"changed number not marked", en, ko, "Give me 15 minutes.", "50분만 주세요.", {}},
      {"number with a finding", zh, en, "会议三点开始", "It starts at 15:00.", {}},
      {"number without a finding", zh, en, "会议下午三点开始", "It starts at 15:00.", {"15:00"}},
      {"number and scale word", en, en, "two million people", "2 million people", {"2 million"}},
      {"second candidate", en, es, "3 billion", "3 mil millones", {"3 mil millones"}},
      {"mixed", en, zh, "120 people", "120个人", {"120"}},
      {"run confirmed only with its word", en, en, "5,000 fans", "5 thousand fans", {"5 thousand"}},
      {"fullwidth digits", en, ja, "25 people", "２５人", {"２５"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checked(c.source, c.shown, c.sr, c.tr), c.checked) << c.name;
  }
}

}  // namespace
}  // namespace lumra::numguard::shown
