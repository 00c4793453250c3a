#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

struct Fixture {
  FakeChat chat = table_chat({{"we need more time", "Necesitamos más tiempo"},
                              {"the plan is ready", "El plan está listo"},
                              {"see you soon", "Hasta pronto"}});
  std::shared_ptr<ServerScript> script = std::make_shared<ServerScript>();
  std::function<void(TranslationArgs&)> adjust;
  Starter starter;

  Running::Body body() {
    return [this](base::Receiver<core::ToTranslator> in, core::EventSender events,
                  core::Flag stop, core::ClockRef clock) {
      auto args = thread_args(std::move(in), events, stop, clock);
      args.starter = starter;
      if (adjust) adjust(args);
      translate(std::move(args));
    };
  }
  ServerBox server() { return std::make_shared<FakeServer>(chat, script); }
};

std::vector<std::uint64_t> line_ids(const std::vector<core::Event>& events) {
  std::vector<std::uint64_t> ids;
  for (const auto& e : events) {
    if (auto* l = as<core::event::Line>(e)) ids.push_back(l->line.id);
  }
  return ids;
}

TEST(TranslationThread, LinesWaitForTheTranslatorAndGetTheGlossarySentBefore) {
  Fixture f;
  Running run(f.body());
  run.send(msg::Glossary{"plan (proyecto)"});
  run.send(heard(1, "we need more time.", run.now()));
  run.send(heard(2, "the plan is ready.", run.now()));
  ASSERT_TRUE(run.quiet());
  run.send(translator_message(f.server()));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationWarming>());
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  auto first = run.next_of<core::event::Line>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->line.id, 1u);
  EXPECT_EQ(first->line.target, "Necesitamos más tiempo");
  EXPECT_EQ(first->line.via, "device");
  EXPECT_EQ(first->line.language, "en");
  EXPECT_EQ(first->line.target_language, "es");
  auto timing = run.next_of<core::event::Timing>();
  ASSERT_TRUE(timing);
  EXPECT_EQ(timing->id, 1u);
  auto second = run.next_of<core::event::Line>();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->line.id, 2u);
  bool glossary_in_prompt = false;
  for (const auto& call : f.chat.calls()) {
    for (const auto& m : call.messages) {
      if (m.content.find("proyecto") != std::string::npos) glossary_in_prompt = true;
    }
  }
  EXPECT_TRUE(glossary_in_prompt);
}

TEST(TranslationThread, LineAfterListeningEndedIsOnlyDiscarded) {
  Fixture f;
  Running run(f.body());
  run.send(translator_message(f.server()));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  run.send(msg::ListeningEnded{});
  run.send(heard(4, "we need more time.", run.now()));
  auto discard = run.next_of<core::event::Discard>();
  ASSERT_TRUE(discard);
  EXPECT_EQ(discard->id, 4u);
  run.quiet();
  EXPECT_TRUE(line_ids(run.seen()).empty());
}

TEST(TranslationThread, FiveQueuedLinesSkipTheOldest) {
  Fixture f;
  Running run(f.body());
  for (std::uint64_t id = 1; id <= 5; ++id) run.send(heard(id, "see you soon.", run.now()));
  run.send(translator_message(f.server()));
  auto first = run.next_of<core::event::Line>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->line.id, 1u);
  EXPECT_EQ(first->line.error, std::string(kSkipped));
  EXPECT_TRUE(first->line.target.empty());
  for (std::uint64_t id = 2; id <= 5; ++id) {
    auto line = run.next_of<core::event::Line>();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->line.id, id);
    EXPECT_EQ(line->line.target, "Hasta pronto");
    EXPECT_FALSE(line->line.error);
  }
}

