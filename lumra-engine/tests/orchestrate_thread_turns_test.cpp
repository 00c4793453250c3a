#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumra/engine/orchestrate/session.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

bool question_call(const tr::Call& call) {
  return call.operation == tr::Operation::ChatOnDeviceUntil ||
         call.operation == tr::Operation::ChatOnDeviceHolding;
}

// A request about the meeting, not for the notes.
bool asks_about_the_meeting(const tr::Call& call) {
  return question_call(call) && last_user(call).find("\nQuestion: ") != std::string::npos;
}

// A thread that knows one earlier line and has a question waiting when the translator
// comes; the model's first answer to it cites a number nobody said, so it is asked again.
struct Asking {
  std::uint32_t tries = 0;
  std::atomic<int> asked{0};
  Running* run = nullptr;
  core::Flag stop;
  // Sent to the thread while the first answer is being made.
  std::function<core::ToTranslator()> meanwhile;

  Running::Body body() {
    return [this](base::Receiver<core::ToTranslator> in, core::EventSender events, core::Flag flag,
                  core::ClockRef clock) {
      stop = flag;
      auto args = thread_args(std::move(in), events, flag, clock);
      args.memory.transcript.push_back(
          NoteLine{"we need more time.", "Necesitamos más tiempo", std::nullopt, 11});
      args.memory.question = Question{"what was decided?", 5, tries, {}};
      translate(std::move(args));
    };
  }
  FakeChat chat;

  int questions() const {
    int n = 0;
    for (const auto& call : chat.calls()) n += question_call(call);
    return n;
  }
  ServerBox server() {
    chat.set_responder([this](const tr::Call& call) {
      if (!question_call(call)) return tr::Reply::text("Hola");
      if (++asked == 1) {
        if (meanwhile) run->send(meanwhile());
        return tr::Reply::text(R"({"answer": "budget 15000", "lines": [11]})");
      }
      return tr::Reply::text(R"({"answer": "", "lines": []})");
    });
    return std::make_shared<FakeServer>(chat);
  }
};

