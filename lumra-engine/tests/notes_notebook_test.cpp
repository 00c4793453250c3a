#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "notes_support.hpp"

namespace lumra::engine::notes {
namespace {

using namespace testing;

TEST(NotesNotebook, DueRules) {
  struct Case {
    const char* what;
    std::vector<std::chrono::seconds> arrivals;  // after t0
    bool opens_topic;
    std::chrono::seconds now;
    bool due;
  } cases[] = {
      {"nothing waits", {}, true, 100s, false},
      {"oldest 59 s, no pause", {0s, 55s}, false, 59s, false},
      {"oldest 60 s, no pause", {0s, 55s}, false, 60s, true},
      {"one line silent 30 s", {0s}, false, 30s, true},
      {"topic with two lines", {0s, 1s}, true, 1s, true},
      {"topic with one line", {0s}, true, 1s, false},
      {"pause but oldest 29 s", {0s, 21s}, false, 29s, false},
      {"pause and oldest 30 s", {0s, 22s}, false, 30s, true},
      {"oldest 30 s, no pause", {0s, 23s}, false, 30s, false},
      {"clock before arrival", {5s}, false, 0s, false},
  };
  for (const auto& c : cases) {
    Bench b;
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
      b.book.add({"x", "", std::nullopt, i + 1}, c.opens_topic, b.t0 + c.arrivals[i]);
    }
    EXPECT_EQ(b.book.due(b.t0 + c.now), c.due) << c.what;
  }
}

TEST(NotesNotebook, TopicRuleWaitsTwentySecondsAfterAnUpdateAndBackOffWins) {
  Bench b;
  b.hear(1, "a");
  b.apply("{}");  // last update at t0
  b.book.add({"b", "", std::nullopt, 2}, true, b.t0 + 1s);
  b.book.add({"c", "", std::nullopt, 3}, false, b.t0 + 2s);
  EXPECT_FALSE(b.book.due(b.t0 + 19s));
  EXPECT_TRUE(b.book.due(b.t0 + 20s));

  EXPECT_EQ(b.apply("not json"), Outcome{});  // a first unreadable answer: 3 s back-off
  EXPECT_EQ(b.book.not_before(), b.t0 + 3s);
  EXPECT_FALSE(b.book.due(b.t0 + 2s));
  EXPECT_TRUE(b.book.due(b.t0 + 60s));
}

TEST(NotesNotebook, ClosingQueuesLongPartsAndWholeSummaryJoins) {
  Bench b;
  EXPECT_EQ(b.book.whole_summary(), std::nullopt);
  b.book.close({"One. Two. Three.", 1, 4});
  b.book.close({"One. Two. Three. Four.", 5, 9});
  EXPECT_EQ(b.book.to_condense(), (std::deque<std::size_t>{1}));
  NotebookSeam::set_current(b.book, NoteSummary{"Open.", 10, 12});
  EXPECT_EQ(b.book.whole_summary(),
            (NoteSummary{"One. Two. Three. One. Two. Three. Four. Open.", 1, 12}));
  EXPECT_EQ(b.book.notes().summary, b.book.whole_summary());
}

// The lines heard in a span of ids, counted as they come, against a walk over every
// heard id: ids late, repeated and far apart, and spans empty, reversed and open.
TEST(NotesNotebook, HeardSpansCountAsAWalkOverEveryLineWould) {
  std::mt19937_64 rng(7);
  Bench b;
  std::vector<std::uint64_t> heard;
  for (int i = 0; i < 3000; ++i) {
    const std::uint64_t id = rng() % 5 == 0 ? rng() % 4000 : static_cast<std::uint64_t>(i);
    b.hear(id, "line");
    heard.push_back(id);
    if (i % 7) continue;
    for (int q = 0; q < 5; ++q) {
      const std::uint64_t from = rng() % 4200, to = rng() % 4200;
      const std::optional<std::uint64_t> below =
          rng() % 4 == 0 ? std::nullopt : std::optional<std::uint64_t>(to);
      const auto between = std::ranges::count_if(
          heard, [&](std::uint64_t h) { return h >= from && (!below || h < *below); });
      const auto through =
          std::ranges::count_if(heard, [&](std::uint64_t h) { return h >= from && h <= to; });
      ASSERT_EQ(NotebookSeam::heard_between(b.book, from, below), std::size_t(between));
      ASSERT_EQ(NotebookSeam::heard_through(b.book, from, to), std::size_t(through));
    }
  }
  EXPECT_EQ(b.book.heard(), heard) << "the heard list keeps the order of adding";
  EXPECT_EQ(NotebookSeam::heard_through(b.book, 0, ~0ULL), heard.size());
  EXPECT_EQ(NotebookSeam::heard_between(b.book, 5, 5), 0u);
}

TEST(NotesRequest, MessagesByteForByte) {
  Bench b;
  b.book.add({"안녕하세요", "Hello", std::string("Kim"), 1}, false, b.t0);
  b.book.add({"네", "", std::nullopt, 2}, false, b.t0);
  b.book.add({"same", "same", std::nullopt, 3}, false, b.t0);
  auto r = b.book.request(b.translator, " \n  \n");
  EXPECT_EQ(r.lines, 3U);
  EXPECT_EQ(r.system, ko_en().notes);
  EXPECT_EQ(r.user,
            "Summary so far: (none)\nCurrent topic: (none)\n\nNew lines:\n"
            "[1] Kim: 안녕하세요 | Hello\n[2] 네\n[3] same\n");

  r = b.book.request(b.translator, "  Kim = 김  ");
  EXPECT_EQ(r.system, std::string(ko_en().notes) + "\n\nNames and terms: Kim = 김");

  NotebookSeam::set_current(b.book, NoteSummary{"", 1, 1});
  NotebookSeam::notes(b.book).topics.push_back({"Budget", 1});
  r = b.book.request(b.translator, "");
  EXPECT_TRUE(r.user.starts_with("Summary so far: \nCurrent topic: Budget\n\nNew lines:\n"));
}

TEST(NotesRequest, TopicOpenersAreListedAtTheEndAndTheBatchBoundsTheLines) {
  Bench b;
  b.chat.push_text("");  // unused
  const PairPack en_ko = *translate::translator::pack("en-ko");
  Translator<FakeChat> english{b.chat, en_ko};
  b.hear(29, "we start");
  b.hear(30, "moving on to the budget");
  b.hear(31, "fine");
  b.hear(33, "next topic is hiring");
  auto r = b.book.request(english, "");
  EXPECT_TRUE(r.user.ends_with("[33] next topic is hiring\n\nMaybe opening a topic: 30, 33\n"))
      << r.user;
  for (std::uint64_t id = 40; id < 70; ++id) b.hear(id, "x");
  EXPECT_EQ(b.book.request(english, "").lines, 24U);
}

TEST(NotesRequest, CondensingSystemMessageIsFixed) {
  EXPECT_EQ(kCondenseSystem.size(), 367U);
  EXPECT_TRUE(kCondenseSystem.ends_with("Answer only with JSON: {\"summary\": \"the shortened part\"}"));
  EXPECT_EQ(kCondenseSystem.find('\n'), std::string_view::npos);
}

std::size_t lines_in(const translate::translator::Call& call) {
  const std::string& u = call.messages.at(1).content;
  return static_cast<std::size_t>(std::ranges::count(u, '\n')) - 4;
}

TEST(NotesUpdate, TimeOutsHalveTheBatchAndAppliedAnswersDoubleIt) {
  Bench b;
  for (std::uint64_t id = 1; id <= 200; ++id) b.hear(id, "line");
  auto never = [] { return false; };
  for (int i = 0; i < 4; ++i) b.chat.push(Reply::nothing());
  for (int i = 0; i < 4; ++i) b.chat.push_text("{}");
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 8; ++i) {
    auto r = b.book.update(b.translator, "", b.manual, never);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->has_value(), i >= 4);
  }
  for (const auto& call : b.chat.calls()) sizes.push_back(lines_in(call));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{24, 12, 6, 4, 4, 8, 16, 24}));
  EXPECT_EQ(b.book.smaller_batch(), std::nullopt);
  EXPECT_EQ(b.book.timeouts(), 0U);
  EXPECT_EQ(b.book.waiting().size(), 200U - 4 - 8 - 16 - 24);
}

