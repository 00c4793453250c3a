#include "lumra/base/phrases.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace lumra::base {
namespace {

std::vector<bool> plainly(const std::vector<std::string>& phrases, std::string_view text) {
  std::vector<bool> out;
  for (const auto& p : phrases) out.push_back(text.find(p) != std::string_view::npos);
  return out;
}

TEST(PhraseFinder, Cases) {
  struct Case {
    std::vector<std::string> phrases;
    std::string text;
  };
  const Case cases[] = {
      {{"he", "she", "his", "hers"}, "ushers"},
      {{"abc", "bcd", "c", "abcd"}, "xabcdx"},
      {{"aaa", "aa", "a", "b"}, "aaaa"},
      {{"", "x"}, ""},
      {{"same", "same", "sam"}, "a same thing"},
      {{"한국", "국어", "어"}, "한국어"},  // bytes of several-byte characters
      {{"ab", "ba"}, "bab"},
      {{"long phrase"}, "long phras"},
  };
  for (const auto& c : cases) {
    PhraseFinder finder;
    for (const auto& p : c.phrases) finder.add(p);
    EXPECT_EQ(finder.find_in(c.text), plainly(c.phrases, c.text)) << c.text;
  }
}

TEST(PhraseFinder, AgreesWithPlainSearchOnRandomTexts) {
  std::mt19937 rng(5);
  auto random_text = [&](std::size_t max_len) {
    std::string s(std::uniform_int_distribution<std::size_t>(0, max_len)(rng), 'a');
    for (char& ch : s) ch = static_cast<char>('a' + std::uniform_int_distribution<int>(0, 2)(rng));
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    std::vector<std::string> phrases;
    for (int i = 0; i < 12; ++i) phrases.push_back(random_text(6));
    const std::string text = random_text(60);
    PhraseFinder finder;
    for (const auto& p : phrases) finder.add(p);
    ASSERT_EQ(finder.find_in(text), plainly(phrases, text)) << text;
    // A second text through the same finder.
    const std::string other = random_text(30);
    ASSERT_EQ(finder.find_in(other), plainly(phrases, other)) << other;
  }
}

}  // namespace
}  // namespace lumra::base
