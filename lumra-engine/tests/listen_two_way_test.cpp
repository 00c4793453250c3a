#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "core_support.hpp"
#include "listen_support.hpp"
#include "lumra/engine/listen/check_loading.hpp"
#include "lumra/engine/listen/held.hpp"
#include "lumra/testing/eventually.hpp"

namespace lumra::engine::listen {
namespace {

using namespace std::chrono_literals;
using support::all_of;
using support::lines_of;

// The other side speaks in a higher voice in these tracks: the check recogniser tells
// the two sides apart by it, and can be held up to let lines queue behind a question.
struct CheckScript {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = true;
  std::size_t questions = 0;

  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    ++questions;
    opened.wait(lock, [&] { return open; });
  }
};

bool other_side_speaks(std::span<const float> audio) {
  std::size_t crossings = 0;
  for (std::size_t i = 1; i < audio.size(); ++i)
    if ((audio[i - 1] < 0) != (audio[i] < 0)) ++crossings;
  return crossings * 8 > audio.size();
}

class ScriptedCheck final : public asr::Recognizer {
 public:
  explicit ScriptedCheck(std::shared_ptr<CheckScript> s) : s_(std::move(s)) {}
  std::string debug_text() const override { return "scripted check"; }
  std::expected<asr::Transcript, asr::Error> recognize(std::span<const float> a) override {
    s_->pass();
    if (!other_side_speaks(a)) return asr::Transcript{};
    return asr::Transcript{{{" 안녕하세요.", -0.1f, 0.0f}}, -0.1f};
  }
  std::expected<std::optional<asr::LanguageGuess>, asr::Error> identify(
      std::span<const float> a) override {
    s_->pass();
    return std::optional<asr::LanguageGuess>{{other_side_speaks(a) ? "ko" : "en", 0.95f}};
  }
  std::expected<void, asr::Error> set_language(std::string_view) override { return {}; }
  bool repeats() const override { return true; }

 private:
  std::shared_ptr<CheckScript> s_;
};

std::unique_ptr<check::Reverse> check(std::shared_ptr<CheckScript> script, check::RunsOn on) {
  auto r = std::make_unique<check::Reverse>(std::make_unique<ScriptedCheck>(std::move(script)),
                                            *core::pack("ko-en"), on);
  r->kind = check::CheckKind::Pair;
  return r;
}

// Words the main recogniser is unsure of: every token scores low.
asr::Transcript unsure(std::string_view text, float score = -1.5f) {
  auto t = asr::fake_transcript(text);
  for (auto& token : t.tokens) token.logprob = score;
  return t;
}

// A track whose utterances the main recogniser answers as the test scripted them.
struct Heard {
  std::shared_ptr<support::Track> track = std::make_shared<support::Track>();
  std::vector<asr::Transcript> answers;

  void say(double seconds, asr::Transcript answer, bool other_side = false) {
    if (other_side) {
      std::vector<float> high(static_cast<std::size_t>(seconds * 16000));
      for (std::size_t i = 0; i < high.size(); ++i)
        high[i] = 0.3f * std::sin(static_cast<float>(i) * 0.6f);
      track->say(high, "");
    } else {
      track->say(seconds, "");
    }
    answers.push_back(std::move(answer));
    track->pause(1.5);
  }
  void answer(asr::FakeScript& script) {
    script.respond(
        [track = track, answers = answers](const asr::FakeRequest& r) -> asr::FakeAnswer {
          const auto from = r.position.value_or(0);
          auto k = track->covering(from, from + r.samples.size());
          if (!k) return asr::Transcript{};
          return answers[*k];
        });
  }
};

// The track played into the loop as fast as it takes it; `before_end` runs once the
// recording has ended and before the session finishes.
struct Played {
  std::vector<core::Event> events;
  std::vector<core::ToTranslator> messages;
};
Played play(support::Session& s, const Heard& heard, const std::function<void()>& before_end = {}) {
  s.config.input.kind = core::Input::Kind::Samples;
  s.config.input.paced = false;
  s.config.input.samples = std::make_shared<std::vector<float>>(heard.track->samples);
  HearEnv env;
  env.listener = support::loud_listener;
  auto result =
      std::async(std::launch::async, [&s, env]() mutable { return s.run(std::move(env)); });
  Played out;
  const auto deadline = std::chrono::steady_clock::now() + lumra::testing::kPatience;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    auto e = s.events.second.recv_timeout(20ms);
    if (!e) continue;
    ended = support::waiting_for(*e, "end of the recording");
    out.events.push_back(std::move(*e));
  }
  EXPECT_TRUE(ended);
  if (before_end) before_end();
  s.context.finishing->store(true);
  EXPECT_TRUE(result.get());
  for (auto& e : s.events.second.drain()) out.events.push_back(std::move(e));
  for (auto& m : s.lines.second.drain()) out.messages.push_back(std::move(m));
  return out;
}

