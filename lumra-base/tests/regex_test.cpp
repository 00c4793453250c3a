#include "lumra/base/regex.hpp"

#include <gtest/gtest.h>

namespace lumra::base {
namespace {

std::vector<std::string> all(const Regex& re, std::string_view s) {
  std::vector<std::string> out;
  for (const auto& m : re.find_all(s)) out.emplace_back(m.str(s));
  return out;
}

TEST(Regex, UnicodeWordBoundariesAndClasses) {
  auto words = Regex::compile(R"(\b\w+\b)").value();
  EXPECT_EQ(all(words, "한Seoul (서울)"), (std::vector<std::string>{"한Seoul", "서울"}));
  auto seoul = Regex::compile(R"(\bSeoul\b)").value();
  EXPECT_FALSE(seoul.is_match("한Seoul"));  // Hangul is a word character: no boundary
  EXPECT_TRUE(seoul.is_match("in Seoul."));
  auto hangul = Regex::compile(R"(\p{Hangul}+)").value();
  EXPECT_EQ(all(hangul, "한Seoul (서울)"), (std::vector<std::string>{"한", "서울"}));
  auto digits = Regex::compile(R"(\d+)").value();
  EXPECT_EQ(all(digits, "x٣٤y12"), (std::vector<std::string>{"٣٤", "12"}));
}

TEST(Regex, LookAroundCaselessAndGroups) {
  auto re = Regex::compile(R"((?<num>\d+)(?=\s*kg))", {.caseless = true}).value();
  std::string s = "carry 12 KG and 3 kg, not 5 lb";
  EXPECT_EQ(all(re, s), (std::vector<std::string>{"12", "3"}));
  auto m = re.find(s).value();
  EXPECT_EQ(m.str(s, 1), "12");
  EXPECT_EQ(m.group("num"), (Span{6, 8}));
  EXPECT_FALSE(m.group("missing").has_value());
}

TEST(Regex, CompileErrorIsAValue) {
  auto r = Regex::compile("(unclosed");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("offset"), std::string::npos);
}

TEST(Regex, ReplaceWithGroupsAndFunction) {
  auto re = Regex::compile(R"((\w+)@(\w+))").value();
  EXPECT_EQ(re.replace_all("a@b c@d", "$2@$1 ${1}$$"), "b@a a$ d@c c$");
  EXPECT_EQ(re.replace_first("a@b c@d", "X"), "X c@d");
  // Two digits name one group: $10 is the tenth, not the first followed by "0".
  auto ten = Regex::compile("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)").value();
  EXPECT_EQ(ten.replace_all("abcdefghij", "$10"), "j");
  EXPECT_EQ(ten.replace_all("abcdefghij", "${1}0"), "a0");
  auto vowels = Regex::compile("[aeiou]").value();
  EXPECT_EQ(vowels.replace_all("banana", [](const Match&) { return std::string("_"); }), "b_n_n_");
  // Empty matches step over whole characters.
  auto empty = Regex::compile("").value();
  EXPECT_EQ(empty.replace_all("한a", "|"), "|한|a|");
}

TEST(Regex, EscapedTextMatchesLiterally) {
  for (std::string lit :
       {"C++ (v2.0)?", "a.b*c", "$100 [x]", "x|y", "back\\slash", "# not a comment"}) {
    auto re = Regex::compile(regex_escape(lit), {.extended = true}).value();
    auto m = re.find("say " + lit + "!");
    ASSERT_TRUE(m.has_value()) << lit;
    EXPECT_EQ(m->end() - m->start(), lit.size()) << lit;
    EXPECT_FALSE(re.is_match("say nothing")) << lit;
  }
}

TEST(Regex, InvalidUtf8SubjectIsSafe) {
  auto re = Regex::compile(R"(\w+)").value();
  std::string bad =
      "ab\xFF\xFE"
      "cd";
  EXPECT_EQ(all(re, bad), (std::vector<std::string>{"ab", "cd"}));
  EXPECT_TRUE(Regex::compile("x").value().full_match("x").has_value());
  EXPECT_FALSE(Regex::compile("x").value().full_match("xx").has_value());
}

TEST(Regex, Split) {
  auto re = Regex::compile(R"(\s*,\s*)").value();
  auto parts = re.split("a , b,c");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[1], "b");
}

}  // namespace
}  // namespace lumra::base
