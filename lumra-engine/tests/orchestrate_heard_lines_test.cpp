#include <gtest/gtest.h>

#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

core::Said said(std::uint64_t line, std::uint32_t speaker) { return {line, speaker, {}, {}}; }

// A fragment and the line that goes on with it, while the speaker thread's answers for
// them are still on their way.
TEST(HeardLines, AFragmentWaitsForTheSpeakerThreadBeforeItJoins) {
  struct Case {
    const char* name;
    std::vector<core::Said> answers;  // sent once the thread waits
    std::vector<std::string> lines;   // "source/speaker" as shown
  };
  const std::vector<Case> cases = {
      {"the same speaker", {said(1, 1), said(2, 1)}, {"so we need more time./1"}},
      {"two speakers", {said(1, 1), said(2, 2)}, {"so/1", "we need more time./2"}},
      {"only the second answered in time", {said(2, 2)}, {"so we need more time./2"}},
      {"no answer in time", {}, {"so we need more time./-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chat = table_chat({{"we need more time", "necesitamos más tiempo"}});
    auto [to_book, from_thread] = base::unbounded<core::Said>();
    auto answers = std::make_shared<base::Receiver<core::Said>>(std::move(from_thread));
    Running run([answers](base::Receiver<core::ToTranslator> in, core::EventSender events,
                          core::Flag stop, core::ClockRef clock) {
      auto args = thread_args(std::move(in), std::move(events), std::move(stop), std::move(clock));
      args.said = std::move(*answers);
      translate(std::move(args));
    });
    core::HeardLine head;
    head.id = 1;
    head.text = "so";
    head.span = std::pair{1.0, 2.0};
    head.guessed = true;  // the listening side's mark
    head.heard_at = head.sent_at = run.now();
    core::HeardLine next = head;
    next.id = 2;
    next.text = "we need more time.";
    next.span = std::pair{2.5, 3.0};
    next.guessed = false;
    run.send(msg::Line{head});
    run.send(msg::Line{next});
    run.send(translator_message(std::make_shared<FakeServer>(chat)));
    ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
    run.settle();
    for (const auto& a : c.answers) ASSERT_TRUE(to_book.send(a).has_value());
    run.ticking(true);

    std::vector<std::string> shown;
    std::vector<std::uint64_t> discarded;
    std::optional<core::event::Heard> span;
    while (shown.size() < c.lines.size()) {
      auto e = run.next(2s);
      if (!e) break;
      if (auto* l = as<core::event::Line>(*e)) {
        const auto& s = l->line.speaker;
        shown.push_back(l->line.source + "/" + (s.known ? std::to_string(s.label) : "-"));
      } else if (auto* d = as<core::event::Discard>(*e)) {
        discarded.push_back(d->id);
      } else if (auto* h = as<core::event::Heard>(*e)) {
        span = *h;
      }
    }
    EXPECT_EQ(shown, c.lines);
    if (c.lines.size() == 1) {
      EXPECT_EQ(discarded, std::vector<std::uint64_t>{2});
      ASSERT_TRUE(span);
      EXPECT_EQ(span->id, 1u);
      EXPECT_EQ(span->from, 1.0);
      EXPECT_EQ(span->to, 3.0);
      EXPECT_TRUE(span->guessed) << "the joined line keeps the first line's mark";
    } else {
      EXPECT_TRUE(discarded.empty());
      EXPECT_FALSE(span);
    }
  }
}

// A kept line remembers what was said before it, for translating it again.
TEST(HeardLines, AKeptLinesContextIsWhatCameBeforeIt) {
  auto chat = table_chat({});
  KeptRef kept;
  Running run([&](base::Receiver<core::ToTranslator> in, core::EventSender events, core::Flag stop,
                  core::ClockRef clock) {
    auto args = thread_args(std::move(in), std::move(events), std::move(stop), std::move(clock));
    kept = args.memory.kept;
    translate(std::move(args));
  });
  run.send(translator_message(std::make_shared<FakeServer>(chat)));
  ASSERT_TRUE(run.next_notice<core::notice::TranslationReady>());
  run.send(heard(1, "we need more time.", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  run.send(heard(2, "the plan is ready.", run.now()));
  ASSERT_TRUE(run.next_of<core::event::Line>());
  ASSERT_TRUE(kept->find(1) && kept->find(2));
  EXPECT_EQ(kept->find(1)->context, "");
  EXPECT_EQ(kept->find(2)->context, "we need more time.");
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
