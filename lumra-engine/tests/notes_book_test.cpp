#include <gtest/gtest.h>

#include <future>

#include "lumra/engine/notes/book.hpp"
#include "notes_support.hpp"

namespace lumra::engine::notes {
namespace {

using namespace testing;
using Pairs = std::vector<std::pair<std::uint64_t, Label>>;
using Resolved = std::vector<SpeakerBook::Resolved>;

struct Book {
  base::ManualClock clock;
  std::pair<base::Sender<Said>, base::Receiver<Said>> said = base::unbounded<Said>();
  SpeakerBook book{std::move(said.second), true, true, clock};
  void answer(Said s) { ASSERT_TRUE(said.first.send(std::move(s))); }
};

TEST(SpeakerBook, WithoutASpeakerThreadNothingWaits) {
  SpeakerBook book(std::nullopt, true, true);
  EXPECT_EQ(book.speaker_of(1), std::nullopt);
  auto [lines, resolved] = book.labelled(1);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(resolved.empty());
  book.unlabelled(1, false, "Hi, I'm Mirel");
  EXPECT_EQ(book.label(2), "Speaker 2");
}

TEST(SpeakerBook, AnswersAreFiledAndALaterChangeWins) {
  Book b;
  b.answer({1, std::nullopt, {}, {}});
  EXPECT_EQ(b.book.speaker_of(1), std::nullopt);  // answered without a label: no wait
  b.answer({3, 2, {{2, 1}}, {}});
  b.answer({2, 2, {{1, 1}, {5, 2}}, {}});  // two answers in one wait; line 2 relabelled
  EXPECT_EQ(b.book.speaker_of(2), 1U);
  EXPECT_EQ(b.book.speaker_of(3), 2U);
  auto [lines, resolved] = b.book.labelled(4);
  EXPECT_EQ(lines, (Pairs{{1, 1}}));
  EXPECT_EQ(b.book.labelled(6).first, (Pairs{{5, 2}}));
}

TEST(SpeakerBook, LateAnswersAreDroppedAndTheWaitEndsAt500Ms) {
  Book b;
  auto waiting = std::async(std::launch::async, [&] { return b.book.speaker_of(4); });
  ASSERT_TRUE(b.clock.wait_for_sleepers(1));
  b.clock.advance(499ms);
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  b.clock.advance(1ms);
  EXPECT_EQ(waiting.get(), std::nullopt);
  b.answer({4, 1, {}, {}});  // too late for line 4
  b.answer({5, 2, {}, {}});
  EXPECT_EQ(b.book.speaker_of(5), 2U);
  b.answer({6, 3, {}, {}});
  b.book.read_answers(0ms);  // read ahead, found later
  EXPECT_EQ(b.book.speaker_of(6), 3U);
}

TEST(SpeakerBook, MergesCarryNames) {
  Book b;
  b.book.name(1, "Mirel");
  b.book.name(3, "Kovet");
  b.answer({1, 2, {}, {{1, 2}, {3, 1}}});
  (void)b.book.speaker_of(1);
  EXPECT_EQ(b.book.label(2), "Mirel");  // moved to the unnamed kept label
  EXPECT_EQ(b.book.label(1), "Kovet");  // label 1 had lost its name by then
  EXPECT_EQ(b.book.label(3), "Speaker 3");
  b.answer({2, 2, {}, {{2, 4}}});
  b.book.name(4, "Betram");
  (void)b.book.speaker_of(2);
  EXPECT_EQ(b.book.label(4), "Betram");  // the retired name is dropped
  EXPECT_EQ(b.book.take_merges(), (std::vector<std::pair<Label, Label>>{{1, 2}, {3, 1}, {2, 4}}));
  EXPECT_TRUE(b.book.take_merges().empty());
}

TEST(SpeakerBook, IntroductionsWaitForALabel) {
  Book b;
  b.book.unlabelled(1, false, "Hi everyone, I'm Mirel");
  b.book.unlabelled(2, false, "Hello, my name is Kovet");
  b.book.unlabelled(3, true, "I'm Betram");   // labelled lines are not queued
  b.book.unlabelled(4, false, "The budget is fine");
  b.answer({5, 1, {{1, 1}}, {}});
  EXPECT_EQ(b.book.speaker_of(5), 1U);
  auto [lines, resolved] = b.book.labelled(5);
  EXPECT_EQ(lines, (Pairs{{1, 1}}));
  EXPECT_EQ(resolved, (Resolved{{1, 1, "Hi everyone, I'm Mirel"}}));
  b.answer({6, 1, {{2, 2}}, {}});
  (void)b.book.speaker_of(6);
  EXPECT_TRUE(b.book.labelled(6).second.empty());  // line 2's introduction was dropped
}

TEST(SpeakerBook, NamesAndConsent) {
  Book b;
  b.book.name(3, std::nullopt);
  EXPECT_EQ(b.book.label(3), "Speaker 3");
  EXPECT_EQ(b.book.suggestion(nullptr, "", true, 3, "my name is Mirel"), std::nullopt);
  b.book.name(2, "Kim");
  b.book.set_consent(true, false);
  EXPECT_EQ(b.book.label(2), "Speaker 2");
  EXPECT_EQ(b.book.suggestion(nullptr, "", true, 4, "my name is Mirel"), std::nullopt);
  SpeakerBook no_names(std::nullopt, true, false);
  EXPECT_EQ(no_names.suggestion(nullptr, "", true, 1, "my name is Mirel"), std::nullopt);
}

TEST(SpeakerBook, SuggestionsAskTheModelOrReadTheIntroduction) {
  Book b;
  FakeChat chat;
  Translator<FakeChat> translator{chat, ko_en()};
  chat.push_text(R"({"name": null})");
  EXPECT_EQ(b.book.suggestion(&translator, "", true, 1, "This is Great news for Friday"),
            std::nullopt);
  ASSERT_EQ(chat.call_count(), 1U);
  auto call = chat.calls()[0];
  EXPECT_EQ(call.messages[0].content, kNamesSystem);
  EXPECT_EQ(call.messages[1].content, "This is Great news for Friday");
  EXPECT_EQ(call.max_tokens, 40U);
  chat.push_text("```json\n{\"name\": \"Mirel\"}\n```");
  EXPECT_EQ(b.book.suggestion(&translator, "", true, 1, "Hi, I'm Mirel"), "Mirel");
  EXPECT_EQ(b.book.label(1), "Mirel");
  EXPECT_EQ(b.book.suggestion(&translator, "", true, 1, "I'm Mirel again"), std::nullopt);
  EXPECT_EQ(chat.call_count(), 2U);  // a named label never reaches the model
  chat.push_text("gibberish");       // unreadable: the introduction rules decide
  EXPECT_EQ(b.book.suggestion(&translator, "", true, 2, "my name is Kovet"), "Kovet");
  chat.push(Reply::error(ChatError::request("down")));
  EXPECT_EQ(b.book.suggestion(&translator, "", true, 3, "my name is Betram"), "Betram");
  EXPECT_EQ(b.book.suggestion(nullptr, "", false, 4, "my name is Betram"), std::nullopt);
  EXPECT_EQ(b.book.suggestion(nullptr, "", true, 4, "we ship on Friday"), std::nullopt);
}

TEST(SpeakerBook, GlossaryNamesAreGivenOnce) {
  Book b;
  const std::string glossary = "Mireille (미레유)\nMirella (미렐라)";
  auto first = b.book.suggestion(nullptr, glossary, true, 1, "my name is Mirel");
  auto second = b.book.suggestion(nullptr, glossary, true, 2, "my name is Mirel");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->starts_with("Mirei") || first->starts_with("Mirell")) << *first;
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace lumra::engine::notes
