#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lumra/engine/orchestrate/bilingual.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

using bilingual::Bilingual;
using side::Step;

notes::Notes sample_notes() {
  notes::Notes n;
  n.summary = notes::NoteSummary{"  Se aprobó el plan.  ", 0, 1};
  n.topics = {{"Presupuesto", 0}, {"", 1}};
  n.decisions = {{"Se aprobó el plan.", {1}, std::nullopt}};
  n.actions = {{"Enviar el informe", std::string("Ana"), std::string("viernes"), {2}, {}}};
  return n;
}

const auto kNever = [] { return false; };

struct Fixture {
  FakeChat chat = table_chat({{"Se aprobó el plan.", "The plan was approved."},
                              {"Presupuesto", "Budget"},
                              {"Enviar el informe", "Send the report"},
                              {"Ana", "Ana"},
                              {"viernes", "Friday"}});
  tr::PairPack pair = *tr::pack("en-es");
  base::Instant t0{};
  Bilingual b;

  Fixture() { b.set(true); }
  Step step(const notes::Notes& n, base::Instant at, const tr::Until& stop = kNever) {
    return b.step(pair, chat, n, "", "", at, stop);
  }
  void all(const notes::Notes& n) {
    for (int i = 0; i < 20 && b.due(n, t0); ++i) ASSERT_EQ(step(n, t0), Step::Handled);
  }
};

TEST(BilingualNotes, TextsAreTrimmedListedOnceInNotesOrder) {
  EXPECT_EQ(bilingual::texts(sample_notes()),
            (std::vector<std::string>{"Se aprobó el plan.", "Presupuesto", "Enviar el informe",
                                      "Ana", "viernes"}));
  EXPECT_TRUE(bilingual::texts(notes::Notes{}).empty());
}

TEST(BilingualNotes, EachTextIsAskedOnceOnTheLocalLaneAndReportedInReverse) {
  Fixture f;
  auto n = sample_notes();
  f.all(n);
  auto calls = f.chat.calls();
  ASSERT_EQ(calls.size(), 5u);  // the shared summary and decision text once
  for (const auto& c : calls) {
    EXPECT_EQ(c.operation, tr::Operation::ChatOnDeviceUntil);
    EXPECT_EQ(c.max_tokens, 400u);
    // The reverse pair's own prompt: Spanish into English.
    EXPECT_EQ(c.messages.front().content, tr::pack("es-en")->system_text(""));
  }
  auto report = f.b.changed(n, f.pair);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->from, "es");
  EXPECT_EQ(report->language, "en");
  EXPECT_TRUE(report->complete);
  ASSERT_EQ(report->texts.size(), 5u);
  EXPECT_EQ(report->texts[0], (core::TextPair{"Se aprobó el plan.", "The plan was approved."}));
  EXPECT_FALSE(f.b.changed(n, f.pair));  // unchanged: nothing to report
}

TEST(BilingualNotes, RejectedAnswersCountAsHandledWithoutATranslation) {
  struct Case {
    const char* name;
    std::string text, answer;
  };
  const std::vector<Case> cases = {
      {"drops a number", "Son 12 personas", "There are people"},
      {"flips a negation", "No vamos a firmar", "We will sign"},
      {"empty", "Presupuesto", "   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.chat = table_chat({{c.text, c.answer}});
    notes::Notes n;
    n.topics = {{c.text, 0}};
    EXPECT_EQ(f.step(n, f.t0), Step::Handled);
    EXPECT_FALSE(f.b.due(n, f.t0));
    auto report = f.b.changed(n, f.pair);
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->texts.empty());
    EXPECT_TRUE(report->complete);
  }
}

TEST(BilingualNotes, WrongScriptIsAskedAgainStrictly) {
  Fixture f;
  f.pair = *tr::pack("en-ko");  // notes in Korean, translated into English
  f.chat.push_text("회의 예산");
  f.chat.push_text("The meeting budget");
  notes::Notes n;
  n.topics = {{"회의 예산", 0}};
  EXPECT_EQ(f.step(n, f.t0), Step::Handled);
  auto calls = f.chat.calls();
  ASSERT_EQ(calls.size(), 2u);
  auto reverse = *tr::pack("ko-en");
  EXPECT_EQ(calls[1].messages.front().content,
            reverse.strict_system(calls[0].messages.front().content));
  auto report = f.b.changed(n, f.pair);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->texts.size(), 1u);
  EXPECT_EQ(report->texts[0].second, "The meeting budget");
}

