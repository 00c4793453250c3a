#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "notes_support.hpp"

namespace lumra::engine::notes {
namespace {

using namespace testing;
using Ids = std::vector<std::uint64_t>;

// Lines 1..n, each saying something of its own so items can cite them.
void hear_meeting(Bench& b, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t id = from; id <= to; ++id) {
    b.hear(id, "We discussed the budget report for item" + std::to_string(id) +
                   " and agreed to ship the release on Friday");
  }
}

TEST(NotesMerge, ReadableReplyWithoutCandidatesStillClearsTheBatch) {
  Bench b;
  hear_meeting(b, 1, 3);
  b.apply("garbage", 3);
  EXPECT_EQ(b.apply(R"({"summary": ""})", 2), Outcome{});
  EXPECT_EQ(b.book.waiting().size(), 1U);
  EXPECT_EQ(b.book.failures(), 0U);
  EXPECT_EQ(b.book.not_before(), std::nullopt);
  EXPECT_EQ(b.book.last_update(), b.t0);
  EXPECT_EQ(b.book.current(), std::nullopt);
}

TEST(NotesMerge, EmptyBatchChangesNothing) {
  Bench b;
  b.apply("garbage", 3);  // counted even with nothing waiting
  EXPECT_EQ(b.book.failures(), 1U);
  EXPECT_EQ(b.apply("{}", 3), Outcome{});
  EXPECT_EQ(b.book.failures(), 1U);
  EXPECT_EQ(b.book.last_update(), std::nullopt);
}

TEST(NotesMerge, SummarySentences) {
  struct Case {
    const char* what;
    std::optional<std::string> open;
    std::string summary;
    std::string expected;  // the open part afterwards
  } cases[] = {
      {"three grounded sentences keep two", std::nullopt,
       "We discussed the budget. We agreed to ship. The release is Friday.",
       "We discussed the budget. We agreed to ship."},
      {"a restatement of the open part", std::string("We discussed the budget report."),
       "We discussed the budget.", "We discussed the budget report."},
      {"a new sentence after the open part", std::string("We discussed the budget report."),
       "We agreed to ship the release.",
       "We discussed the budget report. We agreed to ship the release."},
      {"source language", std::nullopt, "예산을 논의했습니다. We agreed to ship.",
       "We agreed to ship."},
      {"an unsupported word", std::nullopt, "We discussed salaries.", ""},
  };
  for (const auto& c : cases) {
    Bench b;
    hear_meeting(b, 1, 4);
    if (c.open) NotebookSeam::set_current(b.book, NoteSummary{*c.open, 1, 1});
    Outcome o = b.apply(R"({"summary": ")" + c.summary + "\"}", 4);
    EXPECT_EQ(b.book.current().has_value(), !c.expected.empty()) << c.what;
    if (!b.book.current()) continue;
    EXPECT_EQ(b.book.current()->text, c.expected) << c.what;
    EXPECT_EQ(b.book.current()->first_line, c.open ? 1U : 1U) << c.what;
    EXPECT_EQ(b.book.current()->last_line, 4U) << c.what;
    EXPECT_EQ(o.changed, c.expected != c.open.value_or("")) << c.what;
    EXPECT_EQ(b.book.notes().summary->text, c.expected) << c.what;
  }
}

