#include "lumra/platform/locale.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumra/testing/env.hpp"

namespace lumra::platform {
namespace {

using testing::ScopedEnv;

struct Case {
  const char* language;
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  std::vector<std::string> want;
};

TEST(Locale, PreferredLanguagesFollowTheLocaleVariablesInTheirOrder) {
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "ko_KR.UTF-8", {"ko_KR"}},
      {"fr_FR:ja_JP", nullptr, nullptr, "en_US.UTF-8", {"fr_FR", "ja_JP", "en_US"}},
      {"zh_CN::es", "C", nullptr, "zh_CN.UTF-8", {"zh_CN", "es"}},
      {nullptr, "de_DE.UTF-8@euro", "pt_BR.UTF-8", "POSIX", {"de_DE", "pt_BR"}},
      {"", "", nullptr, "C.UTF-8", {}},
      {nullptr, nullptr, nullptr, nullptr, {}},
  };
  for (const Case& c : cases) {
    ScopedEnv a("LANGUAGE", c.language);
    ScopedEnv b("LC_ALL", c.lc_all);
    ScopedEnv d("LC_MESSAGES", c.lc_messages);
    ScopedEnv e("LANG", c.lang);
    EXPECT_EQ(preferred_languages(), c.want)
        << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
}  // namespace lumra::platform