// The first line's request is held until the test lets it go, so the next lines queue
// behind it while the clock moves.
struct Held {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(TranslationThread, AHeadLineOlderThanTheLargestLagIsSkippedUnlessExempt) {
  for (bool backlog : {false, true}) {
    SCOPED_TRACE(backlog);
    Fixture f;
    auto held = std::make_shared<Held>();
    auto entered = std::make_shared<std::atomic<bool>>(false);
    f.chat.set_responder([held, entered](const tr::Call& call) {
      if (last_user(call).find("hold") != std::string::npos) {
        entered->store(true);
        std::unique_lock lock(held->mutex);
        held->cv.wait(lock, [&] { return held->open; });
        return tr::Reply::text("Espera");
      }
      return tr::Reply::text("Hasta pronto");
    });
    Running run(f.body());
    run.send(translator_message(f.server()));
    ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
    run.send(heard(1, "hold on.", run.now()));
    EXPECT_TRUE(lumra::testing::eventually([&] { return entered->load(); }));
    if (backlog) run.send(msg::Behind{true});
    run.send(heard(2, "see you soon.", run.now()));
    run.send(heard(3, "see you soon.", run.now()));
    run.clock().advance(20s);
    held->release();
    std::vector<core::Line> lines;
    for (int i = 0; i < 3; ++i) {
      auto line = run.next_of<core::event::Line>();
      ASSERT_TRUE(line);
      lines.push_back(line->line);
    }
    EXPECT_EQ(lines[1].id, 2u);
    if (backlog) {
      EXPECT_EQ(lines[1].target, "Hasta pronto");
    } else {
      EXPECT_EQ(lines[1].error, std::string(kSkipped));
    }
    EXPECT_EQ(lines[2].id, 3u);
    EXPECT_EQ(lines[2].target, "Hasta pronto");
  }
}

TEST(TranslationThread, FinishingWaitsByWhatListeningSaid) {
  struct Case {
    const char* name;
    bool listen_ended;
    bool held_released;
    std::chrono::seconds before;  // not yet final after this
    std::chrono::seconds after;   // final after this
  };
  for (const auto& c : {Case{"plain", false, false, 7s, 8s}, Case{"held", false, true, 19s, 20s},
                        Case{"ended", true, false, 0s, 0s}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Running run(f.body());
    run.send(translator_message(f.server()));
    ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
    if (c.held_released) run.send(msg::ListenEnd{});
    run.send(msg::FinishNotes{});
    if (c.listen_ended) run.send(msg::ListeningEnded{});
    if (c.before > 0s) {
      run.settle();
      run.clock().advance(c.before);
      ASSERT_TRUE(run.quiet());
      run.settle();
      run.clock().advance(c.after - c.before);
    }
    ASSERT_TRUE(run.next_of<core::event::FinalNotes>());
    run.close();
    EXPECT_TRUE(run.ended());
  }
}

// A finish for a next session: the lines in hand go out however long listening takes to
// end, then "finished", and no final notes unless the meeting ends after all.
TEST(TranslationThread, AFinishForTheNextSessionGivesTheLastLinesWithoutFinalNotes) {
  Fixture f;
  Running run(f.body());
  auto an_end = [&] {
    return run
        .next_where(
            [](const core::Event& e) -> const core::Event* {
              return as<core::event::Finished>(e) || as<core::event::FinalNotes>(e) ? &e
                                                                                      : nullptr;
            },
            150ms)
        .has_value();
  };
  run.send(translator_message(f.server()));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  run.send(heard(1, "we need more time.", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  run.send(msg::FinishNotes{true});
  run.settle();
  run.clock().advance(30s);  // a slow recogniser still finishing what it heard
  ASSERT_FALSE(an_end());
  run.send(heard(2, "the plan is ready.", run.now()));
  run.send(msg::ListeningEnded{});
  run.ticking(true);
  ASSERT_TRUE(run.next_of<core::event::Finished>());
  run.ticking(false);
  EXPECT_EQ(line_ids(run.seen()), (std::vector<std::uint64_t>{1, 2})) << "the lines come first";
  run.settle();
  run.clock().advance(60s);
  EXPECT_FALSE(an_end());
  EXPECT_FALSE(run.ended(0ms));
  run.send(msg::FinishNotes{});  // the user ends the meeting meanwhile
  ASSERT_TRUE(run.next_of<core::event::FinalNotes>());
  run.close();
  EXPECT_TRUE(run.ended());
  EXPECT_EQ(std::ranges::count_if(run.seen(), [](const core::Event& e) {
              return as<core::event::Finished>(e) != nullptr;
            }),
            1);
}

TEST(TranslationThread, FinalNotesSumUpTheLinesWhenNotesAreTaken) {
  for (bool taking : {true, false}) {
    SCOPED_TRACE(taking ? "taking notes" : "no notes");
    Fixture f;
    // The session's notebook decides; a take-notes request alone changes nothing.
    f.adjust = [taking](TranslationArgs& a) {
      if (taking) a.memory.notebook.emplace();
    };
    f.chat = FakeChat();
    f.chat.set_responder([](const tr::Call& call) {
      if (call.operation == tr::Operation::ChatOnDeviceUntil ||
          call.operation == tr::Operation::ChatOnDeviceHolding) {
        return tr::Reply::text(R"({"summary": "We need more time."})");
      }
      return tr::Reply::text("Necesitamos más tiempo");
    });
    Running run(f.body());
    run.send(msg::TakeNotes{});
    run.send(translator_message(f.server()));
    ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
    run.send(heard(1, "we need more time.", run.now()));
    ASSERT_TRUE(run.next_of<core::event::Line>());
    run.send(msg::FinishNotes{});
    run.send(msg::ListeningEnded{});
    auto final_notes = run.next_of<core::event::FinalNotes>();
    ASSERT_TRUE(final_notes);
    const auto& summary = final_notes->notes.summary;
    EXPECT_EQ(summary ? summary->text : "", taking ? "We need more time." : "");
  }
}

TEST(TranslationThread, QuestionsWithTheTranslatorGoToTheAnswerer) {
  Fixture f;
  Running run(f.body());
  run.send(translator_message(f.server()));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  run.send(msg::Ask{4, "what was decided?"});
  auto answer = run.next_of<core::event::Answer>();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, 4u);
  EXPECT_EQ(answer->outcome, "no-lines");
  EXPECT_EQ(answer->question, "what was decided?");
}

TEST(TranslationThread, QuestionsAndRepliesBeforeTheTranslator) {
  Fixture f;
  Running run(f.body());
  std::string long_question(400, 'q');
  run.send(msg::Ask{7, "  " + long_question + "  "});
  auto answer = run.next_of<core::event::Answer>();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, 7u);
  EXPECT_EQ(answer->outcome, "unavailable");
  EXPECT_EQ(answer->question, std::string(300, 'q'));
  run.send(msg::Reply{"hola"});
  auto reply = run.next_of<core::event::Reply>();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->error, std::string(kStillLoading));
  EXPECT_FALSE(reply->source);
  run.send(msg::RetranslateAs{3, "ko"});
  auto refused = run.next_of<core::event::NotRetranslated>();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->why, "forgotten");
}

