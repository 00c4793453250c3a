#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "lumra/engine/core/engine.hpp"
#include "lumra/engine/orchestrate/captions.hpp"
#include "lumra/engine/orchestrate/others.hpp"
#include "orchestrate_support.hpp"

namespace lumra::engine::orchestrate::test {
namespace {

namespace to = others::to_others;

// A streamed translation, with its pair or without (the backend kept it on the server).
bool streams(const tr::Call& c) {
  return c.operation == tr::Operation::ChatStreamingFor ||
         c.operation == tr::Operation::ChatStreaming;
}

// The other side's model: Spanish and Korean lines into English.
FakeChat other_side_chat() {
  FakeChat chat;
  chat.set_responder([](const tr::Call& call) {
    // The sentence alone, after the context block and its label.
    std::string user = last_user(call);
    user = user.substr(user.rfind(": ") + 2);
    if (user.find("fallo") != std::string::npos) {
      return tr::Reply::error(tr::Error::request("model gone"));
    }
    if (user.find("coreano") != std::string::npos) return tr::Reply::text("한국어로만 답합니다");
    if (user.find("Sevilla") != std::string::npos) return tr::Reply::text("See you there soon.");
    if (user.find("Hasta") != std::string::npos) return tr::Reply::text("See you tomorrow then.");
    if (user.find("Muchas") != std::string::npos) return tr::Reply::text("Thanks to all of you.");
    if (pair_of(call) == "ko-en") return tr::Reply::text("We need more time.");
    return tr::Reply::text("Thank you very much.");
  });
  return chat;
}

struct Starts {
  FakeChat chat = other_side_chat();
  std::atomic<int> count{0};
  bool fail = false;

  others::StartOthers start() {
    return [this](const core::Flag&) -> std::expected<std::unique_ptr<Translator>, Error> {
      ++count;
      if (fail) return std::unexpected(Error("no model here"));
      return std::make_unique<Translator>(
          std::make_shared<Backend>(std::make_shared<FakeServer>(chat)), *tr::pack("en-es"));
    };
  }
};

core::HeardLine line_of(std::uint64_t id, std::string text, std::optional<std::string> pair,
                        base::Instant at) {
  core::HeardLine line;
  line.id = id;
  line.text = std::move(text);
  line.pair = std::move(pair);
  line.heard_at = line.sent_at = at;
  return line;
}

// Same-language captions of an en-es session whose other side is translated.
Running::Body captions_with_others(Starts& starts, std::atomic<int>* started = nullptr,
                                   bool thread_fails = false) {
  return [&starts, started, thread_fails](base::Receiver<core::ToTranslator> in,
                                          core::EventSender events, core::Flag stop,
                                          core::ClockRef clock) {
    auto args = caption_args(std::move(in), events, stop, clock);
    auto real = others::others_starter(others::OthersArgs{starts.start(), events, stop, clock});
    args.others =
        [real, started, thread_fails](
            base::Receiver<others::ToOthers> queue) -> std::expected<std::jthread, Error> {
      if (started) ++*started;
      if (thread_fails) return std::unexpected(Error("Resource temporarily unavailable"));
      return real(std::move(queue));
    };
    core::guarded("captions", events, stop, [&] { transcribe(std::move(args)); });
  };
}

TEST(OtherSide, ALineOfAnotherPairIsShownAsHeardThenTranslatedUnderItsId) {
  Starts starts;
  std::atomic<int> started{0};
  Running run(captions_with_others(starts, &started));
  run.send(msg::Glossary{"Sevilla (Seville)"});
  run.send(msg::Line{line_of(7, "Nos vemos en Sevilla pronto.", "es-en", run.now())});
  auto shown = run.next_of<core::event::Line>();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->line.id, 7u);
  EXPECT_EQ(shown->line.target, "Nos vemos en Sevilla pronto.");
  EXPECT_EQ(shown->line.via, "device");
  auto translated = run.next_of<core::event::Line>();
  ASSERT_TRUE(translated);
  EXPECT_EQ(translated->line.id, 7u);
  EXPECT_EQ(translated->line.via, "refined");
  EXPECT_EQ(translated->line.source, "Nos vemos en Sevilla pronto.");
  EXPECT_EQ(translated->line.target, "See you there soon.");
  EXPECT_EQ(translated->line.language, "es");
  EXPECT_EQ(translated->line.target_language, "en");
  EXPECT_FALSE(translated->line.untranslated);
  // The glossary sent before the first line reached the thread.
  ASSERT_EQ(translated->line.misses.size(), 1u);
  EXPECT_EQ(translated->line.misses[0].name, "Sevilla");