struct Said {
  std::string text;
  bool other_side = false;
};
void expect_lines(const std::vector<core::HeardLine>& lines, const std::vector<Said>& said) {
  ASSERT_EQ(lines.size(), said.size());
  for (std::size_t k = 0; k < said.size(); ++k) {
    EXPECT_EQ(lines[k].text, said[k].text) << "line " << k;
    EXPECT_EQ(lines[k].other_side, said[k].other_side) << "line " << k;
  }
}

// Ids rise with the order lines go out; a partial dropped on the way uses one up.
void expect_in_order(const std::vector<core::event::Heard>& finals,
                     const std::vector<core::HeardLine>& lines) {
  ASSERT_EQ(finals.size(), lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(finals[k].id, lines[k].id);
    if (k) {
      EXPECT_GT(lines[k].id, lines[k - 1].id);
    }
  }
}

std::vector<core::HeardLine> lines_sent(support::Session& s) {
  auto sent = s.lines.second.drain();
  return lines_of({std::make_move_iterator(sent.begin()), std::make_move_iterator(sent.end())});
}

core::OtherSide ready(std::unique_ptr<check::Reverse> r) {
  return check::other_side(check::loading::Ready{std::move(r)});
}

TEST(TwoWayLoop, TheOtherSidesLineGoesOutAsTheirs) {
  for (auto on : {check::RunsOn::Gpu, check::RunsOn::CpuBeside}) {
    SCOPED_TRACE(on == check::RunsOn::Gpu ? "asked as it is heard" : "deferred to the worker");
    support::Session s;
    auto script = std::make_shared<CheckScript>();
    s.other_side = ready(check(script, on));
    Heard heard;
    heard.track->pause(0.5);
    heard.say(1.6, asr::fake_transcript("the first one."));
    heard.say(1.6, unsure("on young ha say oh"), true);
    heard.say(1.6, asr::fake_transcript("and the third."));
    heard.answer(*s.script);
    auto played = play(s, heard);

    auto lines = lines_of(played.messages);
    // The session's reverse pair: the other side's line is routed back.
    expect_lines(lines, {{"The first one."}, {"안녕하세요.", true}, {"And the third."}});
    auto finals = all_of<core::event::Heard>(played.events);
    ASSERT_EQ(finals.size(), 3u);
    expect_in_order(finals, lines);
    EXPECT_NEAR(finals[1].from, heard.track->said[1].from / 16000.0, 0.2);
  }
}

TEST(TwoWayLoop, ALineOfAnotherPackIsRoutedThroughThatPack) {
  auto r = check(std::make_shared<CheckScript>(), check::RunsOn::Gpu);
  r->listen_for({*core::pack("ja-en"), *core::pack("ko-en")});
  EXPECT_EQ(route_to_other_side(*r, "ko").routing, spoken::Routing::Back);
  EXPECT_EQ(route_to_other_side(*r, "ko-KR").pack.name, "ko-en");
  auto ja = route_to_other_side(*r, "ja");
  EXPECT_EQ(ja.routing, spoken::Routing::Other);
  EXPECT_EQ(ja.pack.name, "ja-en");
  EXPECT_EQ(route_to_other_side(*r, "zh").pack.name, "ko-en") << "no pack: the check's own";
  r->kind = check::CheckKind::Automatic;
  EXPECT_EQ(route_to_other_side(*r, "ko").routing, spoken::Routing::Other);
}