TEST(TranslationThreadTurns, WhatInterruptsAQuestionDependsOnItsTries) {
  msg::Draft partial;
  partial.id = 12;
  partial.text = "and then";
  core::HeardLine line;
  line.id = 12;
  line.text = "see you soon.";
  struct Case {
    const char* name;
    std::uint32_t tries;
    std::function<core::ToTranslator()> meanwhile;
    bool interrupted;
  };
  const Case cases[] = {
      {"a partial, first try", 0, [&] { return core::ToTranslator(partial); }, true},
      {"a partial, third try", 2, [&] { return core::ToTranslator(partial); }, false},
      {"a line, third try", 2, [&] { return core::ToTranslator(msg::Line{line}); }, true},
      {"a setting, first try", 0, [] { return core::ToTranslator(msg::Glossary{"Lee (Li)"}); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Asking a;
    a.tries = c.tries;
    a.meanwhile = c.meanwhile;
    Running run(a.body());
    a.run = &run;
    run.send(translator_message(a.server()));
    run.ticking(true);
    auto answer = run.next_of<core::event::Answer>();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 5u);
    // Interrupted on its re-ask, the question is asked once more from the start.
    EXPECT_EQ(a.questions(), c.interrupted ? 3 : 2);
  }
}

TEST(TranslationThreadTurns, AQuestionWhoseModelFailsAsTheSessionStopsGetsNoAnswer) {
  Asking a;
  Running run(a.body());
  FakeChat chat;
  chat.set_responder([&a](const tr::Call& call) {
    if (!question_call(call)) return tr::Reply::text("Hola");
    a.stop->store(true);  // the session stops while the question is with the model
    return tr::Reply::error(tr::Error::server("connection refused"));
  });
  run.send(translator_message(std::make_shared<FakeServer>(std::move(chat))));
  run.ticking(true);
  EXPECT_FALSE(run.next_of<core::event::Answer>(300ms));
  EXPECT_TRUE(run.ended());
}

// A question that never gets its turn still ends: behind lines that never stop coming (a
// model that takes 30 s a line, with the next line heard while each is translated), or
// behind a restart of the server that never ends.
TEST(TranslationThreadTurns, AQuestionThatNeverGetsItsTurnIsToldUnavailableAfterTwoMinutes) {
  for (const bool restarting : {false, true}) {
    SCOPED_TRACE(restarting ? "a restart that never ends" : "lines that never stop");
    FakeChat chat;
    std::atomic<bool> more{true};
    std::atomic<int> inside{0};
    std::atomic<std::uint64_t> next{3};
    Running* to = nullptr;
    // On the thread's own clock, written by the thread and read once it is held still:
    // when each line's translation began, and when the question reached the queue.
    std::map<std::uint64_t, base::Instant> begun;
    std::optional<base::Instant> asked_at;
    // Translations that never echo the two before, so that no line is asked again.
    const char* const said[] = {"Necesitamos más tiempo", "Hace falta otro rato",
                                "Queda poco plazo"};
    std::atomic<int> calls{0};
    bool twice = false;
    chat.set_responder([&](const tr::Call& call) {
      if (asks_about_the_meeting(call))
        return tr::Reply::text(R"({"answer": "more time", "lines": [1]})");
      if (restarting) return tr::Reply::error(tr::Error::server("connection refused"));
      ++inside;
      if (more && last_user(call).find("we need more time") != std::string::npos) {
        // One line at a time, in order: the line in hand is the one before the next to come.
        twice |= !begun.emplace(next - 1, to->now()).second;
        to->clock().advance(30s);
        to->send(heard(next++, "we need more time.", to->now()));
        // Asked while the first of them is translated, so that it finds the next waiting;
        // sent from here, its arrival is a known moment whatever the machine's load.
        if (!asked_at) {
          asked_at = to->now();
          to->send(msg::Ask{5, "what do we need?"});
        }
      }
      --inside;
      return tr::Reply::text(said[calls++ % 3]);
    });
    auto script = std::make_shared<ServerScript>();
    if (restarting) script->checks.push_back(std::unexpected(Error("no answer on /health")));
    Running run([&](base::Receiver<core::ToTranslator> in, core::EventSender events,
                    core::Flag stop, core::ClockRef clock) {
      auto args = thread_args(std::move(in), events, stop, clock);
      args.pace.drafts_on = args.pace.slides_on = false;
      args.memory.transcript.push_back(
          NoteLine{"we need more time.", "Necesitamos más tiempo", std::nullopt, 1});
      // The new server never comes up; the start lets go only when the session stops.
      args.starter = [](const core::Flag& stop) -> std::expected<ServerBox, Error> {
        while (!stop->load()) std::this_thread::sleep_for(5ms);
        return std::unexpected(Error::stopped("translation server: stopped"));
      };
      translate(std::move(args));
    });
    to = &run;
    run.send(translator_message(std::make_shared<FakeServer>(chat, script)));
    if (restarting) {
      ASSERT_TRUE(run.next_notice<core::notice::TranslationRestarting>());
      asked_at = run.now();
      run.send(msg::Ask{5, "what do we need?"});
    } else {
      ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
      run.send(heard(1, "the plan is ready.", run.now()));
      ASSERT_TRUE(run.next_of<core::event::Line>());
      run.send(heard(2, "we need more time.", run.now()));
    }
    run.ticking(restarting);
    auto answer = run.next_of<core::event::Answer>();
    more = false;
    ASSERT_TRUE(eventually([&] { return inside == 0; }));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 5u);
    EXPECT_EQ(answer->outcome, "unavailable");
    ASSERT_TRUE(asked_at);
    const auto due = *asked_at + 120s;
    EXPECT_GE(run.now(), due);
    // Told at the first turn past its time, behind at most the line then in hand: every
    // line begun before the two minutes were up went out first, none begun after.
    if (!restarting) {
      const auto& seen = run.seen();
      auto told = std::ranges::find_if(seen, [](const core::Event& e) {
        return as<core::event::Answer>(e) != nullptr;
      });
      std::vector<std::uint64_t> first, in_time;
      for (auto it = seen.begin(); it != told; ++it) {
        if (const auto* l = as<core::event::Line>(*it); l && l->line.id >= 2)
          first.push_back(l->line.id);
      }
      for (const auto& [id, at] : begun) {
        if (at < due) in_time.push_back(id);
      }
      EXPECT_FALSE(twice) << "a line was translated twice";
      EXPECT_EQ(first, in_time);
      EXPECT_EQ(in_time.size(), 5u) << "the line asked during, and four of 30 s in two minutes";
    }
    EXPECT_EQ(std::ranges::count_if(chat.calls(), asks_about_the_meeting), 0);
  }
}