TEST(NotesUpdate, FailuresRetryOnceThenDropExactlyThatBatch) {
  Bench b;
  for (std::uint64_t id = 1; id <= 30; ++id) b.hear(id, "line");
  auto never = [] { return false; };
  b.chat.push(Reply::error(ChatError::request("down")));
  EXPECT_FALSE(b.book.update(b.translator, "", b.manual, never));
  EXPECT_EQ(b.book.not_before(), b.t0 + 15s);
  EXPECT_EQ(b.book.waiting().size(), 30U);
  b.chat.push(Reply::error(ChatError::request("down")));
  b.manual.advance(15s);
  EXPECT_FALSE(b.book.update(b.translator, "", b.manual, never));
  EXPECT_EQ(b.book.waiting().size(), 6U);
  EXPECT_EQ(b.book.waiting().front().line.id, 25U);
  EXPECT_EQ(b.book.failures(), 0U);
  EXPECT_EQ(b.book.not_before(), std::nullopt);
  EXPECT_EQ(b.book.last_update(), b.t0 + 15s);
}

TEST(NotesUpdate, UnreadableAnswersKeepThenGiveUpTheBatch) {
  Bench b;
  for (std::uint64_t id = 1; id <= 3; ++id) b.hear(id, "line");
  EXPECT_EQ(b.apply("garbage", 3), Outcome{});
  EXPECT_EQ(b.book.waiting().size(), 3U);
  EXPECT_EQ(b.book.failures(), 1U);
  EXPECT_EQ(b.book.not_before(), b.t0 + 3s);
  EXPECT_EQ(b.apply("garbage", 3), Outcome{});
  EXPECT_TRUE(b.book.waiting().empty());
  EXPECT_EQ(b.book.failures(), 0U);
  EXPECT_EQ(b.book.not_before(), std::nullopt);
}