  // Lines of the session's own pair stay with the captions; the thread started once.
  run.send(msg::Line{line_of(8, "Thank you.", std::nullopt, run.now())});
  run.send(msg::Line{line_of(9, "Gracias por todo.", "es-en", run.now())});
  std::vector<std::pair<std::uint64_t, std::string>> lines;
  for (int i = 0; i < 3; ++i) {
    auto l = run.next_of<core::event::Line>();
    ASSERT_TRUE(l);
    lines.emplace_back(l->line.id, l->line.via);
  }
  EXPECT_EQ(lines, (std::vector<std::pair<std::uint64_t, std::string>>{
                       {8, "device"}, {9, "device"}, {9, "refined"}}));
  EXPECT_TRUE(run.quiet());
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(starts.count.load(), 1);
}

TEST(OtherSide, TeamGlossaryWaitingBeforeTheStartReachesTheThread) {
  Starts starts;
  Running run(captions_with_others(starts));
  run.send(msg::TeamGlossary{"Sevilla (Seville)"});
  run.send(msg::Line{line_of(1, "Nos vemos en Sevilla pronto.", "es-en", run.now())});
  ASSERT_TRUE(run.next_of<core::event::Line>());
  ASSERT_TRUE(run.next_of<core::event::Line>());
  // Sent while the thread runs.
  run.send(msg::TeamGlossary{"gracias (thanks)"});
  run.send(msg::Line{line_of(2, "Muchas gracias a todos.", "es-en", run.now())});
  ASSERT_TRUE(run.next_of<core::event::Line>());
  ASSERT_TRUE(run.next_of<core::event::Line>());
  auto calls = starts.chat.calls();
  std::vector<std::string> systems;
  for (const auto& c : calls) {
    if (streams(c)) systems.push_back(c.messages[0].content);
  }
  ASSERT_EQ(systems.size(), 2u);
  EXPECT_NE(systems[0].find("Seville"), std::string::npos);
  EXPECT_NE(systems[1].find("thanks"), std::string::npos);
}

TEST(OtherSide, AThreadThatCannotStartStopsTheCaptionsWithItsText) {
  Starts starts;
  Running run(captions_with_others(starts, nullptr, true));
  run.send(msg::Line{line_of(1, "Hola a todos.", "es-en", run.now())});
  ASSERT_TRUE(run.next_of<core::event::Line>());
  auto state = run.next_of<core::event::State>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->state.kind, core::SessionState::Kind::Failed);
  EXPECT_EQ(state->state.text, "internal error in captions: " + std::string(others::kOthersFailed));
  EXPECT_TRUE(run.ended());
}

TEST(OtherSide, NoTranslatorLeavesTheLinesAsShown) {
  Starts starts;
  starts.fail = true;
  Running run(captions_with_others(starts));
  run.send(msg::Line{line_of(1, "Hola a todos.", "es-en", run.now())});
  run.send(msg::Line{line_of(2, "Hasta luego.", "es-en", run.now())});
  for (std::uint64_t id : {1u, 2u}) {
    auto shown = run.next_of<core::event::Line>();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->line.id, id);
    EXPECT_EQ(shown->line.via, "device");
  }
  EXPECT_TRUE(run.quiet(300ms));
  run.close();
  EXPECT_TRUE(run.ended());
}