TEST(TranslationThread, ReplyUsesTheRecentLinesInOrder) {
  Fixture f;
  Running run(f.body());
  run.send(translator_message(f.server()));
  run.send(heard(1, "we need more time.", run.now()));
  run.send(heard(2, "the plan is ready.", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  ASSERT_TRUE(run.next_of<core::event::Line>());
  f.chat.clear_calls();
  run.send(msg::Reply{"Gracias"});
  auto reply = run.next_of<core::event::Reply>();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->source);
  auto calls = f.chat.calls();
  ASSERT_FALSE(calls.empty());
  std::string all;
  for (const auto& m : calls.back().messages) all += m.content + "\n";
  auto a = all.find("we need more time");
  auto b = all.find("the plan is ready");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_LT(a, b);
}

TEST(TranslationThread, RecallOfAnEmptySpanAsksNoModel) {
  Fixture f;
  Running run(f.body());
  run.send(translator_message(f.server()));
  run.send(heard(1, "we need more time.", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  run.clock().advance(90s);
  f.chat.clear_calls();
  run.send(msg::Recall{60s});
  auto recall = run.next_of<core::event::Recall>();
  ASSERT_TRUE(recall);
  EXPECT_FALSE(recall->first_line);
  EXPECT_FALSE(recall->summary);
  EXPECT_EQ(f.chat.call_count(), 0u);
}

TEST(TranslationThread, DraftsOfTheOpenLine) {
  struct Case {
    const char* name;
    const char* answer;
    bool drafts_on;
    bool shown;
  };
  for (const auto& c : {Case{"translated", "Necesitamos más", true, true},
                        Case{"echo of the source", "we need more time now", true, false},
                        Case{"drafts off", "Necesitamos más", false, false}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.chat = FakeChat();
    f.chat.set_responder([answer = std::string(c.answer)](const tr::Call& call) {
      if (call.operation == tr::Operation::ChatDraft) return tr::Reply::text(answer);
      return tr::Reply::text("Hola");
    });
    f.adjust = [&](TranslationArgs& a) { a.pace.drafts_on = c.drafts_on; };
    Running run(f.body());
    run.send(translator_message(f.server()));
    ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
    msg::Draft partial;
    partial.id = 0;
    partial.text = "we need more time now";
    partial.open_seconds = 5;
    run.send(partial);
    run.clock().advance(1s);
    auto draft = run.next_of<core::event::Draft>(c.shown ? 5000ms : 300ms);
    EXPECT_EQ(draft.has_value(), c.shown);
    if (draft) {
      EXPECT_EQ(draft->id, 0u);
      EXPECT_EQ(draft->target, "Necesitamos más");
      EXPECT_EQ(draft->lang, (std::vector<std::string>{"en", "es"}));
    }
  }
}

// Line 3, heard as soon as the translator is there, as the thread shows it.
std::optional<core::event::Line> shown_as_line_3(core::HeardLine line) {
  Fixture f;
  Running run(f.body());
  run.send(translator_message(f.server()));
  line.id = 3;
  line.heard_at = run.now();
  run.send(msg::Line{std::move(line)});
  return run.next_of<core::event::Line>();
}

TEST(TranslationThread, ALineInAnotherLanguageIsShownAsHeard) {
  core::HeardLine line;
  line.text = "bonjour à tous.";
  line.language = "fr";
  auto shown = shown_as_line_3(std::move(line));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->line.target, "bonjour à tous.");
  EXPECT_EQ(shown->line.language, "fr");
  EXPECT_EQ(shown->line.target_language, "fr");
}

TEST(TranslationThread, AMissingPairPackIsTheLinesError) {
  core::HeardLine line;
  line.text = "hello.";
  line.pair = "xx-yy";
  auto shown = shown_as_line_3(std::move(line));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->line.error, std::string("no pack xx-yy"));
}

TEST(TranslationThread, AFailingServerIsRestartedAndTheMissedLineTranslatedAgain) {
  Fixture f;
  auto fresh = table_chat({{"we need more time", "Necesitamos más tiempo"}});
  auto starts = std::make_shared<std::atomic<int>>(0);
  f.starter = [&, starts](const core::Flag&) -> std::expected<ServerBox, Error> {
    ++*starts;
    return std::make_shared<FakeServer>(fresh);
  };
  f.chat = FakeChat();
  f.chat.set_responder([](const tr::Call&) {
    return tr::Reply::error(tr::Error::server("connection refused"));
  });
  Running run(f.body());
  f.script->checks.push_back({});  // the warm-up failed, but the server answers its check
  run.send(translator_message(f.server()));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  {
    std::lock_guard lock(f.script->mutex);
    f.script->checks.push_back(std::unexpected(Error("no answer on /health")));
  }
  run.send(heard(1, "we need more time.", run.now()));
  auto failed = run.next_of<core::event::Line>();
  ASSERT_TRUE(failed);
  ASSERT_TRUE(failed->line.error);
  EXPECT_EQ(failed->line.error->rfind("translation is restarting: ", 0), 0u) << *failed->line.error;
  std::optional<std::string> reason;
  for (const auto& e : run.seen()) {
    if (auto* n = notice_of<core::notice::TranslationRestarting>(e)) reason = n->reason;
  }
  EXPECT_EQ(reason, "no answer on /health");
  run.ticking(true);
  ASSERT_TRUE(run.next_notice<core::notice::TranslationRestored>());
  auto again = run.next_of<core::event::Line>();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->line.id, 1u);
  EXPECT_EQ(again->line.target, "Necesitamos más tiempo");
  EXPECT_FALSE(again->line.error);
  // The page already shows the failed line under this id and takes a new version of it
  // only as a retranslation.
  EXPECT_EQ(again->line.via, "retranslated");
  EXPECT_EQ(starts->load(), 1);
}

TEST(TranslationThread, AWarmUpAndCheckThatBothFailRestartAndAnnounceReadinessAfter) {
  Fixture f;
  f.starter = [&](const core::Flag&) -> std::expected<ServerBox, Error> {
    return std::make_shared<FakeServer>(table_chat({}));
  };
  f.chat = FakeChat();
  f.chat.set_responder(
      [](const tr::Call&) { return tr::Reply::error(tr::Error::server("refused")); });
  f.script->checks.push_back(std::unexpected(Error("down")));
  Running run(f.body());
  run.ticking(true);
  run.send(translator_message(f.server()));
  auto restarting = run.next_notice<core::notice::TranslationRestarting>();
  ASSERT_TRUE(restarting);
  EXPECT_EQ(restarting->reason, "down");
  ASSERT_TRUE(run.next_notice<core::notice::TranslationRestored>());
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
}

TEST(TranslationThread, EveryRestartFailingLeavesTheServerUnavailable) {
  Fixture f;
  f.starter = [](const core::Flag&) -> std::expected<ServerBox, Error> {
    return std::unexpected(Error("no model file"));
  };
  f.chat = FakeChat();
  f.chat.set_responder(
      [](const tr::Call&) { return tr::Reply::error(tr::Error::server("refused")); });
  f.script->checks.push_back(std::unexpected(Error("down")));
  Running run(f.body());
  run.send(translator_message(f.server()));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationRestarting>());
  // The restart routine waits 2 s and 8 s between starts on the session's clock.
  run.ticking(true);
  auto unavailable = run.next_notice<core::notice::TranslationUnavailable>();
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(unavailable->error, "no model file");
  run.ticking(false);
  run.send(msg::Ask{1, "what was decided?"});
  auto answer = run.next_of<core::event::Answer>();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->outcome, "unavailable");
  run.send(heard(1, "we need more time.", run.now()));
  auto line = run.next_of<core::event::Line>();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->line.error, std::string("translation unavailable: no model file"));
}