TEST(TwoWayLoop, AReplyRightAfterTheOtherSideIsCutOffAsTheUsersOwnLine) {
  support::Session s;
  s.other_side = ready(check(std::make_shared<CheckScript>(), check::RunsOn::Gpu));
  // Unsure words while the other side speaks, then the user's sure ones: one unit.
  asr::Transcript both = unsure("on young ha");
  for (std::size_t k = 0; k < both.tokens.size(); ++k) both.tokens[k].time = 0.5f * k;
  for (auto [word, at] : {std::pair{" and", 2.1f}, {" i", 2.5f}, {" reply.", 3.0f}})
    both.tokens.push_back({word, -0.1f, at});
  Heard heard;
  heard.track->pause(0.5);
  heard.say(2.0, both, true);
  heard.track->samples.resize(heard.track->samples.size() - 24000);  // no pause in between
  heard.say(2.0, asr::fake_transcript("and i reply."));
  heard.answer(*s.script);
  auto played = play(s, heard);

  auto lines = lines_of(played.messages);
  expect_lines(lines, {{"안녕하세요.", true}, {"And i reply."}});
  auto finals = all_of<core::event::Heard>(played.events);
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_NEAR(finals[0].to, finals[1].from, 0.01) << "the two parts meet at the cut";
  EXPECT_NEAR(finals[1].from, 0.4 + 1.98, 0.1);
}

TEST(TwoWayLoop, DeferredLinesKeepTheirOrderAndSettleWhenTheSessionEnds) {
  support::Session s;
  auto script = std::make_shared<CheckScript>();
  script->close();  // the first question waits, so the rest queue behind it
  s.other_side = ready(check(script, check::RunsOn::CpuBeside));
  Heard heard;
  heard.track->pause(0.5);
  heard.say(1.6, unsure("some words here."));
  heard.say(3.2, unsure("on young ha say oh."), true);
  heard.say(3.2, unsure("on young ha say oh."), true);
  heard.say(3.2, unsure("on young ha say oh."), true);
  heard.say(1.6, unsure("more words here."));
  heard.answer(*s.script);
  std::jthread later;  // lets the check go while the session is finishing
  auto played = play(s, heard, [&] {
    EXPECT_TRUE(lines_sent(s).empty()) << "every line waits for the check";
    later = std::jthread([script] {
      std::this_thread::sleep_for(200ms);
      script->release();
    });
  });

  auto& m = played.messages;
  auto end = std::ranges::find_if(
      m, [](const auto& x) { return std::holds_alternative<core::to_translator::ListenEnd>(x); });
  ASSERT_NE(end, m.end()) << "lines were still deferred when listening ended";
  std::vector<core::ToTranslator> after(std::make_move_iterator(end + 1),
                                        std::make_move_iterator(played.messages.end()));
  auto lines = lines_of(after);
  // The three lines of the other side come as one.
  expect_lines(lines, {{"Some words here."}, {"안녕하세요.", true}, {"More words here."}});
  auto finals = all_of<core::event::Heard>(played.events);
  ASSERT_EQ(finals.size(), 3u);
  expect_in_order(finals, lines);
  const auto& said = heard.track->said;
  EXPECT_NEAR(finals[1].from, said[1].from / 16000.0, 0.2);
  EXPECT_NEAR(finals[1].to, said[3].to / 16000.0, 0.5) << "the joined line ends with the last";
}