TEST(NotesMerge, Topics) {
  struct Case {
    const char* what;
    std::string topics;  // the reply's "topics" array
    std::vector<Topic> expected;
  } cases[] = {
      {"outside the batch", R"([{"title": "Budget report", "line": 40}])", {{"Start", 10}}},
      {"not after the last topic", R"([{"title": "Budget report", "line": 10}])",
       {{"Start", 10}}},
      {"the last title again", R"([{"title": "Start", "line": 16}])", {{"Start", 10}}},
      {"four heard lines after the last", R"([{"title": "Budget report", "line": 14}])",
       {{"Start", 10}}},
      {"five heard lines after the last", R"([{"title": "Budget report", "line": 15}])",
       {{"Start", 10}, {"Budget report", 15}}},
      {"ungrounded title", R"([{"title": "Salaries", "line": 15}])", {{"Start", 10}}},
      {"source-language title", R"([{"title": "예산 보고", "line": 15}])", {{"Start", 10}}},
      {"same line twice keeps the first",
       R"([{"title": "Budget report", "line": 15}, {"title": "Release", "line": 15}])",
       {{"Start", 10}, {"Budget report", 15}}},
      {"sorted by line",
       R"([{"title": "Release Friday", "line": 20}, {"title": "Budget report", "line": 15}])",
       {{"Start", 10}, {"Budget report", 15}, {"Release Friday", 20}}},
      {"a later topic too soon after an added one",
       R"([{"title": "Budget report", "line": 15}, {"title": "Release Friday", "line": 18}])",
       {{"Start", 10}, {"Budget report", 15}}},
  };
  for (const auto& c : cases) {
    Bench b;
    hear_meeting(b, 10, 15);
    NotebookSeam::notes(b.book).topics.push_back({"Start", 10});
    b.apply("{}", 0);  // nothing sent: nothing changes
    hear_meeting(b, 16, 20);
    Outcome o = b.apply(R"({"topics": )" + c.topics + "}", 24);
    EXPECT_EQ(b.book.notes().topics, c.expected) << c.what;
    EXPECT_EQ(o.changed, c.expected.size() > 1) << c.what;
  }
}

TEST(NotesMerge, TopicRepeatRule) {
  struct Case {
    const char* existing;
    const char* candidate;
    bool added;
  } cases[] = {
      {"Budget", "budget!", false},            // equal once reduced
      {"Budget report", "Budget", true},       // six Latin letters: only equality repeats
      {"예산 보고서 검토", "보고서", false},  // three Hangul syllables, weight 9, contained
      {"Shipping schedule", "SHIPPING SCHEDULE 2", false},
      {"Shipping schedule", "Budget report", true},
      {"Shipping schedule", "Schedule", false},  // weight 8, contained
  };
  for (const auto& c : cases) {
    Bench b;
    for (std::uint64_t id = 1; id <= 10; ++id) {
      b.hear(id, "line", 0s, std::nullopt,
             std::string("Budget report shipping schedule 2 ") + "예산 보고서 검토");
    }
    NotebookSeam::notes(b.book).topics.push_back({c.existing, 1});
    b.apply(std::string(R"({"topic": {"title": ")") + c.candidate + R"(", "line": 8}})", 10);
    EXPECT_EQ(b.book.notes().topics.size() == 2, c.added) << c.candidate;
  }
}

TEST(NotesMerge, DecisionsAndActions) {
  Bench b;
  for (std::uint64_t id = 5; id <= 9; ++id) {
    b.hear(id, "line " + std::to_string(id) + " talks about nothing in particular today");
  }
  b.hear(10, "김 씨가 예산 보고서를 금요일 전에 씁니다", 0s, std::nullopt,
         "Kim will write the budget report before the Friday meeting starts");
  b.hear(11, "short");
  NotebookSeam::notes(b.book).topics = {{"Intro", 1}, {"Budget", 10}};
  Outcome o = b.apply(R"({
    "decisions": [
      {"text": "Write the budget report", "lines": [10, 10, 99]},
      {"text": "Write the budget report", "lines": [10]},
      {"text": "Ship it", "lines": [99]},
      {"text": "Short matters here", "lines": [11]},
      {"text": "보고서 작성", "lines": [10]},
      {"text": "Salaries rise", "lines": [10]}],
    "actions": [
      {"task": "Write the budget report", "owner": "Kim", "due": "Friday", "lines": [10]},
      {"task": "Write the budget report", "owner": "Kim", "lines": [10]},
      {"task": "Write the report", "owner": "Lee", "lines": [10]},
      {"task": "Write the report", "lines": [10]},
      {"task": "Write", "lines": [10]},
      {"task": "Write the report", "due": "Monday", "lines": [10]}]})",
                      24);
  EXPECT_TRUE(o.changed);
  EXPECT_EQ(b.book.notes().decisions,
            (std::vector<Decision>{{"Write the budget report", {10}, 1}}));
  EXPECT_EQ(b.book.notes().actions,
            (std::vector<Action>{{"Write the budget report", "Kim", "Friday", {10}, 1},
                                 {"Write the report", std::nullopt, std::nullopt, {10}, 1}}));
  // No summary sentence: the open part is made of the first two new items.
  ASSERT_TRUE(b.book.current());
  EXPECT_EQ(b.book.current()->text, "Write the budget report. Write the budget report.");
  EXPECT_EQ(b.book.current()->first_line, 5U);
  EXPECT_EQ(b.book.current()->last_line, 11U);
}