// The end card asks the session's engine after the meeting ended: once the final notes
// are out, the thread still answers questions, one asked as the meeting ends among them,
// and nothing else; it ends with its queue.
TEST(TranslationThreadTurns, AfterTheFinalNotesTheThreadStillAnswersQuestions) {
  FakeChat chat;
  chat.set_responder([](const tr::Call& call) {
    if (asks_about_the_meeting(call))
      return tr::Reply::text(R"({"answer": "more time", "lines": [1]})");
    return tr::Reply::text("Necesitamos más tiempo");
  });
  Running run([&](base::Receiver<core::ToTranslator> in, core::EventSender events,
                  core::Flag stop, core::ClockRef clock) {
    auto args = thread_args(std::move(in), events, stop, clock);
    args.memory.notebook.emplace();
    translate(std::move(args));
  });
  run.send(translator_message(std::make_shared<FakeServer>(chat)));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  run.send(heard(1, "we need more time.", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  run.send(msg::FinishNotes{});
  run.send(msg::ListeningEnded{});
  run.send(msg::Ask{8, "what do we need?"});  // taken with the end: the notes go first
  ASSERT_TRUE(run.next_of<core::event::FinalNotes>());
  const std::size_t calls_at_end = chat.calls().size();
  const std::size_t events_at_end = run.seen().size();
  run.ticking(true);
  auto first = run.next_of<core::event::Answer>();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 8u);
  EXPECT_EQ(first->outcome, "found");
  EXPECT_EQ(first->lines, std::vector<std::uint64_t>{1});
  run.send(heard(2, "the plan is ready.", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Discard>());
  run.send(msg::Ask{9, "what do we need?"});
  auto second = run.next_of<core::event::Answer>();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, 9u);
  EXPECT_EQ(second->outcome, "found");
  // Nothing but the questions went to the model once the notes were final.
  auto calls = chat.calls();
  ASSERT_GE(calls.size(), calls_at_end);
  EXPECT_TRUE(std::all_of(calls.begin() + static_cast<std::ptrdiff_t>(calls_at_end), calls.end(),
                          asks_about_the_meeting));
  const auto& seen = run.seen();
  for (std::size_t i = events_at_end; i < seen.size(); ++i) {
    EXPECT_FALSE(as<core::event::Notes>(seen[i])) << "no notes after the final ones";
    EXPECT_FALSE(as<core::event::Line>(seen[i])) << "no line after the end";
  }
  run.close();
  EXPECT_TRUE(run.ended());
}

TEST(TranslationThreadTurns, ALineMissedDuringARestartIsMarkedByItsNewTranslation) {
  auto fresh = table_chat({{"Lee needs more time", "Necesita más tiempo"}});
  auto script = std::make_shared<ServerScript>();
  FakeChat failing;
  failing.set_responder(
      [](const tr::Call&) { return tr::Reply::error(tr::Error::server("connection refused")); });
  Running run([&](base::Receiver<core::ToTranslator> in, core::EventSender events, core::Flag stop,
                  core::ClockRef clock) {
    auto args = thread_args(std::move(in), events, stop, clock);
    args.starter = [fresh](const core::Flag&) -> std::expected<ServerBox, Error> {
      return std::make_shared<FakeServer>(fresh);
    };
    translate(std::move(args));
  });
  script->checks.push_back({});  // the warm-up failed, but the server answers its check
  run.send(msg::Glossary{"Lee (Li)"});
  run.send(translator_message(std::make_shared<FakeServer>(failing, script)));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  {
    std::lock_guard lock(script->mutex);
    script->checks.push_back(std::unexpected(Error("no answer on /health")));
  }
  run.send(heard(1, "Lee needs more time.", run.now()));
  auto failed = run.next_of<core::event::Line>();
  ASSERT_TRUE(failed);
  ASSERT_TRUE(failed->line.error);
  run.ticking(true);
  auto again = run.next_of<core::event::Line>();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->line.id, 1u);
  EXPECT_EQ(again->line.target, "Necesita más tiempo");
  EXPECT_FALSE(again->line.error);
  ASSERT_EQ(again->line.misses.size(), 1u) << "judged against the new translation";
  EXPECT_EQ(again->line.misses[0].expected, "Li");
}