TEST(TwoWayLoop, WhileTheCheckLoadsDoubtfulLinesWaitForItOrAreDropped) {
  for (bool arrives : {true, false}) {
    SCOPED_TRACE(arrives ? "the check arrives" : "no check comes");
    support::Session s;
    auto [to, from] = base::unbounded<std::unique_ptr<check::Reverse>>();
    s.other_side = check::other_side(check::loading::Waiting{std::move(from), runtime::Cpu{}, {}});
    Heard heard;
    heard.track->pause(0.5);
    heard.say(1.6, asr::fake_transcript("the first one."));
    heard.say(1.6, unsure("on young ha say oh.", -0.3f), true);  // the check will claim it
    heard.say(1.6, unsure("so much ha say.", -1.5f), true);      // surely not the user
    heard.say(1.6, asr::fake_transcript("and the third."));
    heard.answer(*s.script);
    auto script = std::make_shared<CheckScript>();
    auto played = play(s, heard, [&, &to = to] {
      auto early = lines_sent(s);
      ASSERT_EQ(early.size(), 2u);
      EXPECT_EQ(early[0].text, "The first one.");
      EXPECT_EQ(early[1].text, "And the third.");
      if (arrives)
        (void)to.send(check(script, check::RunsOn::Gpu));
      else
        (void)to.send(nullptr);
      std::this_thread::sleep_for(300ms);
    });
    auto lines = lines_of(played.messages);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].other_side, arrives);
    EXPECT_EQ(lines[0].text, arrives ? "안녕하세요." : "On young ha say oh.");
    EXPECT_GT(lines[0].id, 1u) << "ids go by the order lines go out";
  }
}

TEST(TwoWayLoop, SentencesHeldWhileAnIdentifyingCheckLoadsAreJudgedWhenItComes) {
  for (bool arrives : {true, false}) {
    SCOPED_TRACE(arrives ? "the check arrives" : "no check comes");
    support::Session s;
    s.config.pack = *core::pack("en-es");  // the check would only identify a third language
    auto [to, from] = base::unbounded<std::unique_ptr<check::Reverse>>();
    s.other_side = check::other_side(check::loading::Waiting{std::move(from), runtime::Cpu{}, {}});
    Heard heard;
    heard.track->pause(0.5);
    heard.say(1.6, unsure("on young ha say oh."), true);
    heard.say(1.6, asr::fake_transcript("and the second."));
    heard.answer(*s.script);
    auto script = std::make_shared<CheckScript>();
    auto played = play(s, heard, [&, &to = to] {
      auto early = lines_sent(s);
      ASSERT_EQ(early.size(), 1u) << "the doubtful sentence is held";
      EXPECT_EQ(early[0].text, "And the second.");
      (void)to.send(arrives ? check(script, check::RunsOn::Gpu) : nullptr);
      std::this_thread::sleep_for(300ms);
    });
    auto lines = lines_of(played.messages);
    ASSERT_EQ(lines.size(), arrives ? 1u : 0u) << "without a check it is dropped";
    if (arrives) {
      EXPECT_EQ(lines[0].text, "안녕하세요.");
      EXPECT_TRUE(lines[0].other_side);
    }
  }
}

TEST(TwoWayLoop, HeldLinesGoOutUncheckedAfterAMinute) {
  const base::Instant t0{};
  HeldLines held;
  for (int k = 0; k < 2; ++k) {
    HeldLine line;
    line.text = "line " + std::to_string(k);
    line.ready = t0 + std::chrono::seconds(k);
    EXPECT_TRUE(held.hold(std::move(line)).empty());
  }
  EXPECT_TRUE(held.take_waited(t0 + 60s).empty()) << "exactly a minute is not enough";
  auto out = held.take_waited(t0 + 60s + 1ms);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "line 0");
  EXPECT_EQ(held.size(), 1u);
}

