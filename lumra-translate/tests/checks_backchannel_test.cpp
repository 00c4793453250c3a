#include "lumra/translate/checks/backchannel.hpp"

#include <gtest/gtest.h>

namespace lumra::translate::checks {
namespace {

struct Case {
  const char* text;
  const char* language;
  bool want;
};

TEST(Backchannel, Only) {
  const Case cases[] = {
      {"Yeah, yeah. I see!", "en", true},
      {"Yeah I see what you mean", "en", false},
      {"yeah yeah yeah yeah", "en", true},  // at most four words
      {"yeah yeah yeah yeah yeah", "en", false},
      {"uh-huh", "en", true},
      {"mh-hm", "en", true},
      {"Yeahhh", "en", true},
      {"mmhmm", "en", true},
      {"Sounds good", "en-GB", true},
      {"Sounds great", "en", false},
      {"네네네", "ko", true},
      {"네 알겠습니다", "ko", true},
      {"네 내일 봬요", "ko", false},
      {"はい。", "ja", true},
      {"はいはいはい", "ja", true},
      {"はいはいはいはい", "ja_JP", false},
      {"はい、そうです", "ja", false},
      {"对对对", "zh", true},
      {"好的好的", "zh-TW", true},
      {"嗯嗯", "yue", true},
      {"D'accord", "fr", true},
      {"d\u2019accord", "fr", true},
      {"Sí, claro", "es", true},
      {"Genau, stimmt", "de", true},
      {"yeah", "EN", false},
      {"yeah", "it", false},
      {"...", "en", false},
      {"", "ja", false},
      {"", "en", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(backchannel::only(c.text, c.language), c.want) << c.language << " " << c.text;
}

TEST(Backchannel, Once) {
  EXPECT_EQ(backchannel::once("Yeahhh"), "Yeah");
  EXPECT_EQ(backchannel::once("AAa"), "Aa");
  EXPECT_EQ(backchannel::once("네네네"), "네");
  EXPECT_EQ(backchannel::once(""), "");
}

TEST(Hesitation, Only) {
  const Case cases[] = {
      {"Ummm...", "en", true}, {"음...", "ko", true}, {"um so", "en", false},
      {"...", "en", false},    {"...", "ko", false},  {"uh, um, hmm", "en", true},
      {"Um", "en-US", false},  {"하", "ko", true},    {"하하하", "ko", false},
      {"하아아", "ko", true},  {"-um-", "en", true},  {"음", "ja", false},
      {"", "en", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hesitation::only(c.text, c.language), c.want) << c.language << " " << c.text;
}

TEST(Hesitation, OnceLowercases) { EXPECT_EQ(hesitation::once("UMMM"), "um"); }

}  // namespace
}  // namespace lumra::translate::checks