TEST(NotesMerge, CitedLinesBringTheirNeighbours) {
  struct Case {
    std::string word;
    bool kept;
  } cases[] = {{"alpha", false}, {"bravo", true}, {"charlie", true}, {"delta", true},
               {"echo", false}};
  for (const auto& c : cases) {
    Bench b;
    const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo"};
    for (std::uint64_t id = 5; id <= 9; ++id) {
      b.hear(id, std::string("this line is long enough to count for ") + words[id - 5]);
    }
    b.apply(R"({"decisions": [{"text": "Count )" + c.word + R"(", "lines": [7]}]})", 5);
    EXPECT_EQ(b.book.notes().decisions.size() == 1, c.kept) << c.word;
  }
}

TEST(NotesMerge, OwnerFromTheGlossaryOrTheSpeakerLabel) {
  // Korean heard, names checks of the pair; the glossary pairs two spellings.
  struct Case {
    const char* what;
    std::optional<std::string> speaker;
    std::string text;
    std::string translation;
    std::string glossary;
    std::string owner;
    bool stated;
  } cases[] = {
      {"other spelling through the glossary", std::nullopt, "김 씨가 보고서를 쓸게요",
       "Kim will write the report", "김 = Kim", "김", true},
      {"other spelling, no glossary", std::nullopt, "보고서를 씁니다", "Kim will write the report",
       "", "김", false},
      {"third piece gives no alias", std::nullopt, "보고서", "Kim will write the report",
       "x = y = Kim", "김", false},
      {"nobody named", std::nullopt, "보고서를 쓸게요", "I will write the report", "김 = Kim",
       "Park", false},
      {"labelled speaker who commits", std::string("Kim"), "제가 보고서를 쓸게요",
       "I will write the report", "", "Kim", true},
  };
  for (const auto& c : cases) {
    NoteLine line{c.text, c.translation, c.speaker, 1};
    const NoteLine* lines[] = {&line};
    EXPECT_EQ(owner_stated(c.owner, lines, c.glossary, ko_en()), c.stated) << c.what;
  }
}

TEST(NotesMerge, LongPartIsClosedAndTheNextOpensAtTheBatch) {
  Bench b;
  hear_meeting(b, 1, 149);
  NotebookSeam::set_current(b.book, NoteSummary{"We discussed the budget.", 1, 1});
  b.apply("{}", 149);
  EXPECT_TRUE(b.book.current());  // 149 heard lines
  hear_meeting(b, 150, 151);
  b.apply("{}", 1);
  EXPECT_EQ(b.book.current(), std::nullopt);
  ASSERT_EQ(b.book.parts().size(), 1U);
  EXPECT_EQ(b.book.parts()[0].last_line, 150U);
  b.apply(R"({"summary": "We agreed to ship the release."})", 1);
  EXPECT_EQ(b.book.current(), (NoteSummary{"We agreed to ship the release.", 151, 151}));
  EXPECT_EQ(b.book.notes().summary->text,
            "We discussed the budget. We agreed to ship the release.");
}

// Hostile replies merged one after another: the notebook stays whole and consistent.
TEST(NotesMerge, HostileRepliesLeaveTheNotebookWhole) {
  Bench b;
  std::mt19937 rng(2026);
  const std::string_view pieces[] = {
      "{", "}", "[", "]", ",", ":", "\"summary\"", "\"topics\"", "\"decisions\"",
      "\"actions\"", "\"title\"", "\"line\"", "\"lines\"", "\"text\"", "\"task\"",
      "\"owner\"", "\"budget report\"", "\"We discussed the budget.\"", "12", "-1", "3.5",
      "null", "\"\xff\"", "18446744073709551615", "\"Kim\""};
  std::uint64_t id = 1;
  for (int round = 0; round < 1500; ++round) {
    for (int k = 0; k < 3; ++k, ++id) {
      b.hear(id, "We discussed the budget report item" + std::to_string(id));
    }
    std::string reply;
    std::size_t n = rng() % 40;
    for (std::size_t i = 0; i < n; ++i) reply += pieces[rng() % std::size(pieces)];
    if (rng() % 4 == 0) {
      reply = R"({"summary": "We discussed the budget.", "topics": [{"title": "Budget report", "line": )" +
              std::to_string(id - 1) + R"(}], "decisions": [{"text": "Discussed the budget report", "lines": [)" +
              std::to_string(id - 2) + "]}]}";
    }
    b.apply(reply, rng() % 30);
    const auto& notes = b.book.notes();
    ASSERT_EQ(notes.summary, b.book.whole_summary());
    for (const auto& d : notes.decisions) {
      ASSERT_TRUE(!d.topic || *d.topic < notes.topics.size());
    }
    for (std::size_t t = 1; t < notes.topics.size(); ++t) {
      ASSERT_LT(notes.topics[t - 1].line, notes.topics[t].line);
    }
    for (auto i : b.book.to_condense()) ASSERT_LT(i, b.book.parts().size());
  }
  EXPECT_EQ(b.book.heard().size(), id - 1);
}

