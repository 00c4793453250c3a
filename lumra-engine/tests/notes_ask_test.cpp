#include <gtest/gtest.h>

#include <random>

#include "lumra/engine/notes/ask.hpp"
#include "lumra/engine/notes/so_far.hpp"
#include "notes_support.hpp"

namespace lumra::engine::notes::ask {
namespace {

using namespace notes::testing;
using Positions = std::vector<std::size_t>;
using Ids = std::vector<std::uint64_t>;
namespace grounding = translate::checks::grounding;

const WordFn kEnglish = &grounding::english;

// Line `id` whose cost (text + 8) is `cost`; filler words match no question.
NoteLine sized(std::uint64_t id, std::size_t cost, std::string_view word = "") {
  std::string text(word);
  if (!text.empty()) text += ' ';
  text.resize(cost - 8, 'z');
  return {text, "", std::nullopt, id};
}

Transcript filled(std::size_t n, std::size_t cost) {
  Transcript t;
  for (std::size_t i = 0; i < n; ++i) t.add(sized(i + 1, cost));
  return t;
}

Positions range(std::size_t from, std::size_t to) {
  Positions out;
  for (std::size_t p = from; p < to; ++p) out.push_back(p);
  return out;
}

TEST(AskTranscript, KeepsTheNewest5000) {
  Transcript t;
  for (std::uint64_t id = 1; id <= 5001; ++id) t.add({"x", "", std::nullopt, id});
  EXPECT_EQ(t.size(), 5000U);
  EXPECT_EQ(t[0].id, 2U);
  EXPECT_EQ(t.position_of(1), std::nullopt);
}

TEST(AskExcerpt, ShortMeetingsAreShownWhole) {
  EXPECT_EQ(excerpt(filled(48, 9000 / 48 + 0), {}, "budget", kEnglish), range(0, 48));
  EXPECT_TRUE(excerpt(Transcript{}, {}, "budget", kEnglish).empty());
  // A 49th line, however short, switches to scoring: only the eight newest are offered.
  Transcript t = filled(48, 9000 / 48);
  t.add(sized(49, 9));
  EXPECT_EQ(excerpt(t, {}, "budget", kEnglish), range(41, 49));
}

TEST(AskExcerpt, BudgetAndLimits) {
  // Eight newest offered, newest first, as far as the budget allows.
  EXPECT_EQ(excerpt(filled(60, 2000), {}, "budget", kEnglish), range(56, 60));
  // A line that costs more than the whole budget is passed over.
  Transcript t = filled(60, 100);
  t.add(sized(61, 9001, "budget"));
  EXPECT_EQ(excerpt(t, {}, "budget", kEnglish), range(53, 60));
  // More than 48 candidates: exactly 48 shown.
  Transcript many;
  for (std::uint64_t id = 1; id <= 200; ++id) many.add(sized(id, 20, "budget"));
  EXPECT_EQ(excerpt(many, {}, "budget", kEnglish).size(), 48U);
}

TEST(AskExcerpt, EqualScoresOfferTheNewerLineFirst) {
  Transcript t = filled(40, 3000);
  Transcript marked;
  for (std::size_t p = 0; p < 40; ++p) {
    marked.add(p == 10 || p == 30 ? sized(p + 1, 3000, "budget") : sized(p + 1, 3000));
  }
  EXPECT_EQ(excerpt(marked, {}, "budget", kEnglish), (Positions{29, 30, 31}));
}

TEST(AskExcerpt, NotesItemsAndTopicsScore) {
  Transcript t;
  for (std::uint64_t id = 1; id <= 6000; ++id) t.add(sized(id, 1000));
  // Held lines are 1001..6000, at positions 0..4999.
  Notes notes;
  notes.decisions.push_back({"Budget approved", {5}, std::nullopt});  // dropped line: nothing
  notes.actions.push_back({"Unrelated task", std::nullopt, std::nullopt, {2000}, std::nullopt});
  notes.topics = {{"Budget", 3000}, {"Other", 3002}};
  auto shown = excerpt(t, notes, "budget", kEnglish);
  // Topic lines 3000 and 3001 (positions 1999, 2000) score 1 and bring their neighbours;
  // the action's line is offered alone; then the newest lines as far as the budget goes.
  EXPECT_EQ(shown, (Positions{999, 1998, 1999, 2000, 2001, 4996, 4997, 4998, 4999}));
}

TEST(AskSupporting, GreedyCoverOfAtMostThreeLines) {
  Transcript t;
  t.add({"alpha bravo", "", std::nullopt, 1});
  t.add({"charlie delta", "", std::nullopt, 2});
  t.add({"alpha bravo", "", std::nullopt, 3});
  t.add({"echo", "", std::string("foxtrot"), 4});
  t.add({"golf", "", std::nullopt, 5});
  const Positions all = range(0, 5);
  EXPECT_EQ(supporting("alpha bravo charlie delta", t, all, kEnglish), (Ids{2, 3}));
  // Four lines of one new word each: the three highest numbers, never a fourth.
  EXPECT_EQ(supporting("alpha charlie echo golf", t, all, kEnglish), (Ids{3, 4, 5}));
  EXPECT_EQ(supporting("foxtrot", t, all, kEnglish), (Ids{4}));
  EXPECT_TRUE(supporting("hotel india", t, all, kEnglish).empty());
  EXPECT_EQ(supporting("alpha", t, Positions{0, 9}, kEnglish), (Ids{1}));
}

TEST(AskRequest, UserMessageByteForByte) {
  Transcript t;
  for (std::uint64_t id = 1; id <= 6; ++id) t.add({"line" + std::to_string(id), "", std::nullopt, id});
  Transcript u;
  u.add({"안녕", "Hello", std::string("Kim"), 10});
  u.add({"same", "same", std::nullopt, 11});
  Notes notes;
  notes.summary = NoteSummary{"We met.", 1, 2};
  notes.decisions.push_back({"Ship", {1, 2}, std::nullopt});
  notes.decisions.push_back({"Wait", {}, std::nullopt});
  notes.actions.push_back({"Write", std::string("Kim"), std::string("Friday"), {3}, std::nullopt});
  notes.actions.push_back({"Call", std::nullopt, std::string("Monday"), {}, std::nullopt});
  notes.actions.push_back({"Mail", std::nullopt, std::nullopt, {4}, std::nullopt});
  notes.topics.push_back({"Not written", 1});
  EXPECT_EQ(request(t, notes, Positions{1, 2, 4, 9}, "Who?"),
            "Meeting notes so far:\nSummary: We met.\nDecided: Ship [1, 2]\nDecided: Wait []\n"
            "To do: Write (Kim, Friday) [3]\nTo do: Call (Monday) []\nTo do: Mail [4]\n"
            "\nLines of the meeting (excerpts in order; \u2026 marks lines left out):\n"
            "\u2026\n[2] line2\n[3] line3\n\u2026\n[5] line5\n\u2026\n\nQuestion: Who?");
  EXPECT_EQ(request(u, {}, Positions{0, 1}, "Q"),
            "Meeting notes so far:\nSummary: (none)\n"
            "\nLines of the meeting (excerpts in order; \u2026 marks lines left out):\n"
            "[10] Kim: 안녕 | Hello\n[11] same\n\nQuestion: Q");
  EXPECT_TRUE(request(u, {}, Positions{}, "Q").ends_with("left out):\n\nQuestion: Q"));
}

TEST(AskParse, LineNumbers) {
  struct Case {
    const char* json;
    std::optional<std::uint64_t> number;
  } cases[] = {
      {"12", 12},           {"\"[12]\"", 12},  {"\" [ 7 ] \"", 7},      {"\"+5\"", 5},
      {"\"[[3]]\"", 3},     {"-1", {}},        {"1.5", {}},              {"true", {}},
      {"null", {}},         {"[1]", {}},       {"{}", {}},               {"\"1a\"", {}},
      {"\"\"", {}},         {"\"18446744073709551616\"", {}},           {"\"-3\"", {}},
      {"18446744073709551615", 18446744073709551615ULL},                 {"\"1 2\"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(base::Json::parse(c.json)), c.number) << c.json;
}

struct Meeting {
  Bench b;
  Transcript t;
  Notes notes;
  Meeting() {
    t.add({"We met this morning to talk", "", std::nullopt, 10});
    t.add({"The budget is twelve thousand", "", std::string("Kim"), 11});
    t.add({"Lee will check the numbers", "", std::nullopt, 12});
    t.add({"Nothing else was raised", "", std::nullopt, 13});
    t.add({"The office moves in spring", "", std::nullopt, 14});
    notes.decisions.push_back({"Approve the plan", {13}, std::nullopt});
  }
  Answered check(std::string_view reply, Positions shown = {0, 1, 2, 3, 4},
                 std::string_view question = "What about the budget?") {
    return ask::check(reply, t, notes, shown, question, b.translator, "");
  }
};

TEST(AskCheck, Outcomes) {
  using namespace answered;
  struct Case {
    const char* what;
    std::string reply;
    Positions shown;
    Answered expected;
  } cases[] = {
      {"wrapped, bracketed string", R"(Sure: {"answer": "twelve thousand", "lines": ["[11]", 13]})",
       {0, 1, 2, 3, 4}, Found{"twelve thousand", {11, 13}}},
      {"two objects", R"({"answer": "x", "lines": [1]} {"answer": "y"})", {0}, Unavailable{}},
      {"no object", "the budget", {0}, Unavailable{}},
      {"empty answer", R"({"answer": "", "lines": []})", {0}, NotSaid{}},
      {"no readable line", R"({"answer": "twelve", "lines": [-1, 1.5, true]})", {0}, NotSaid{}},
      {"answer not a string", R"({"answer": 12, "lines": [11]})", {0}, NotSaid{}},
      {"repeated, out of order", R"({"answer": "twelve", "lines": [12, 11, 12]})",
       {0, 1, 2, 3, 4}, Found{"twelve", {11, 12}}},
      {"cited lines not shown; shown lines cover it",
       R"({"answer": "Lee will check the budget", "lines": [14]})", {1, 2},
       Found{"Lee will check the budget", {11, 12}}},
      {"the neighbour carries it", R"({"answer": "met this morning", "lines": [11]})",
       {0, 1, 2, 3, 4}, Found{"met this morning", {11}}},
      {"a decision citing the line", R"({"answer": "approve the plan", "lines": [13]})",
       {0, 1, 2, 3, 4}, Found{"approve the plan", {13}}},
      {"a number nobody said", R"({"answer": "budget 15000", "lines": [11]})", {1},
       Withheld{"budget 15000", {"15000"}}},
      {"a word of the question", R"({"answer": "about twelve", "lines": [11]})", {1},
       Found{"about twelve", {11}}},
      {"speaker label", R"({"answer": "Kim", "lines": [11]})", {1}, Found{"Kim", {11}}},
  };
  for (const auto& c : cases) {
    Meeting m;
    EXPECT_EQ(m.check(c.reply, c.shown), c.expected) << c.what;
  }
  Meeting m;
  auto number_in_question =
      m.check(R"({"answer": "budget 15000", "lines": [11]})", {1}, "Is it 15000?");
  EXPECT_EQ(number_in_question, (Answered{Withheld{"budget 15000", {"15000"}}}));
}

TEST(AskAnswer, NoLinesAskNothingAndAWithheldAnswerIsAskedOnce) {
  Meeting m;
  auto never = [] { return false; };
  Bench empty;
  auto none = answer(empty.translator, Transcript{}, {}, "", Asked::received("Q", 7), never);
  ASSERT_TRUE(none && *none);
  EXPECT_EQ(**none, (Answer{answered::NoLines{}, "Q", 7}));
  EXPECT_EQ(empty.chat.call_count(), 0U);

  m.b.chat.push_text(R"({"answer": "budget 15000 salaries", "lines": [11]})");
  m.b.chat.push_text("no json");
  auto asked = Asked::received("  What about the budget?  ", 3);
  auto r = answer(m.b.translator, m.t, m.notes, " Kim = 김 ", asked, never);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, (Answer{answered::Unavailable{}, "What about the budget?", 3}));
  auto calls = m.b.chat.calls();
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[0].messages[0].content,
            std::string(ko_en().question) + "\n\nNames and terms: Kim = 김");
  EXPECT_EQ(calls[0].max_tokens, 240U);
  EXPECT_EQ(calls[1].messages[1].content,
            calls[0].messages[1].content +
                "\n\nYour last answer used words the lines do not have: 15000, salaries. Answer "
                "again in the words of the lines, or with an empty answer if they do not say.");
  EXPECT_EQ(calls[0].operation, translate::translator::Operation::ChatOnDeviceUntil);

  Meeting holding;
  holding.b.chat.push_text(R"({"answer": "", "lines": []})");
  Asked third = Asked::received("Q", 1);
  third.tries = 2;
  auto h = answer(holding.b.translator, holding.t, holding.notes, "", third, [] { return false; });
  ASSERT_TRUE(h && *h);
  EXPECT_EQ((*h)->answered, (Answered{answered::NotSaid{}}));
  EXPECT_EQ(holding.b.chat.calls()[0].operation,
            translate::translator::Operation::ChatOnDeviceHolding);

  Meeting gave_way;
  auto g = answer(gave_way.b.translator, gave_way.t, gave_way.notes, "", Asked::received("Q", 1),
                  [] { return true; });
  ASSERT_TRUE(g);
  EXPECT_FALSE(*g);
}

TEST(AskAnswer, QuestionIsCutTo300Characters) {
  std::string q;
  for (int i = 0; i < 301; ++i) q += "회";
  EXPECT_EQ(Asked::received(q, 1).question.size(), 300U * 3);
  EXPECT_EQ(Asked::received(" \t?\n", 1).question, "?");
}

TEST(AskAnswer, EventCarriesTheOutcome) {
  auto found = event_answer({answered::Found{"yes", {3}}, "Q", 9});
  EXPECT_EQ(found.outcome, "found");
  EXPECT_EQ(found.text, "yes");
  EXPECT_EQ(found.lines, (Ids{3}));
  auto withheld = event_answer({answered::Withheld{"x 5", {"5"}}, "Q", 9});
  EXPECT_EQ(withheld.outcome, "withheld");
  EXPECT_EQ(withheld.withheld_answer, "x 5");
  EXPECT_EQ(withheld.text, std::nullopt);
  EXPECT_EQ(event_answer({answered::NotSaid{}, "Q", 1}).outcome, "not-said");
  EXPECT_EQ(event_answer({answered::NoLines{}, "Q", 1}).outcome, "no-lines");
  EXPECT_EQ(event_answer({answered::Unavailable{}, "Q", 1}).outcome, "unavailable");
  EXPECT_TRUE(interrupts(core::to_translator::Line{}));
  EXPECT_TRUE(interrupts(core::to_translator::Ask{}));
  EXPECT_TRUE(interrupts(core::to_translator::FinishNotes{}));
  EXPECT_FALSE(interrupts(core::to_translator::Glossary{}));
}

TEST(AskAnswer, GivesWayTwiceAtMostThenHoldsTheModel) {
  std::deque<core::ToTranslator> pending;
  auto [tx, rx] = base::unbounded<core::ToTranslator>();
  std::atomic<bool> stop{false};
  Asked asked = Asked::received("Q", 1);
  ASSERT_TRUE(tx.send(core::to_translator::Glossary{"x"}));
  EXPECT_FALSE(give_way(asked, pending, rx, stop)());
  ASSERT_TRUE(tx.send(core::to_translator::Line{}));
  EXPECT_TRUE(give_way(asked, pending, rx, stop)());
  EXPECT_EQ(pending.size(), 2U);
  asked.tries = 2;
  EXPECT_FALSE(give_way(asked, pending, rx, stop)());
  stop = true;
  EXPECT_TRUE(give_way(asked, pending, rx, stop)());
}

TEST(AskMeetingSoFar, KeepTakeAndClear) {
  so_far::MeetingSoFar memory;
  so_far::MeetingSoFar shared = memory;
  memory.clear();
  EXPECT_FALSE(shared.take());
  so_far::Kept first;
  first.transcript.add({"first", "", std::nullopt, 1});
  memory.keep(std::move(first));
  so_far::Kept second;
  second.notebook.emplace();
  second.transcript.add({"second", "", std::nullopt, 2});
  shared.keep(std::move(second));
  auto taken = memory.take();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->notebook);
  EXPECT_EQ(taken->transcript[0].text, "second");
  EXPECT_FALSE(shared.take());
}

// Hostile replies to a question: an outcome always, never a crash.
TEST(AskCheck, HostileRepliesAreBounded) {
  Meeting m;
  // Nested past what the readers take: no answer to read.
  std::string deep = "{\"lines\": " + std::string(50000, '[') + std::string(50000, ']') + "}";
  EXPECT_EQ(m.check(deep), (Answered{answered::Unavailable{}}));
  std::mt19937 rng(12);
  const std::string_view pieces[] = {"{", "}", "[", "]", "\"", ":", ",", "\"answer\"",
                                     "\"lines\"", "\"[11]\"", "11", "-1", "1e400", "\xff",
                                     "\"budget\"", " ", "null", "\"+12\""};
  for (int round = 0; round < 2000; ++round) {
    std::string reply;
    std::size_t n = rng() % 30;
    for (std::size_t i = 0; i < n; ++i) reply += pieces[rng() % std::size(pieces)];
    (void)m.check(reply);
  }
}

}  // namespace
}  // namespace lumra::engine::notes::ask