// A slow model must not eat the wait: each back-off starts when the answer came.
TEST(NotesUpdate, BackOffsCountFromTheAnswer) {
  struct Case {
    const char* what;
    Reply reply;
    std::chrono::seconds wait;
  };
  Case cases[] = {
      {"unreadable", Reply::text("garbage"), 3s},
      {"failed", Reply::error(ChatError::request("down")), 15s},
      {"timed out", Reply::nothing(), 3s},
  };
  for (auto& c : cases) {
    Bench b;
    for (std::uint64_t id = 1; id <= 3; ++id) b.hear(id, "line");
    b.chat.set_responder([&, reply = c.reply](const translate::translator::Call&) {
      b.manual.advance(4500ms);
      return reply;
    });
    (void)b.book.update(b.translator, "", b.manual, [] { return false; });
    EXPECT_EQ(b.book.not_before(), b.t0 + 4500ms + c.wait) << c.what;
    EXPECT_FALSE(b.book.due(b.t0 + 4500ms + c.wait - 1ms)) << c.what;
  }
}

TEST(NotesCondense, QueuedPartsGoFirstAndFailuresDropThemForGood) {
  Bench b;
  b.book.close({"One. Two. Three. Four.", 1, 2});
  b.book.close({"Uno. Dos. Tres. Cuatro.", 3, 4});
  b.hear(5, "line");
  auto never = [] { return false; };
  b.chat.push(Reply::nothing());
  auto r = b.book.update(b.translator, "", b.manual, never);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(b.book.to_condense().size(), 2U);
  EXPECT_EQ(b.book.not_before(), b.t0 + 3s);
  EXPECT_EQ(b.book.timeouts(), 0U);  // condensing keeps the counts
  const auto calls = b.chat.calls();
  const auto& call = calls.back();
  EXPECT_EQ(call.messages.at(0).content, kCondenseSystem);
  EXPECT_EQ(call.messages.at(1).content, "Summary part: One. Two. Three. Four.");

  b.chat.push(Reply::error(ChatError::request("down")));
  EXPECT_FALSE(b.book.update(b.translator, "", b.manual, never));
  EXPECT_EQ(b.book.to_condense(), (std::deque<std::size_t>{1}));
  EXPECT_EQ(b.book.not_before(), b.t0 + 15s);
  EXPECT_EQ(b.book.waiting().size(), 1U);  // no line was asked about
}

