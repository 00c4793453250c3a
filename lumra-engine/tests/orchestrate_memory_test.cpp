#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

struct Rig {
  std::string summary;
  FakeChat chat;
  std::function<void(TranslationArgs&)> adjust;

  // Line 4 has its translation; recalls are answered with `summary`.
  explicit Rig(std::string s) : summary(std::move(s)) {
    chat.set_responder([this](const tr::Call& call) {
      if (!call.messages.empty() && call.messages.front().content == tr::pack("en-es")->recap) {
        return tr::Reply::text(summary);
      }
      if (last_user(call).find("Mirela will send the report") != std::string::npos) {
        return tr::Reply::text("Mirela enviará el informe.");
      }
      return tr::Reply::text("Hola");
    });
  }
  Running::Body body() {
    return [this](base::Receiver<core::ToTranslator> in, core::EventSender events, core::Flag stop,
                  core::ClockRef clock) {
      auto args = thread_args(std::move(in), events, stop, clock);
      if (adjust) adjust(args);
      translate(std::move(args));
    };
  }
};

TEST(ThreadMemory, ARecallSummaryIsShownOnlyWhenTheLinesOrTheGlossarySupportIt) {
  // Summaries are written, and checked, in the pair's target language.
  struct Case {
    const char* summary;
    const char* glossary;
    bool shown;
    std::vector<std::string> unsupported;
  };
  for (const auto& c : {
           Case{"Mirela enviará el informe.", "", true, {}},
           Case{"Pablo enviará el informe.", "", false, {"Pablo"}},
           Case{"Mirela Ionescu enviará el informe.", "", false, {"Ionescu"}},
           Case{"Mirela Ionescu enviará el informe.", "Mirela (Mirela Ionescu)", true, {}},
       }) {
    SCOPED_TRACE(c.summary);
    Rig f(c.summary);
    Running run(f.body());
    run.send(msg::Glossary{c.glossary});
    run.send(translator_message(std::make_shared<FakeServer>(f.chat)));
    run.send(heard(4, "Mirela will send the report.", run.now()));
    ASSERT_TRUE(run.next_of<core::event::Line>());
    // Shown in the language it was heard in: its translation is its source.
    core::HeardLine french;
    french.id = 5;
    french.text = "bonjour à tous.";
    french.language = "fr";
    french.heard_at = run.now();
    run.send(msg::Line{french});
    ASSERT_TRUE(run.next_of<core::event::Line>());
    f.chat.clear_calls();
    run.send(msg::Recall{60s});
    auto recall = run.next_of<core::event::Recall>();
    ASSERT_TRUE(recall);
    EXPECT_EQ(recall->first_line, 4u);
    EXPECT_EQ(recall->last_line, 5u);
    EXPECT_EQ(recall->summary.has_value(), c.shown);
    EXPECT_EQ(recall->withheld, !c.shown);
    EXPECT_EQ(recall->withheld_summary.has_value(), !c.shown);
    EXPECT_EQ(recall->unsupported, c.unsupported);
    auto calls = f.chat.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].max_tokens, 160u);
    EXPECT_EQ(calls[0].messages.front().content, tr::pack("en-es")->recap);
    EXPECT_EQ(last_user(calls[0]),
              "Mirela will send the report. | Mirela enviará el informe.\nbonjour à tous.");
  }
}

core::Pack pack(std::string id, std::vector<std::pair<std::string, std::string>> terms) {
  core::Pack p;
  p.id = std::move(id);
  for (auto& [source, target] : terms) p.entries.push_back(core::Entry{source, target});
  return p;
}

TEST(ThreadMemory, APackAlreadyOnIsNotWatchedAgain) {
  Rig f("");
  const auto agile = pack(
      "agile", {{"sprint review", "revisión"}, {"backlog", "pendientes"}, {"velocity", "ritmo"}});
  const auto finance =
      pack("finance", {{"cash flow", "flujo"}, {"ledger", "libro"}, {"accrual", "devengo"}});
  f.adjust = [&](TranslationArgs& a) {
    translate::terms::Pack on;
    on.id = agile.id;
    a.memory.packs.push_back(std::move(on));
  };
  Running run(f.body());
  run.send(msg::AutoPacks{{agile, finance}});
  run.send(heard(1,
                 "the sprint review covers the backlog and velocity, the cash flow, the "
                 "ledger and every accrual.",
                 run.now()));
  run.send(translator_message(std::make_shared<FakeServer>(f.chat)));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  std::vector<std::string> on;
  for (const auto& e : run.seen()) {
    if (auto* n = notice_of<core::notice::PackOn>(e)) on.push_back(n->id);
  }
  EXPECT_EQ(on, std::vector<std::string>{"finance"});
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