// The thread alone, fed straight through its queue.
struct Alone {
  Starts starts;
  base::Sender<others::ToOthers> to;
  base::Receiver<core::Event> events;
  core::Flag stop = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread;

  Alone() {
    auto [out, in] = base::unbounded<others::ToOthers>();
    auto [ev_out, ev_in] = base::unbounded<core::Event>();
    to = std::move(out);
    events = std::move(ev_in);
    thread = others::others_starter(others::OthersArgs{starts.start(), ev_out, stop, nullptr})(
                 std::move(in))
                 .value();
  }
  ~Alone() {
    stop->store(true);
    to = {};
  }
  void line(std::uint64_t id, std::string text, std::string pair) {
    core::Line shown;
    shown.id = id;
    shown.source = text;
    shown.target = text;
    shown.via = "device";
    ASSERT_TRUE(to.send(to::Line{std::make_unique<core::Line>(shown), std::move(pair)}));
  }
  std::optional<core::Line> next(std::chrono::milliseconds limit = 3s) {
    auto e = events.recv_timeout(limit);
    if (!e) return std::nullopt;
    auto* l = std::get_if<core::event::Line>(&*e);
    return l ? std::optional<core::Line>(l->line) : std::nullopt;
  }
  std::vector<std::string> pairs() const {
    std::vector<std::string> out;
    for (const auto& c : starts.chat.calls()) {
      if (streams(c)) out.push_back(pair_of(c));
    }
    return out;
  }
};

TEST(OtherSide, UnknownPairsAndFailedTranslationsAreDroppedSilently) {
  Alone t;
  t.line(1, "Hola a todos.", "xx-yy");
  t.line(2, "Esto es un fallo.", "es-en");
  t.line(3, "Gracias por venir.", "es-en");
  auto line = t.next();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->id, 3u);
  EXPECT_FALSE(t.next(200ms));
}

TEST(OtherSide, ThePackSwitchesOnlyWhenThePairChanges) {
  Alone t;
  t.line(1, "Gracias por venir.", "es-en");
  t.line(2, "Hasta mañana entonces.", "es-en");
  t.line(3, "시간이 더 필요해요.", "ko-en");
  for (std::uint64_t id : {1u, 2u, 3u}) {
    auto line = t.next();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->id, id);
  }
  EXPECT_EQ(t.pairs(), (std::vector<std::string>{"es-en", "es-en", "ko-en"}));
  // The second line was asked after the first: no switch dropped the context between them.
  std::vector<std::string> users;
  for (const auto& c : t.starts.chat.calls()) {
    if (streams(c)) users.push_back(last_user(c));
  }
  ASSERT_EQ(users.size(), 3u);
  EXPECT_NE(users[1].find("Gracias por venir."), std::string::npos);
  EXPECT_EQ(users[2].find("Hasta"), std::string::npos);
}

TEST(OtherSide, AnUntranslatedLineCarriesNoGlossaryMisses) {
  Alone t;
  ASSERT_TRUE(t.to.send(to::Glossary{"Sevilla (Seville)"}));
  // Answered in the wrong script even after the strict ask.
  t.line(1, "En Sevilla hablan coreano.", "es-en");
  auto line = t.next();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->untranslated);
  EXPECT_TRUE(line->misses.empty());
  EXPECT_EQ(line->via, "refined");
}

TEST(OtherSide, TheThreadEndsWithItsQueueTheStopFlagOrTheEventQueue) {
  {
    Alone t;
    t.to = {};
    t.thread.join();
  }
  {
    Alone t;
    t.stop->store(true);
    t.thread.join();
  }
  {
    Alone t;
    t.events = {};
    t.line(1, "Gracias por venir.", "es-en");
    t.thread.join();
  }
}

}  // namespace
}  // namespace lumra::engine::orchestrate::test