TEST(TranslationThreadTurns, ThePaceStartsFromTheSessionConfiguration) {
  struct Case {
    const char* name;
    std::chrono::milliseconds wait;
    bool drafts, notes, measure;
    std::optional<core::Family> family;
    bool newest;
  };
  const Case cases[] = {
      {"defaults", 800ms, true, true, false, std::nullopt, false},
      {"a longer wait, nothing on", 2500ms, false, false, true, std::nullopt, false},
      {"the system recogniser", 300ms, true, true, false, core::Family::System, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::TranslationThread thread;
    thread.config.translation_wait = c.wait;
    thread.config.drafts = c.drafts;
    thread.config.notes = c.notes;
    thread.config.measure_speed = c.measure;
    thread.config.family = c.family;
    auto [events, events_in] = base::unbounded<core::Event>();
    thread.events = events;
    thread.stop = std::make_shared<std::atomic<bool>>(false);
    auto args = translation_args(thread, nullptr);
    const auto& pace = args.pace;
    EXPECT_EQ(pace.draft_interval, base::Duration(c.wait));
    EXPECT_EQ(pace.drafts_on, c.drafts);
    EXPECT_EQ(pace.notes_on, c.notes);
    EXPECT_EQ(pace.measure_wanted, c.measure);
    EXPECT_EQ(pace.newest_drafts, c.newest);
    EXPECT_TRUE(pace.slides_on);
    EXPECT_EQ(pace.quiet_period, base::Duration(45s));
    EXPECT_EQ(pace.largest_lag, base::Duration(15s));
  }
}

TEST(TranslationThreadTurns, DraftsComeBackAfterABackoffThatDoublesWithEachSwitchOff) {
  struct Case {
    std::uint32_t slow_count;
    std::optional<std::chrono::seconds> back;  // none: never during the session
  };
  for (const auto& c : {Case{1, 45s}, Case{3, 180s}, Case{0, std::nullopt}}) {
    SCOPED_TRACE(c.slow_count);
    FakeChat chat = table_chat({});
    Running run([&](base::Receiver<core::ToTranslator> in, core::EventSender events,
                    core::Flag stop, core::ClockRef clock) {
      auto args = thread_args(std::move(in), events, stop, clock);
      auto& pace = args.pace;
      pace.drafts_on = pace.slides_on = false;
      pace.slow = pace.caught_up_owed = true;
      pace.slow_count = c.slow_count;
      pace.last_slow = clock->now();
      translate(std::move(args));
    });
    run.send(translator_message(std::make_shared<FakeServer>(chat)));
    ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
    auto back_after = [&](std::chrono::seconds since) {
      run.settle();
      run.clock().advance(since);
      return run.next_notice<core::notice::DraftsBack>(150ms).has_value();
    };
    auto back = c.back.value_or(3600s);
    EXPECT_FALSE(back_after(back - 1s));
    EXPECT_EQ(back_after(1s), c.back.has_value());
    int caught_up = 0;
    for (const auto& e : run.seen()) caught_up += notice_of<core::notice::CaughtUp>(e) != nullptr;
    EXPECT_EQ(caught_up, 1);
  }
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
