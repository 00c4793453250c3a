// The coach's prompts and the checks of the model's answers.
#include "meeting/rehearsal/coach.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace lumra::meeting::rehearsal {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(Coach, PromptsAreTheExactTexts) {
  EXPECT_EQ(kQuestionsPrompt.size(), 260u);
  EXPECT_EQ(kFeedbackPrompt.size(), 468u);
  EXPECT_EQ(kRetrySuffix.size(), 286u);
  EXPECT_TRUE(kRetrySuffix.starts_with(" Your last response"));
}

TEST(Coach, LanguagesAreFiveExactCodes) {
  EXPECT_EQ(language_name("en"), "English");
  EXPECT_EQ(language_name("ko"), "Korean");
  EXPECT_EQ(language_name("es"), "Spanish");
  EXPECT_EQ(language_name("zh"), "Chinese");
  EXPECT_EQ(language_name("ja"), "Japanese");
  for (const char* other : {"EN", "en-US", "fr", "", " en"}) EXPECT_FALSE(language_name(other));
  EXPECT_EQ(base::dump_json(practice_input("a \"b\"", "ko")),
            R"({"language":"ko","languageName":"Korean","scenario":"a \"b\""})");
  EXPECT_TRUE(practice_input("s", "fr")["languageName"].is_null());
}

TEST(Coach, QuestionsAnswers) {
  const std::string long_q = repeat("é", 600);
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {R"({"questions":["a","b","c"]})", true},
      {"  \n```json\n{\"questions\":[\"a\",\"b\",\"c\"],\"x\":1}\n```  ", true},
      {"```\n{\"questions\":[\"a\",\"b\",\"c\"]}```", true},
      {"```json\n{\"questions\":[\"a\",\"b\",\"c\"]}", false},  // no closing fence
      {R"({"questions":["a","b","c"]} trailing)", false},
      {R"({"questions":["a","a","c"]})", false},
      {R"({"questions":["a","a ","c"]})", true},  // equal only when exactly equal
      {R"({"questions":["a"," \t","c"]})", false},
      {R"({"questions":["a","b"]})", false},
      {R"({"questions":["a","b","c","d"]})", false},
      {R"({"questions":["a","b",3]})", false},
      {R"(["a","b","c"])", false},
      {"{\"questions\":[\"a\",\"b\",\"" + long_q + "\"]}", true},
      {"{\"questions\":[\"a\",\"b\",\"" + long_q + "x\"]}", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse(c.text, Kind::Questions);
    EXPECT_EQ(got.has_value(), c.accepted);
    if (!got) {
      EXPECT_EQ(got.error(), "malformed");
    }
  }
}

TEST(Coach, FeedbackAnswers) {
  const std::string long_f = repeat("한", 1600);
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {R"({"intentSummary":"i","missingOrUnclear":"m","suggestedWording":"s"})", true},
      {R"(["i","m","s"])", true},
      {R"(["i","m"])", false},
      {R"({"intentSummary":"i","missingOrUnclear":"m","suggestedWording":"s","x":"y"})", false},
      {R"({"intentSummary":"i","missingOrUnclear":"m"})", false},
      {R"({"intentSummary":"i","intentSummary":"j","suggestedWording":"s"})", false},
      {R"({"intentSummary":"i","missingOrUnclear":"m","suggestedWording":" "})", false},
      {R"({"intentSummary":"i","missingOrUnclear":1,"suggestedWording":"s"})", false},
      {"{\"intentSummary\":\"" + long_f +
           "\",\"missingOrUnclear\":\"m\",\"suggestedWording\":\"s\"}",
       true},
      {"{\"intentSummary\":\"" + long_f +
           "!\",\"missingOrUnclear\":\"m\",\"suggestedWording\":\"s\"}",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text, Kind::Feedback).has_value(), c.accepted);
  }
  auto from_array = read_feedback(base::Json::array({"i", "m", "s"}));
  ASSERT_TRUE(from_array);
  EXPECT_EQ(base::dump_json(*from_array),
            R"({"intentSummary":"i","missingOrUnclear":"m","suggestedWording":"s"})");
}

TEST(Coach, AnswersOverSixteenThousandBytesAreNotRead) {
  // Valid JSON padded with white space to the limit and one byte past it.
  const std::string json = R"({"questions":["a","b","c"]})";
  const std::string at_limit = json + std::string(kAnswerBytes - json.size(), ' ');
  EXPECT_TRUE(parse(at_limit, Kind::Questions));
  EXPECT_EQ(parse(at_limit + " ", Kind::Questions).error(), "malformed");
}

TEST(Coach, RandomAndLargeAnswersAreRefusedCalmly) {
  std::mt19937 rng(57);
  const std::string alphabet = "{}[]\",:` \n\tjsonquestiabc\\\x80\xff";
  for (int i = 0; i < 3000; ++i) {
    std::string text(rng() % 200, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    (void)parse(text, Kind::Questions);
    (void)parse(text, Kind::Feedback);
  }
  const std::string huge = "[" + repeat("\"x\",", 25000) + "\"x\"]";  // ~100 KB
  EXPECT_EQ(parse(huge, Kind::Feedback).error(), "malformed");
  EXPECT_EQ(parse(std::string(100000, '['), Kind::Questions).error(), "malformed");
}

TEST(Coach, PausesDoubleUpToEightSeconds) {
  using std::chrono::seconds;
  base::Duration d = seconds(1);
  std::vector<long> got;
  for (int i = 0; i < 6; ++i) {
    got.push_back(std::chrono::duration_cast<seconds>(d).count());
    d = next_pause(d);
  }
  EXPECT_EQ(got, (std::vector<long>{1, 2, 4, 8, 8, 8}));
}

}  // namespace
}  // namespace lumra::meeting::rehearsal