TEST(TranslationThread, SpeedMeasurementClassesTheDevice) {
  struct Case {
    std::vector<float> speeds;  // a negative speed: that probe gave none
    std::optional<std::uint8_t> tier;
    std::uint32_t tokens_per_second;
  };
  for (const auto& c : {Case{{40, 30}, 0, 35}, Case{{20, -1}, 1, 20}, Case{{14.9f, -1}, 2, 15},
                        Case{{-1, -1}, std::nullopt, 0}}) {
    Fixture f;
    f.script->speeds.assign(c.speeds.begin(), c.speeds.end());
    f.adjust = [](TranslationArgs& a) { a.pace.measure_wanted = true; };
    Running run(f.body());
    run.send(translator_message(f.server()));
    ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
    auto speed = run.next_notice<core::notice::TranslationSpeed>(c.tier ? 5000ms : 200ms);
    ASSERT_EQ(speed.has_value(), c.tier.has_value());
    if (!speed) continue;
    EXPECT_EQ(speed->tier, *c.tier);
    EXPECT_EQ(speed->tokens_per_second, c.tokens_per_second);
  }
}

TEST(TranslationThread, AClosedQueueEndsTheThread) {
  Fixture f;
  Running run(f.body());
  run.close();
  EXPECT_TRUE(run.ended());
}