TEST(TwoWayLoop, ALaterLoadStartsAtOnceWithoutASharedMicrophone) {
  support::Session s;
  std::optional<core::Accelerator> asked;
  std::optional<core::CheckPair> pair;
  auto script = std::make_shared<CheckScript>();
  core::Services services;
  services.reverse_load_apart = [&](core::ReverseStart start) {
    asked = start.accelerator;
    pair = start.pair;
    return ready(check(script, check::RunsOn::Gpu));
  };
  s.other_side = core::OtherSide{core::OtherSide::Kind::Later, runtime::DirectMl{1}, nullptr};
  s.config.reverse = core::ReverseSpeech{core::ReverseSpeech::Kind::Model, "/w"};
  Heard heard;
  heard.track->pause(0.5);
  heard.say(1.6, unsure("on young ha say oh"), true);
  heard.answer(*s.script);
  s.config.input.kind = core::Input::Kind::Samples;
  s.config.input.paced = false;
  s.config.input.samples = std::make_shared<std::vector<float>>(heard.track->samples);
  HearEnv env;
  env.listener = support::loud_listener;
  env.services = with_listening(std::move(services));
  auto result =
      std::async(std::launch::async, [&s, env]() mutable { return s.run(std::move(env)); });
  bool ended = false;
  while (!ended) {
    auto e = s.events.second.recv_timeout(5s);
    ASSERT_TRUE(e);
    ended = support::waiting_for(*e, "end of the recording");
  }
  s.context.finishing->store(true);
  ASSERT_TRUE(result.get());
  EXPECT_EQ(asked, core::Accelerator(runtime::DirectMl{1}));
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->pack.name, "ko-en");
  auto lines = lines_sent(s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].other_side);
}

// Silence, a second of the manual clock a read; the shared microphone is lent for the
// read after every tenth one until read 200, then stays free.
class LendingSource final : public Source {
 public:
  LendingSource(base::ManualClock& clock, core::SharedMicrophone microphone)
      : clock_(clock), microphone_(std::move(microphone)) {}
  core::Batch frames() override {
    ++reads_;
    clock_.advance(1s);
    if (reads_ <= 200 && reads_ % 10 == 1)
      lent_ = microphone_.lend(asr::FakeRecognizer::make().first);
    else
      lent_.reset();
    core::Batch out;
    out.frames.emplace_back(512, 0.0f);
    return out;
  }
  std::optional<SourceStatus> status() override { return std::nullopt; }

 private:
  base::ManualClock& clock_;
  core::SharedMicrophone microphone_;
  core::RecognizerBox lent_;
  int reads_ = 0;
};

TEST(TwoWayLoop, ALaterLoadBesideASharedMicrophoneWaitsForThirtySecondsUnlent) {
  support::Session s;
  base::ManualClock clock;
  const auto t0 = clock.now();
  auto microphone = core::SharedMicrophone::make();
  microphone.set_on(true);
  s.config.microphone = microphone;
  s.config.reverse = core::ReverseSpeech{core::ReverseSpeech::Kind::Model, "/w"};
  s.other_side = core::OtherSide{core::OtherSide::Kind::Later, runtime::Cpu{}, nullptr};
  std::promise<base::Instant> started;
  core::Services services;
  services.reverse_load_apart = [&](core::ReverseStart) {
    started.set_value(clock.now());
    return core::OtherSide{};
  };
  HearEnv env;
  env.clock = &clock;
  env.listener = support::loud_listener;
  env.services = with_listening(std::move(services));
  env.open = [&](const core::Input&, std::uint8_t) -> std::expected<SourceBox, Error> {
    return std::make_unique<LendingSource>(clock, microphone);
  };
  auto result =
      std::async(std::launch::async, [&s, env]() mutable { return s.run(std::move(env)); });
  auto at = started.get_future();
  ASSERT_EQ(at.wait_for(20s), std::future_status::ready);
  // Lent last on read 191; free from the pass after read 192; 30 s later it starts.
  EXPECT_EQ(at.get() - t0, std::chrono::seconds(222));
  s.context.finishing->store(true);
  EXPECT_TRUE(result.get());
}