TEST(NotesCondense, ShortenedPartMustPassEveryCheck) {
  const std::string old =
      "The team met with Lee about the budget. The budget is ten thousand. Kim will send the "
      "report on Friday. The office move was discussed at length by everyone present.";
  struct Case {
    const char* what;
    std::string answer;
    std::string glossary;
    bool changed;
  } cases[] = {
      {"good", R"({"summary": "Kim will send the report on Friday. The budget is ten thousand."})",
       "", true},
      {"four sentences", R"({"summary": "Kim met. Lee met. The budget. The report."})", "", false},
      {"not lighter", "{\"summary\": \"" + old + "\"}", "", false},
      {"wrong script", R"({"summary": "Kim will send the report. 예산은 만 원입니다."})", "",
       false},
      {"new name", R"({"summary": "Park will send the report on Friday."})", "", false},
      {"name from the glossary", R"({"summary": "Park will send the report on Friday."})",
       "Park", true},
      {"unreadable", "nothing", "", false},
      {"empty", R"({"summary": "  "})", "", false},
  };
  for (const auto& c : cases) {
    Bench b;
    b.book.close({old, 1, 2});
    ASSERT_EQ(b.book.to_condense().size(), 1U);
    b.chat.push_text(c.answer);
    auto r = b.book.condense(b.translator, c.glossary, b.manual, [] { return false; });
    ASSERT_TRUE(r && *r) << c.what;
    EXPECT_EQ((*r)->changed, c.changed) << c.what;
    EXPECT_TRUE(b.book.to_condense().empty()) << c.what;
    EXPECT_EQ(b.book.parts()[0].text != old, c.changed) << c.what;
    EXPECT_EQ(b.book.notes().summary->text, b.book.parts()[0].text) << c.what;
  }
}

TEST(NotesFinish, AllowsTwiceTheBatchesThenDropsTheRest) {
  Bench b;
  for (std::uint64_t id = 1; id <= 100; ++id) b.hear(id, "line");
  b.chat.set_responder([](const auto&) { return Reply::text("unreadable"); });
  base::ManualClock clock;
  b.book.finish(b.translator, "", clock, [] { return false; });
  EXPECT_EQ(b.chat.call_count(), 10U);
  EXPECT_TRUE(b.book.waiting().empty());

  Bench c;
  for (std::uint64_t id = 1; id <= 100; ++id) c.hear(id, "line");
  for (int i = 0; i < 3; ++i) c.chat.push(Reply::error(ChatError::request("down")));
  c.chat.push(Reply::nothing());
  c.book.finish(c.translator, "", clock, [] { return false; });
  EXPECT_EQ(c.chat.call_count(), 1U);  // an error leaves the update step
  EXPECT_TRUE(c.book.waiting().empty());
}

TEST(NotesFinish, ClosesTheOpenPartCondensesItAndGivesWay) {
  Bench b;
  b.hear(1, "The budget is ten thousand and Kim sends the report on Friday at noon");
  NotebookSeam::set_current(b.book, NoteSummary{"The budget is ten. Kim sends. The report. On Friday.", 1, 1});
  b.chat.push_text(R"({"summary": "Kim sends the report on Friday."})");
  b.chat.push_text(R"({"summary": "Kim sends the report."})");
  base::ManualClock clock;
  // A readable answer with nothing new for the line, then the closed part is condensed.
  b.chat.clear_calls();
  const Notes& notes = b.book.finish(b.translator, "", clock, [] { return false; });
  EXPECT_EQ(b.book.current(), std::nullopt);
  ASSERT_EQ(b.book.parts().size(), 1U);
  EXPECT_EQ(notes.summary->text, "Kim sends the report.");

  Bench g;
  g.hear(1, "line");
  g.book.finish(g.translator, "", clock, [] { return true; });
  EXPECT_EQ(g.chat.call_count(), 0U);
  EXPECT_TRUE(g.book.waiting().empty());
}

}  // namespace
}  // namespace lumra::engine::notes