TEST(BilingualNotes, TwoFailuresGiveATextUpAndEachWaitsFifteenSeconds) {
  Fixture f;
  f.chat = FakeChat();
  f.chat.set_responder([](const tr::Call&) { return tr::Reply::error(tr::Error::request("down")); });
  notes::Notes n;
  n.topics = {{"Presupuesto", 0}};
  EXPECT_EQ(f.step(n, f.t0), Step::Failed);
  EXPECT_FALSE(f.b.due(n, f.t0 + 14s));
  EXPECT_TRUE(f.b.due(n, f.t0 + 15s));
  auto report = f.b.changed(n, f.pair);
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->complete);
  EXPECT_EQ(f.step(n, f.t0 + 15s), Step::Failed);
  EXPECT_FALSE(f.b.due(n, f.t0 + 60s));  // given up: handled
  report = f.b.changed(n, f.pair);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->complete);
  EXPECT_TRUE(report->texts.empty());
}

TEST(BilingualNotes, AnInterruptedRequestWaitsThreeSecondsAndStaysOpen) {
  Fixture f;
  notes::Notes n;
  n.topics = {{"Presupuesto", 0}};
  EXPECT_EQ(f.step(n, f.t0, [] { return true; }), Step::Interrupted);
  EXPECT_FALSE(f.b.due(n, f.t0 + 2s));
  EXPECT_TRUE(f.b.due(n, f.t0 + 3s));
  EXPECT_EQ(f.step(n, f.t0 + 3s), Step::Handled);
  EXPECT_FALSE(f.b.due(n, f.t0 + 3s));
}

TEST(BilingualNotes, SwitchingOffAndOnReportsAgainWithoutNewRequests) {
  Fixture f;
  auto n = sample_notes();
  f.all(n);
  ASSERT_TRUE(f.b.changed(n, f.pair));
  auto asked = f.chat.call_count();
  f.b.set(false);
  EXPECT_FALSE(f.b.due(n, f.t0));
  EXPECT_FALSE(f.b.changed(n, f.pair));
  f.b.set(true);
  EXPECT_FALSE(f.b.due(n, f.t0));
  auto again = f.b.changed(n, f.pair);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->texts.size(), 5u);
  EXPECT_EQ(f.chat.call_count(), asked);
}

TEST(BilingualNotes, ARemovedTopicLeavesTheNextReport) {
  Fixture f;
  auto n = sample_notes();
  f.all(n);
  ASSERT_TRUE(f.b.changed(n, f.pair));
  n.topics.clear();
  auto report = f.b.changed(n, f.pair);
  ASSERT_TRUE(report);
  for (const auto& [text, _] : report->texts) EXPECT_NE(text, "Presupuesto");
  EXPECT_FALSE(f.b.work().handled("Presupuesto"));
}

TEST(BilingualNotes, OffOrWithoutAReversePairNothingIsAskedOrReported) {
  Fixture f;
  auto n = sample_notes();
  f.b.set(false);
  EXPECT_FALSE(f.b.due(n, f.t0));
  f.b.finish(f.pair, f.chat, n, "", "", base::real_clock(), kNever);
  EXPECT_FALSE(f.b.changed(n, f.pair));
  EXPECT_EQ(f.chat.call_count(), 0u);
}

TEST(BilingualNotes, FinishTranslatesWhatIsLeftUntilTheStopTest) {
  Fixture f;
  auto n = sample_notes();
  base::ManualClock clock;
  int asked = 0;
  f.b.finish(f.pair, f.chat, n, "", "", clock, [&] { return ++asked > 3; });
  // Each request polls the test once; the loop checks it before each step.
  EXPECT_FALSE(f.b.work().handled("viernes"));
  EXPECT_TRUE(f.b.work().handled("Se aprobó el plan."));
  f.b.finish(f.pair, f.chat, n, "", "", clock, kNever);
  auto report = f.b.changed(n, f.pair);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->complete);
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