// The session went while its translator was on the way: the thread ends without taking
// it, and the translator with its server goes then, though the session's controls (the
// queue's senders) live on.
TEST(TranslationThread, ATranslatorNeverTakenGoesWithTheThread) {
  Fixture f;
  auto server = f.server();
  std::weak_ptr<Server> watch = server;
  Running run([&](base::Receiver<core::ToTranslator> in, core::EventSender events,
                  core::Flag stop, core::ClockRef clock) {
    EXPECT_TRUE(eventually([&] { return in.len() > 0; }));
    stop->store(true);  // as the session's drop does
    translate(thread_args(std::move(in), events, stop, clock));
  });
  run.send(translator_message(std::move(server)));
  ASSERT_TRUE(run.ended());
  EXPECT_TRUE(watch.expired());
}

TEST(TranslationThread, TheNextLineIsPreparedWhenTheLocalModelWillTranslateIt) {
  Fixture f;
  f.script->keeps_on_device = false;
  Running run(f.body());
  run.send(translator_message(f.server()));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  run.send(heard(1, "we need more time.", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  auto asked = [&](std::string_view text) {
    int n = 0;
    for (const auto& call : f.chat.calls()) n += last_user(call).find(text) != std::string::npos;
    return n;
  };
  auto settle = [&] {
    while (run.next(300ms)) {
    }
  };
  run.send(msg::Prepare{std::pair<std::uint64_t, std::string>{5, "the plan is ready."}});
  settle();
  EXPECT_EQ(asked("the plan is ready."), 0) << "not the very next line";
  run.send(msg::Prepare{std::pair<std::uint64_t, std::string>{2, "the plan is ready."}});
  settle();
  EXPECT_GE(asked("the plan is ready."), 1);
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
