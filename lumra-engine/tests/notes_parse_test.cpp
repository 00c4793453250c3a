#include <gtest/gtest.h>

#include <random>

#include "lumra/engine/notes/notebook.hpp"

namespace lumra::engine::notes {
namespace {

using Lines = std::vector<std::uint64_t>;

TEST(NotesParse, UnreadableReplies) {
  const std::string_view cases[] = {
      "no braces at all",
      "} backwards {",
      "{\"summary\": \"a\"} and {\"summary\": \"b\"}",
      "{\"summary\": \"a\"} a } in prose",
      "{\"summary\": \"\xff\"}",
      "{",
      "",
  };
  for (auto reply : cases) EXPECT_FALSE(parse(reply)) << reply;
}

TEST(NotesParse, ProseAndFencesAroundOneObject) {
  auto p = parse("Here are the notes:\n```json\n{\"summary\": \"  We met. \"}\n```");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->summary, "We met.");
  EXPECT_TRUE(p->topics.empty() && p->decisions.empty() && p->actions.empty());
  EXPECT_EQ(parse("{}"), ParsedNotes{});
  EXPECT_EQ(parse("[{}]"), ParsedNotes{});  // only the braces are read
}

TEST(NotesParse, WrongKindsReadAsMissing) {
  EXPECT_EQ(parse("{\"summary\": 5, \"topics\": {}, \"decisions\": \"x\"}"), ParsedNotes{});
}

TEST(NotesParse, TopicLinesMustBeUnsignedIntegers) {
  auto p = parse(R"({"topics": [
      {"title": "A", "line": 12}, {"title": "B", "line": 12.0}, {"title": "C", "line": -3},
      {"title": "D", "line": "12"}, {"title": "  ", "line": 4}, "E", {"line": 5},
      {"title": " F ", "line": 18446744073709551615}, {"title": "G", "line": 1e2},
      {"title": "H", "line": 18446744073709551616}],
    "topic": {"title": "Z", "line": 1}})");
  ASSERT_TRUE(p);
  using T = std::pair<std::string, std::uint64_t>;
  EXPECT_EQ(p->topics, (std::vector<T>{{"A", 12}, {"F", 18446744073709551615ULL}, {"Z", 1}}));
}

TEST(NotesParse, DecisionsAndActionsSkipBadElements) {
  auto p = parse(R"({"decisions": [
      {"text": "Ship", "lines": [3, "4", 5.5, 6, -1, null]}, {"text": "   ", "lines": [1]},
      {"text": "No lines"}, {"text": "Bad lines", "lines": 7}, 42],
    "actions": [
      {"task": "Write", "owner": "N/A", "due": " Unknown ", "lines": [2]},
      {"task": "Call", "owner": " Kim ", "due": "미정"},
      {"task": "Mail", "owner": null, "due": "Friday"},
      {"task": "Pay", "owner": "없음", "due": 5},
      {"task": "Sort", "owner": "NONE", "due": "-"},
      {"owner": "Kim"}, {"task": ""}]})");
  ASSERT_TRUE(p);
  using D = std::pair<std::string, Lines>;
  EXPECT_EQ(p->decisions,
            (std::vector<D>{{"Ship", {3, 6}}, {"No lines", {}}, {"Bad lines", {}}}));
  using A = ParsedNotes::Candidate;
  EXPECT_EQ(p->actions, (std::vector<A>{{"Write", std::nullopt, std::nullopt, {2}},
                                        {"Call", "Kim", std::nullopt, {}},
                                        {"Mail", std::nullopt, "Friday", {}},
                                        {"Pay", std::nullopt, std::nullopt, {}},
                                        {"Sort", std::nullopt, std::nullopt, {}}}));
}

TEST(NotesParse, EmptySummaryIsPresent) {
  auto p = parse(R"({"summary": ""})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->summary, "");
}

// Hostile answers: whatever the model writes, the reader answers or refuses, never
// crashes, and a merge of it leaves the notebook usable.
TEST(NotesParse, HostileRepliesAreBounded) {
  std::string deep(100000, '[');
  deep = "{\"topics\": " + deep + std::string(100000, ']') + "}";
  EXPECT_EQ(parse(deep), std::nullopt) << "nested past what the readers take";
  std::string huge = "{\"decisions\": [";
  for (int i = 0; i < 200000; ++i) huge += "{\"text\": \"x\", \"lines\": [1]},";
  huge += "{\"text\": \"x\"}]}";
  auto p = parse(huge);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->decisions.size(), 200001U);

  std::mt19937 rng(26);
  const std::string_view pieces[] = {"{", "}", "[", "]", "\"", ":", ",", "\"summary\"",
                                     "\"topics\"", "\"line\"", "\"title\"", "\"lines\"",
                                     "-1", "1.5", "7", "null", "true", "\xff", "\xc3",
                                     "\\u", "\\ud800", " ", "\"actions\"", "\"task\"",
                                     "\"owner\"", "18446744073709551616", "1e999"};
  for (int round = 0; round < 3000; ++round) {
    std::string reply;
    std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) reply += pieces[rng() % std::size(pieces)];
    (void)parse(reply);
  }
}

}  // namespace
}  // namespace lumra::engine::notes