TEST(TwoWayLoop, WaitsForTheCheckOnlyForLongSparseLinesOfAnEnglishSpeaker) {
  auto words = [](int n) {
    std::string text;
    for (int k = 0; k < n; ++k) text += " word";
    return asr::fake_transcript(text).tokens;
  };
  const core::CheckPair korean{*core::pack("ko-en"), true, false};
  struct Case {
    const char* name;
    std::optional<core::CheckPair> check;
    core::Accelerator on;
    int words;
    std::size_t samples;
    bool waits;
  };
  const Case cases[] = {
      {"3 s with 2 words", korean, runtime::Cpu{}, 2, 48000, true},
      {"1.5 s with 1 word", korean, runtime::Cpu{}, 1, 24000, true},
      {"3 s with 3 words", korean, runtime::Cpu{}, 3, 48000, false},
      {"3 s with 4 words", korean, runtime::Cpu{}, 4, 48000, false},
      {"a 1.4 s line", korean, runtime::Cpu{}, 1, 22400, false},
      {"the session speaks Korean", core::CheckPair{*core::pack("en-ko"), true, false},
       runtime::Cpu{}, 2, 48000, false},
      {"identify only", core::CheckPair{*core::pack("ko-en"), false, true}, runtime::Cpu{}, 2,
       48000, false},
      {"loading on a GPU", korean, runtime::DirectMl{0}, 2, 48000, false},
      {"no check", std::nullopt, runtime::Cpu{}, 2, 48000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(waits_for_check(c.check, c.on, words(c.words), c.samples), c.waits) << c.name;
}

TEST(TwoWayLoading, TheCoreRecordsBecomeTheLoadersInputsAndBack) {
  auto families = std::make_shared<core::support::FakeFamilies>();
  core::Services services;
  services.families = families;
  auto clock = std::make_shared<base::ManualClock>();
  services.reverse = std::make_shared<core::kept::Kept>(clock);
  auto done = with_listening(std::move(services));
  ASSERT_TRUE(done->reverse_load_apart);
  ASSERT_TRUE(done->reverse_prepare);

  auto [events, heard] = base::unbounded<core::Event>();
  auto start = [&, &events = events](bool wanted) {
    return core::ReverseStart{core::ReverseSpeech{core::ReverseSpeech::Kind::Model, "/whisper"},
                              core::CheckPair{*core::pack("ko-en"), true, false},
                              wanted,
                              runtime::DirectMl{0},
                              false,
                              events,
                              std::nullopt,
                              std::nullopt,
                              runtime::DirectMl{0}};
  };
  auto other = done->reverse_load_apart(start(true));
  ASSERT_EQ(other.kind, core::OtherSide::Kind::Started);
  EXPECT_EQ(other.accelerator, core::Accelerator(runtime::DirectMl{0}));
  auto loading = check::loading_of(std::move(other));
  auto* waiting = std::get_if<check::loading::Waiting>(&loading);
  ASSERT_TRUE(waiting);
  auto arrived = waiting->receiver.recv();
  ASSERT_TRUE(arrived && *arrived);
  EXPECT_EQ((*arrived)->pack().name, "ko-en");
  EXPECT_EQ((*arrived)->kind, check::CheckKind::Pair);
  EXPECT_EQ((*arrived)->runs_on(), check::RunsOn::Gpu);

  // A Whisper session hears both sides itself.
  EXPECT_EQ(done->reverse_load_apart(start(false)).kind, core::OtherSide::Kind::None);

  auto later = check::loading_of({core::OtherSide::Kind::Later, runtime::DirectMl{2}, nullptr});
  ASSERT_TRUE(std::holds_alternative<check::loading::Later>(later));
  EXPECT_EQ(std::get<check::loading::Later>(later).accelerator,
            core::Accelerator(runtime::DirectMl{2}));
  EXPECT_TRUE(std::holds_alternative<check::loading::Nothing>(
      check::loading_of({core::OtherSide::Kind::Started, runtime::Cpu{}, nullptr})));
}

}  // namespace
}  // namespace lumra::engine::listen