TEST(NotesTidy, TopicsTable) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> starts;  // topic lines; heard lines 1..total
    std::uint64_t total;
    std::vector<std::size_t> referenced;  // topics a decision belongs to
    std::vector<std::uint64_t> left;
  } cases[] = {
      {"one topic", {1}, 5, {}, {1}},
      {"second with 19 lines", {1, 10}, 28, {}, {1}},
      {"second with 20 lines", {1, 10}, 29, {}, {1, 10}},
      {"short but referenced", {1, 10}, 14, {1}, {1, 10}},
      {"fewest first, then afresh", {1, 30, 35, 37}, 80, {}, {1, 37}},
      {"the last counts every later line", {1, 30}, 49, {}, {1, 30}},
  };
  for (const auto& c : cases) {
    Bench b;
    for (std::uint64_t id = 1; id <= c.total; ++id) b.hear(id, "x");
    for (auto s : c.starts) NotebookSeam::notes(b.book).topics.push_back({"t" + std::to_string(s), s});
    for (auto r : c.referenced) NotebookSeam::notes(b.book).decisions.push_back({"d", {c.starts[r]}, r});
    b.book.tidy_topics();
    std::vector<std::uint64_t> left;
    for (const auto& t : b.book.notes().topics) left.push_back(t.line);
    EXPECT_EQ(left, c.left) << c.what;
  }
}

TEST(NotesTidy, AtMostTwelveAndItemsFollowTheirTopic) {
  Bench b;
  // 15 topics of 20..34 lines; the seventh is referenced.
  std::uint64_t line = 1;
  for (int i = 0; i < 15; ++i) {
    NotebookSeam::notes(b.book).topics.push_back({"t" + std::to_string(i), line});
    std::uint64_t length = 20 + static_cast<std::uint64_t>((i * 7) % 15);
    for (std::uint64_t k = 0; k < length; ++k) b.hear(line + k, "x");
    line += length;
  }
  auto seventh = b.book.notes().topics[6].line;
  NotebookSeam::notes(b.book).actions.push_back({"a", std::nullopt, std::nullopt, {seventh + 1}, 6});
  auto before = b.book.notes().topics;
  b.book.tidy_topics();
  EXPECT_EQ(b.book.notes().topics.size(), 12U);
  EXPECT_EQ(b.book.notes().topics.front(), before.front());
  const auto& kept = b.book.notes().topics;
  auto at = std::ranges::find(kept, seventh, &Topic::line);
  ASSERT_NE(at, kept.end());
  EXPECT_EQ(b.book.notes().actions[0].topic, static_cast<std::size_t>(at - kept.begin()));

  // Thirteen referenced topics: the shortest after the first goes, its item falls back.
  Bench c;
  line = 1;
  for (int i = 0; i < 13; ++i) {
    NotebookSeam::notes(c.book).topics.push_back({"t" + std::to_string(i), line});
    std::uint64_t length = i == 4 ? 20 : 30;
    for (std::uint64_t k = 0; k < length; ++k) c.hear(line + k, "x");
    NotebookSeam::notes(c.book).decisions.push_back({"d", {line}, static_cast<std::size_t>(i)});
    line += length;
  }
  c.book.tidy_topics();
  EXPECT_EQ(c.book.notes().topics.size(), 12U);
  EXPECT_EQ(c.book.notes().decisions[4].topic, 3U);
  EXPECT_EQ(c.book.notes().decisions[5].topic, 4U);
}

}  // namespace
}  // namespace lumra::engine::notes
