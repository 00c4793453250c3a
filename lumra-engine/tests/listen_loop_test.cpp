#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core_support.hpp"
#include "listen_support.hpp"
#include "lumra/engine/listen/hints.hpp"
#include "lumra/testing/eventually.hpp"

namespace lumra::engine::listen {
namespace {

using namespace std::chrono_literals;
using support::all_of;
using support::lines_of;

// Runs `hear` on a thread until `done` says so about the events seen, then finishes it.
struct Running {
  support::Session& session;
  std::future<std::expected<void, core::Error>> result;
  std::vector<core::Event> events;
  std::vector<core::ToTranslator> messages;

  Running(support::Session& s, HearEnv env) : session(s) {
    result = std::async(std::launch::async, [&s, env]() mutable { return s.run(std::move(env)); });
  }
  // A test that gave up early still ends the loop, which the future then waits for.
  ~Running() { session.context.finishing->store(true); }
  template <class Done>
  bool until(Done done, std::chrono::milliseconds limit = lumra::testing::kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto e = session.events.second.recv_timeout(20ms);
      if (e) {
        events.push_back(std::move(*e));
        if (done(events.back())) return true;
      }
    }
    return false;
  }
  std::expected<void, core::Error> finish() {
    session.context.finishing->store(true);
    auto r = result.get();
    for (auto& e : session.events.second.drain()) events.push_back(std::move(e));
    for (auto& m : session.lines.second.drain()) messages.push_back(std::move(m));
    return r;
  }
};

// Waits until the loop has taken every batch given and gone on reading past them.
bool read_out(support::Script& script) {
  return lumra::testing::eventually([&] {
    std::lock_guard lock(script.mutex);
    return script.batches.empty() && script.reads > 3;
  });
}
int reads_of(support::Script& script) {
  std::lock_guard lock(script.mutex);
  return script.reads;
}

bool paused_state(const core::Event& e) {
  auto* st = std::get_if<core::event::State>(&e);
  return st && st->state.kind == core::SessionState::Kind::Paused;
}

// The track read to its end as fast as the loop takes it, then the session finished.
std::unique_ptr<Running> played(support::Session& s, const support::Track& track) {
  s.config.input.kind = core::Input::Kind::Samples;
  s.config.input.paced = false;
  s.config.input.samples = std::make_shared<std::vector<float>>(track.samples);
  HearEnv env;
  env.listener = support::loud_listener;
  auto run = std::make_unique<Running>(s, env);
  EXPECT_TRUE(run->until([](const core::Event& e) {
    return support::waiting_for(e, "end of the recording");
  }));
  EXPECT_TRUE(run->finish());
  return run;
}

std::shared_ptr<const support::Track> three_sentences() {
  auto t = std::make_shared<support::Track>();
  t->pause(0.5);
  t->say(1.6, "the first one.");
  t->pause(1.5);
  t->say(0.8, "second here.");
  t->pause(1.5);
  t->say(2.0, "and the third");
  t->pause(1.5);
  return t;
}

TEST(Loop, EveryUtteranceBecomesOneFinalInOrder) {
  support::Session s;
  auto track = three_sentences();
  support::answer_by(*s.script, track);
  s.config.first_line_id = 7;
  auto run = played(s, *track);

  auto heard = all_of<core::event::Heard>(run->events);
  ASSERT_EQ(heard.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(heard[k].id, 7 + k);
    EXPECT_NEAR(heard[k].from, track->said[k].from / 16000.0, 0.2);
    EXPECT_NEAR(heard[k].to, track->said[k].to / 16000.0, 0.5);
  }
  auto lines = lines_of(run->messages);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "The first one.");
  EXPECT_EQ(lines[1].text, "Second here.");
  EXPECT_EQ(lines[2].text, "And the third");
  // Partials come before their line's final; the short utterance may have none.
  auto partials = all_of<core::event::Partial>(run->events);
  ASSERT_FALSE(partials.empty());
  for (const auto& p : partials) EXPECT_GE(p.id, 7u);
  std::size_t heard_seen = 0;
  for (const auto& e : run->events) {
    if (std::holds_alternative<core::event::Heard>(e)) ++heard_seen;
    if (auto* p = std::get_if<core::event::Partial>(&e)) {
      EXPECT_EQ(p->id, 7 + heard_seen);
    }
  }
  auto states = all_of<core::event::State>(run->events);
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states.front().state, core::SessionState::listening("recording"));
  EXPECT_TRUE(all_of<core::event::Discard>(run->events).empty());
}

TEST(Loop, PartialsNeedSixTenthsOfASecondAndBackOff) {
  support::Session s;
  auto track = std::make_shared<support::Track>();
  track->say(3.0, "a long thing said");
  track->pause(1.5);
  support::answer_by(*s.script, track);
  s.config.partial_interval = 1;
  auto run = played(s, *track);
  std::vector<asr::FakeCall> partial_calls;
  for (const auto& c : s.script->calls())
    if (c.operation == "recognize_at" && c.partial) partial_calls.push_back(c);
  ASSERT_FALSE(partial_calls.empty());
  EXPECT_GE(partial_calls.front().samples, 9600u);
  EXPECT_LT(partial_calls.front().samples, 9600u + 512u) << "the first partial at 0.6 s";
  // A recognition that takes no time backs off by nothing: one partial per frame.
  EXPECT_EQ(partial_calls[1].samples, partial_calls[0].samples + 512);
}

TEST(Loop, RecordingEndingMidWordIsNotLost) {
  support::Session s;
  auto track = std::make_shared<support::Track>();
  track->pause(0.4);
  track->say(1.0, "cut short");
  support::answer_by(*s.script, track);
  auto run = played(s, *track);
  auto lines = lines_of(run->messages);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Cut short");
}

TEST(Loop, FinishingFlushesTheOpenUnit) {
  support::Session s;
  auto script = std::make_shared<support::Script>();
  auto track = std::make_shared<support::Track>();
  track->say(1.0, "still talking");
  support::answer_by(*s.script, track);
  script->frames(track->samples.size() / 512, 0.0f);
  for (std::size_t i = 0; i < track->samples.size() / 512; ++i)
    std::copy_n(track->samples.begin() + static_cast<std::ptrdiff_t>(i * 512), 512,
                script->batches.front()[i].begin());
  Running run(s, support::scripted(script, base::real_clock()));
  EXPECT_TRUE(read_out(*script));
  ASSERT_TRUE(run.finish());
  auto lines = lines_of(run.messages);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Still talking");
}

// Finishing for a next session: the open source is left to it instead of closed, saying
// again that it opened, with what comes after the finish; unwanted, nothing is left.
TEST(Loop, AFinishForANextSessionLeavesItsSourceToIt) {
  for (bool wanted : {true, false}) {
    SCOPED_TRACE(wanted ? "wanted" : "not wanted");
    support::Session s;
    auto kept = std::make_shared<core::KeptCapture>();
    s.config.kept_capture = kept;
    auto script = std::make_shared<support::Script>();
    script->statuses.emplace_back(std::in_place_type<status::Opened>, "Mic", 1, 16000);
    Running run(s, support::scripted(script, base::real_clock()));
    ASSERT_TRUE(run.until([](const core::Event& e) {
      auto* st = std::get_if<core::event::State>(&e);
      return st && st->state.kind == core::SessionState::Kind::Listening;
    }));
    kept->want(wanted);
    ASSERT_TRUE(run.finish());
    script->frames(2, 0.25f);  // said after the finish
    auto left = kept->take(s.config.input, s.config.capture_option);
    ASSERT_EQ(left != nullptr, wanted);
    if (!left) continue;
    auto* source = dynamic_cast<Source*>(left.get());
    ASSERT_TRUE(source);
    auto said = source->status();
    ASSERT_TRUE(said);
    ASSERT_TRUE(std::holds_alternative<status::Opened>(*said));
    EXPECT_EQ(std::get<status::Opened>(*said).name, "Mic");
    EXPECT_FALSE(source->status());
    core::Batch after;
    ASSERT_TRUE(lumra::testing::eventually([&] { return !(after = source->frames()).frames.empty(); }));
    EXPECT_EQ(after.frames.size(), 2u);
    EXPECT_EQ(after.frames[0][0], 0.25f);
    EXPECT_EQ(script->opens, 1);
  }
}

// Frames [from, to) of a track, as the source gives them.
std::vector<core::Frame> frames_of(const support::Track& track, std::size_t from, std::size_t to) {
  std::vector<core::Frame> out;
  for (std::size_t i = from; i < to; ++i)
    out.emplace_back(track.samples.begin() + static_cast<std::ptrdiff_t>(i * 512),
                     track.samples.begin() + static_cast<std::ptrdiff_t>((i + 1) * 512));
  return out;
}

// Reads a source left for a next session until `enough` frames of `value` came, or for
// two seconds.
std::vector<core::Frame> read_left(core::AudioBox& left, float value, std::size_t enough) {
  std::vector<core::Frame> got;
  (void)lumra::testing::eventually([&] {
    for (auto& f : left->frames().frames) got.push_back(std::move(f));
    return std::ranges::count_if(got, [&](const core::Frame& f) { return f[0] == value; }) >=
           static_cast<std::ptrdiff_t>(enough);
  }, 2s);
  return got;
}

// A sentence still being said when the session finishes for a next one is heard here to
// its own end and becomes one line; only the sound after that end is left to the next
// session, none of the sentence's.
TEST(Loop, ASentenceSaidAcrossAFinishForANextSessionStaysOneUnit) {
  support::Session s;
  auto kept = std::make_shared<core::KeptCapture>();
  s.config.kept_capture = kept;
  auto track = std::make_shared<support::Track>();
  track->pause(0.32);
  track->say(2.56, "said across the change");
  track->pause(1.6);
  support::answer_by(*s.script, track);
  const std::size_t total = track->samples.size() / 512;
  auto script = std::make_shared<support::Script>();
  {
    std::lock_guard lock(script->mutex);
    script->batches.push_back(frames_of(*track, 0, 40));  // a second of it said
  }
  Running run(s, support::scripted(script, base::real_clock()));
  ASSERT_TRUE(read_out(*script));
  const int reads = reads_of(*script);
  kept->want(true);
  s.context.finishing->store(true);
  // The rest only once the loop has seen the finish: it reads on, or has left the source.
  ASSERT_TRUE(lumra::testing::eventually([&] {
    std::lock_guard lock(script->mutex);
    return script->reads >= reads + 2 || !kept->wanted();
  }));
  {
    std::lock_guard lock(script->mutex);
    script->batches.push_back(frames_of(*track, 40, total));  // the rest, then quiet
  }
  script->frames(6, 0.25f);  // the next sentence begins
  ASSERT_TRUE(run.finish());

  auto lines = lines_of(run.messages);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Said across the change");
  auto heard = all_of<core::event::Heard>(run.events);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_NEAR(heard[0].to, track->said[0].to / 16000.0, 0.5);

  auto left = kept->take(s.config.input, s.config.capture_option);
  ASSERT_TRUE(left);
  auto got = read_left(left, 0.25f, 6);
  std::size_t next = 0, sentence = 0;
  for (const auto& f : got) {
    if (f[0] == 0.25f) ++next;
    if (std::ranges::any_of(f, [](float v) { return v != 0 && v != 0.25f; })) ++sentence;
  }
  EXPECT_EQ(next, 6u);
  EXPECT_EQ(sentence, 0u) << "the sentence's sound was left to the next session as well";
}

// The source stops while a finishing session hears out the sentence in hand, for a next
// session: the sentence is still this session's line, and the stop is told to the next
// session after the frames it is left, as the source told it, so that it learns of it.
TEST(Loop, AStopToldWhileHearingOutGoesOnToTheNextSession) {
  support::Session s;
  auto kept = std::make_shared<core::KeptCapture>();
  s.config.kept_capture = kept;
  auto track = std::make_shared<support::Track>();
  track->pause(0.32);
  track->say(1.28, "said before the finish");
  track->pause(1.6);
  support::answer_by(*s.script, track);
  auto script = std::make_shared<support::Script>();
  {
    std::lock_guard lock(script->mutex);
    script->batches.push_back(frames_of(*track, 0, 30));
  }
  Running run(s, support::scripted(script, base::real_clock()));
  ASSERT_TRUE(read_out(*script));
  const int reads = reads_of(*script);
  kept->want(true);
  s.context.finishing->store(true);
  ASSERT_TRUE(lumra::testing::eventually([&] {
    std::lock_guard lock(script->mutex);
    return script->reads >= reads + 2;
  }));
  {
    std::lock_guard lock(script->mutex);
    script->statuses.emplace_back(status::Stopped{"the app closed"});
    script->batches.push_back(frames_of(*track, 30, track->samples.size() / 512));
    script->batches.push_back(std::vector<core::Frame>(6, core::Frame(512, 0.25f)));
  }
  ASSERT_TRUE(run.finish());

  auto lines = lines_of(run.messages);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Said before the finish");
  for (const auto& e : run.events)
    EXPECT_FALSE(support::waiting_for(e, "the app closed")) << "told by the finishing session";
  auto left = kept->take(s.config.input, s.config.capture_option);
  ASSERT_TRUE(left);
  auto* source = dynamic_cast<Source*>(left.get());
  ASSERT_TRUE(source);
  auto said = source->status();
  ASSERT_TRUE(said);
  EXPECT_EQ(*said, SourceStatus(status::Stopped{"the app closed"}));
  auto got = read_left(left, 0.25f, 6);
  EXPECT_EQ(std::ranges::count_if(got, [](const core::Frame& f) { return f[0] == 0.25f; }), 6);
}

// Hearing out waits for no speech that goes on past a unit's longest length, and not at
// all once no next session is to take over (the user ended the meeting meanwhile).
TEST(Loop, HearingOutForANextSessionIsBounded) {
  const std::size_t bound = vad::kLongestUnitMs * 16 / 512;  // frames
  for (bool withdrawn : {false, true}) {
    SCOPED_TRACE(withdrawn ? "withdrawn" : "speech that goes on");
    support::Session s;
    s.script->respond([](const asr::FakeRequest&) -> asr::FakeAnswer {
      return asr::fake_transcript("and so on");
    });
    auto kept = std::make_shared<core::KeptCapture>();
    s.config.kept_capture = kept;
    auto script = std::make_shared<support::Script>();
    script->frames(16, 0.3f);
    Running run(s, support::scripted(script, base::real_clock()));
    ASSERT_TRUE(read_out(*script));
    kept->want(true);
    s.context.finishing->store(true);
    if (withdrawn)
      kept->want(false);
    else
      script->frames(bound + 60, 0.3f);
    ASSERT_TRUE(run.finish());
    EXPECT_FALSE(lines_of(run.messages).empty());
    auto left = kept->take(s.config.input, s.config.capture_option);
    ASSERT_EQ(left != nullptr, !withdrawn);
    if (!left) continue;
    // The unit closes at its longest length, or the bound after the finish holds: the
    // speech after is the next session's.
    const auto rest = read_left(left, 0.3f, 60).size();
    EXPECT_GE(rest, 60u) << "heard past a unit's longest length";
    EXPECT_LE(rest, 76u) << "the speech before the bound was left as well";
  }
}

TEST(Loop, SourceThatStopsIsReopenedOrEndsTheSession) {
  support::Session s;
  auto script = std::make_shared<support::Script>();
  script->end_once = true;
  base::ManualClock clock;
  std::jthread mover([&](std::stop_token moving) {
    while (!moving.stop_requested()) {
      clock.advance(100ms);
      std::this_thread::sleep_for(1ms);
    }
  });
  Running run(s, support::scripted(script, clock));
  ASSERT_TRUE(run.until([](const core::Event& e) {
    return support::waiting_for(e, "audio capture stopped; restarting it");
  }));
  EXPECT_TRUE(lumra::testing::eventually([&] {
    std::lock_guard lock(script->mutex);
    return script->opens >= 2;
  }));
  ASSERT_TRUE(run.finish());

  support::Session t;
  auto failing = std::make_shared<support::Script>();
  failing->end_once = true;
  Running second(t, support::scripted(failing, clock));
  second.until([](const core::Event& e) {
    return support::waiting_for(e, "audio capture stopped; restarting it");
  });
  {
    std::lock_guard lock(failing->mutex);
    failing->refuse_open = true;
  }
  auto ended = second.result.get();
  mover.request_stop();
  mover.join();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message(), "no audio device found");
}

// Where the first event that `is` holds for came among the events, or past the end.
template <class Is>
std::size_t first_of(const std::vector<core::Event>& events, Is is) {
  return static_cast<std::size_t>(std::ranges::find_if(events, is) - events.begin());
}

bool is_heard(const core::Event& e) { return std::holds_alternative<core::event::Heard>(e); }

// What was said before the source stopped becomes its line, whole and once, before the
// loop waits on the next source: a sentence the application stopped half a second after
// (inside the pause that would have closed it), words cut off where the microphone went
// or the capture ended, and the last words still in the source's queue when it told its
// stop.
TEST(Loop, WhatWasSaidBeforeTheSourceStoppedIsALine) {
  enum class Stop { Told, ToldAhead, Ended };
  struct Case {
    const char* name;
    double said, after;  // seconds
    Stop stop;
    const char* reason;
  };
  const Case cases[] = {
      {"the app stopped half a second after", 1.6, 0.512, Stop::Told, "the app closed"},
      {"the microphone lost mid-sentence", 1.28, 0, Stop::Told,
       "audio system error: the device is gone"},
      {"the capture ended mid-sentence", 1.28, 0, Stop::Ended,
       "audio capture stopped; restarting it"},
      {"the stop told before the last words were read", 1.6, 0, Stop::ToldAhead,
       "the default device changed"},
  };
  auto check = [](const Case& c) {
    support::Session s;
    auto track = std::make_shared<support::Track>();
    track->pause(0.32);
    track->say(c.said, "said before the change");
    track->pause(c.after);
    support::answer_by(*s.script, track);
    const std::size_t total = track->samples.size() / 512;
    const std::size_t first = c.stop == Stop::ToldAhead ? total - 8 : total;
    auto script = std::make_shared<support::Script>();
    {
      std::lock_guard lock(script->mutex);
      script->batches.push_back(frames_of(*track, 0, first));
    }
    Running run(s, support::scripted(script, base::real_clock()));
    ASSERT_TRUE(read_out(*script));
    {
      std::lock_guard lock(script->mutex);
      if (c.stop == Stop::Ended) {
        script->end_once = true;
      } else {
        script->statuses.emplace_back(status::Stopped{c.reason});
        if (c.stop == Stop::ToldAhead) script->batches.push_back(frames_of(*track, first, total));
      }
    }
    ASSERT_TRUE(run.until([&](const core::Event& e) { return support::waiting_for(e, c.reason); }));
    ASSERT_TRUE(run.finish());

    auto lines = lines_of(run.messages);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "Said before the change");
    auto heard = all_of<core::event::Heard>(run.events);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NEAR(heard[0].from, track->said[0].from / 16000.0, 0.2);
    EXPECT_GE(heard[0].to, track->said[0].to / 16000.0 - 0.1) << "the last words are missing";
    EXPECT_LE(heard[0].to, track->samples.size() / 16000.0 + 0.1);
    EXPECT_TRUE(all_of<core::event::Discard>(run.events).empty());
    EXPECT_LT(first_of(run.events, is_heard),
              first_of(run.events,
                       [&](const core::Event& e) { return support::waiting_for(e, c.reason); }))
        << "the line came only after the wait for the next source";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// The capture moves from the computer's whole sound to the application's own while it
// speaks: the sentence in hand goes on through the change as one line, timed from the
// start of its sound, under the id its draft was shown with.
TEST(Loop, TheSwitchToTheApplicationsOwnSoundKeepsTheSentenceInHand) {
  support::Session s;
  auto track = std::make_shared<support::Track>();
  track->pause(0.32);
  track->say(3.2, "said across the switch");
  track->pause(1.6);
  support::answer_by(*s.script, track);
  const std::size_t total = track->samples.size() / 512;
  const std::size_t switched = 10 + 40;  // 1.28 s into the words
  auto script = std::make_shared<support::Script>();
  {
    std::lock_guard lock(script->mutex);
    script->batches.push_back(frames_of(*track, 0, switched));
  }
  script->then(status::Stopped{"the app runs again", true});
  script->then(status::AppAudio{"Talker", true, false});
  script->then(status::Opened{"Talker", 1, 48000});
  Running run(s, support::scripted(script, base::real_clock()));
  ASSERT_TRUE(run.until([](const core::Event& e) {
    auto* st = std::get_if<core::event::State>(&e);
    return st && st->state == core::SessionState::listening("Talker");
  }));
  {
    std::lock_guard lock(script->mutex);
    script->batches.push_back(frames_of(*track, switched, total));
  }
  ASSERT_TRUE(run.until(is_heard));
  ASSERT_TRUE(run.finish());

  auto lines = lines_of(run.messages);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Said across the switch");
  auto heard = all_of<core::event::Heard>(run.events);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_NEAR(heard[0].from, track->said[0].from / 16000.0, 0.2);
  EXPECT_NEAR(heard[0].to, track->said[0].to / 16000.0, 0.5);
  EXPECT_TRUE(all_of<core::event::Discard>(run.events).empty());
  auto partials = all_of<core::event::Partial>(run.events);
  ASSERT_FALSE(partials.empty());
  for (const auto& p : partials) EXPECT_EQ(p.id, heard[0].id);
  auto is_partial = [](const core::Event& e) {
    return std::holds_alternative<core::event::Partial>(e);
  };
  auto is_switch = [](const core::Event& e) {
    return support::waiting_for(e, "the app runs again");
  };
  EXPECT_LT(first_of(run.events, is_partial), first_of(run.events, is_switch))
      << "no draft was shown before the switch";
}

TEST(Loop, DroppedAudioIsToldAtMostEveryTenSeconds) {
  support::Session s;
  auto script = std::make_shared<support::Script>();
  base::ManualClock clock;
  script->clock = &clock;
  script->step = 1s;
  script->dropped_step = 5;
  Running run(s, support::scripted(script, clock));
  std::vector<std::uint64_t> told;
  ASSERT_TRUE(run.until([&](const core::Event& e) {
    if (auto* n = std::get_if<core::event::Notice>(&e))
      if (auto* d = std::get_if<core::notice::AudioDropped>(&n->notice)) told.push_back(d->frames);
    return told.size() == 3;
  }));
  ASSERT_TRUE(run.finish());
  EXPECT_EQ(told, (std::vector<std::uint64_t>{5, 50, 50}));
}

TEST(Loop, ABacklogIsTakenInBatchesAndToldOnChange) {
  support::Session s;
  auto script = std::make_shared<support::Script>();
  core::HandOver handed{std::make_unique<support::ScriptedSource>(script), {}};
  for (int i = 0; i < 200; ++i) handed.held.emplace_back(512, 0.0f);
  core::HearArgs args{s.config, s.context, nullptr, s.stop, s.recognizers, {}, std::move(handed)};
  auto env = support::scripted(script, base::real_clock());
  auto done = std::async(std::launch::async, [&] { return hear(args, env); });
  std::vector<bool> behind;
  const auto deadline = std::chrono::steady_clock::now() + lumra::testing::kPatience;
  while (behind.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    if (auto m = s.lines.second.recv_timeout(20ms))
      if (auto* b = std::get_if<core::to_translator::Behind>(&*m)) behind.push_back(b->behind);
  }
  s.context.finishing->store(true);
  ASSERT_TRUE(done.get());
  for (auto& m : s.lines.second.drain())
    if (auto* b = std::get_if<core::to_translator::Behind>(&m)) behind.push_back(b->behind);
  EXPECT_EQ(behind, (std::vector<bool>{true, false}));
}

TEST(Loop, NoSoundAfterTwentySecondsThenBackOnce) {
  support::Session s;
  s.config.input.kind = core::Input::Kind::Capture;
  auto script = std::make_shared<support::Script>();
  for (int i = 0; i < 40; ++i) script->frames(16, 0.0f);  // 640 frames: 20.48 s
  script->frames(32, 0.2f);
  Running run(s, support::scripted(script, base::real_clock()));
  std::vector<core::notice::NoSound> told;
  ASSERT_TRUE(run.until([&](const core::Event& e) {
    if (auto* n = std::get_if<core::event::Notice>(&e))
      if (auto* d = std::get_if<core::notice::NoSound>(&n->notice)) told.push_back(*d);
    return told.size() == 2;
  }));
  ASSERT_TRUE(run.finish());
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], (core::notice::NoSound{20, true}));
  EXPECT_EQ(told[1], (core::notice::NoSound{0, false}));
}

TEST(Loop, ListenerFailuresAreToldOnceAndRebuildAtAHundred) {
  struct Failing final : vad::FrameScorer {
    std::expected<float, vad::Error> probability(std::span<const float>) override {
      return std::unexpected(vad::Error("scorer broke"));
    }
    void clear() override {}
  };
  support::Session s;
  auto script = std::make_shared<support::Script>();
  script->frames(150, 0.0f);
  auto env = support::scripted(script, base::real_clock());
  std::atomic<int> built{0};
  env.listener = [&]() -> std::expected<vad::Listener, Error> {
    ++built;
    return vad::Listener::with_scorer(std::make_unique<Failing>(), vad::Thresholds{}, 1000, 12000);
  };
  Running run(s, env);
  while (true) {
    std::lock_guard lock(script->mutex);
    if (script->batches.empty() && script->reads > 3) break;
  }
  ASSERT_TRUE(run.finish());
  EXPECT_EQ(built.load(), 2);
  std::size_t skipped = 0;
  for (const auto& e : run.events)
    if (auto* n = std::get_if<core::event::Notice>(&e))
      if (std::holds_alternative<core::notice::RecognitionSkipped>(n->notice)) ++skipped;
  EXPECT_EQ(skipped, 2u) << "one for each run of failures (before and after the rebuild)";
}

TEST(Loop, StartedPausedOpensNothingAndStopsCleanly) {
  support::Session s;
  s.context.paused->store(true);
  auto script = std::make_shared<support::Script>();
  Running run(s, support::scripted(script, base::real_clock()));
  ASSERT_TRUE(run.until(paused_state));
  std::this_thread::sleep_for(50ms);
  s.stop->store(true);
  ASSERT_TRUE(run.result.get());
  EXPECT_EQ(script->opens, 0);
}

TEST(Loop, SpeechResumingAfterAnEarlyRecognitionWithdrawsIt) {
  support::Session s;
  auto track = std::make_shared<support::Track>();
  track->say(1.0, "we went");
  track->pause(0.7);
  track->say(1.0, "home");
  track->pause(1.5);
  support::answer_by(*s.script, track);
  auto run = played(s, *track);
  std::vector<std::optional<std::string>> prepared;
  for (const auto& m : run->messages)
    if (auto* p = std::get_if<core::to_translator::Prepare>(&m))
      prepared.push_back(p->line ? std::optional(p->line->second) : std::nullopt);
  ASSERT_GE(prepared.size(), 2u);
  EXPECT_EQ(prepared[0], std::optional<std::string>("We went"));
  EXPECT_EQ(prepared[1], std::nullopt);
}

TEST(Loop, PackSlotTakesOnlyWhatTheSessionMaySwitchTo) {
  support::Session s;
  s.config.both_ways = true;
  auto script = std::make_shared<support::Script>();
  Running run(s, support::scripted(script, base::real_clock()));
  auto put = [&](const char* name) {
    {
      std::lock_guard lock(s.context.pack->mutex);
      s.context.pack->pack = *core::pack(name);
    }
    while (true) {
      std::lock_guard lock(s.context.pack->mutex);
      if (!s.context.pack->pack) break;
    }
  };
  put("en-ko");
  put("en-ja");
  put("ko-en");
  std::this_thread::sleep_for(30ms);
  ASSERT_TRUE(run.finish());
  std::vector<std::pair<std::string, bool>> taken;
  for (auto& m : run.messages)
    if (auto* p = std::get_if<core::to_translator::Pack>(&m)) taken.emplace_back(p->pack->name, p->reversed);
  EXPECT_EQ(taken, (std::vector<std::pair<std::string, bool>>{{"ko-en", true}}));
}

TEST(Loop, APauseClosesTheSourceAndAResumeReopensIt) {
  support::Session s;
  auto script = std::make_shared<support::Script>();
  Running run(s, support::scripted(script, base::real_clock()));
  std::this_thread::sleep_for(30ms);
  s.context.paused->store(true);
  ASSERT_TRUE(run.until(paused_state));
  {
    std::lock_guard lock(script->mutex);
    EXPECT_EQ(script->opens, 1);
  }
  s.context.paused->store(false);
  EXPECT_TRUE(lumra::testing::eventually([&] {
    std::lock_guard lock(script->mutex);
    return script->opens == 2;
  }));
  ASSERT_TRUE(run.finish());
  EXPECT_EQ(script->opens, 2);
}

// A recording played at its pace is paused after its first sentence: it goes on with the
// second, whose times follow on from the first's, and nothing is heard twice.
TEST(Loop, APausedRecordingGoesOnWhereItStopped) {
  for (auto kind : {core::Input::Kind::Recording, core::Input::Kind::Looped}) {
    support::Session s;
    auto track = std::make_shared<support::Track>();
    track->pause(0.3);
    track->say(0.8, "the first one.");
    track->pause(2.0);
    track->say(0.8, "second here.");
    track->pause(1.5);
    support::answer_by(*s.script, track);
    s.config.input.kind = kind;
    s.config.input.gap_seconds = 5;
    s.config.input.samples = std::make_shared<std::vector<float>>(track->samples);
    HearEnv env;
    env.listener = support::loud_listener;
    Running run(s, env);
    auto heard = [](const core::Event& e) { return std::holds_alternative<core::event::Heard>(e); };
    ASSERT_TRUE(run.until(heard));
    s.context.paused->store(true);
    ASSERT_TRUE(run.until(paused_state));
    std::this_thread::sleep_for(400ms);
    s.context.paused->store(false);
    ASSERT_TRUE(run.until([](const core::Event& e) {
      auto* st = std::get_if<core::event::State>(&e);
      return st && st->state == core::SessionState::listening("recording");
    }));
    ASSERT_TRUE(run.until(heard));
    ASSERT_TRUE(run.finish());
    auto lines = all_of<core::event::Heard>(run.events);
    ASSERT_GE(lines.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_NEAR(lines[k].from, track->said[k].from / 16000.0, 0.2) << k;
      EXPECT_NEAR(lines[k].to, track->said[k].to / 16000.0, 0.5) << k;
    }
    auto texts = lines_of(run.messages);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, "The first one.");
    EXPECT_EQ(texts[1].text, "Second here.");
  }
}

TEST(Loop, AHoldingPauseKeepsTheSourceOpen) {
  support::Session s;
  s.config.check_flag = true;
  s.config.input.kind = core::Input::Kind::Samples;
  s.config.input.paced = false;
  auto script = std::make_shared<support::Script>();
  Running run(s, support::scripted(script, base::real_clock()));
  std::this_thread::sleep_for(30ms);
  s.context.paused->store(true);
  ASSERT_TRUE(run.until(paused_state));
  s.context.paused->store(false);
  ASSERT_TRUE(run.until([](const core::Event& e) {
    auto* st = std::get_if<core::event::State>(&e);
    return st && st->state == core::SessionState::listening("recording");
  }));
  ASSERT_TRUE(run.finish());
  EXPECT_EQ(script->opens, 1);
}

// A pause in the closing mode, that of every input without the holding flag (a file
// captioned without it among them), ends the sentence being said as its line at once,
// while the meeting is paused; the resume opens the input again.
TEST(Loop, AClosingPauseFinishesTheSentenceInHandAsALine) {
  support::Session s;
  s.config.input.kind = core::Input::Kind::Samples;
  s.config.input.paced = false;
  s.config.check_flag = false;
  auto track = std::make_shared<support::Track>();
  track->pause(0.32);
  track->say(1.6, "said up to the pause");
  support::answer_by(*s.script, track);
  auto script = std::make_shared<support::Script>();
  {
    std::lock_guard lock(script->mutex);
    script->batches.push_back(frames_of(*track, 0, track->samples.size() / 512));
  }
  Running run(s, support::scripted(script, base::real_clock()));
  ASSERT_TRUE(read_out(*script));
  s.context.paused->store(true);
  ASSERT_TRUE(run.until(paused_state));
  EXPECT_TRUE(run.until(is_heard)) << "no line while paused";
  s.context.paused->store(false);
  EXPECT_TRUE(lumra::testing::eventually([&] {
    std::lock_guard lock(script->mutex);
    return script->opens == 2;
  }));
  ASSERT_TRUE(run.finish());
  auto lines = lines_of(run.messages);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "Said up to the pause");
  EXPECT_TRUE(all_of<core::event::Discard>(run.events).empty());
}

// A session that starts paused on the capture the session before handed over closes it
// unread: neither what the capture still holds nor the speech held while the models
// loaded is heard, and the resume opens the input afresh.
TEST(Loop, AStartPausedAfterAHandOverClosesTheHandedCaptureUnheard) {
  support::Session s;
  s.script->respond([](const asr::FakeRequest&) -> asr::FakeAnswer {
    return asr::fake_transcript("held words");
  });
  s.context.paused->store(true);
  auto handed = std::make_shared<support::Script>();
  handed->frames(40, 0.3f);
  s.hand_over.emplace();
  s.hand_over->audio = std::make_unique<support::ScriptedSource>(handed);
  for (int i = 0; i < 40; ++i) s.hand_over->held.emplace_back(512, 0.3f);
  for (int i = 0; i < 40; ++i) s.hand_over->held.emplace_back(512, 0.0f);
  auto script = std::make_shared<support::Script>();
  script->frames(60, 0.0f);
  Running run(s, support::scripted(script, base::real_clock()));
  ASSERT_TRUE(run.until(paused_state));
  EXPECT_TRUE(lumra::testing::eventually([&] {
    std::lock_guard lock(handed->mutex);
    return handed->closes == 1;
  }));
  s.context.paused->store(false);
  ASSERT_TRUE(read_out(*script));
  ASSERT_TRUE(run.finish());
  EXPECT_EQ(script->opens, 1);
  {
    std::lock_guard lock(handed->mutex);
    EXPECT_EQ(handed->reads, 0);
  }
  EXPECT_TRUE(lines_of(run.messages).empty());
  EXPECT_TRUE(all_of<core::event::Heard>(run.events).empty());
  EXPECT_TRUE(all_of<core::event::Partial>(run.events).empty());
}

TEST(Loop, ASilentUnitMakesNoLine) {
  // The scorer hears voice in the first 40 frames, which hold nothing but zeros.
  struct Counted final : vad::FrameScorer {
    int frames = 0;
    std::expected<float, vad::Error> probability(std::span<const float>) override {
      return frames++ < 40 ? 0.95f : 0.02f;
    }
    void clear() override {}
  };
  support::Session s;
  auto script = std::make_shared<support::Script>();
  script->frames(150, 0.0f);
  auto env = support::scripted(script, base::real_clock());
  env.listener = []() -> std::expected<vad::Listener, Error> {
    return vad::Listener::with_scorer(std::make_unique<Counted>(), vad::Thresholds{}, 1000, 12000);
  };
  Running run(s, env);
  while (true) {
    std::lock_guard lock(script->mutex);
    if (script->batches.empty() && script->reads > 3) break;
  }
  ASSERT_TRUE(run.finish());
  EXPECT_TRUE(support::all_of<core::event::Heard>(run.events).empty());
  EXPECT_TRUE(support::all_of<core::event::Partial>(run.events).empty());
  EXPECT_EQ(s.script->count("recognize_at"), 0u);
}

TEST(Loop, FaceToFaceMovesRecognitionToTheCpuOnce) {
  support::Session s;
  s.config.server.gpu_layers = 20;
  auto microphone = core::SharedMicrophone::make();
  microphone.set_on(true);
  microphone.lends = false;
  s.config.microphone = microphone;
  s.recognizers.kept = core::KeptAs{core::warm::Key::of(s.config), std::nullopt,
                                    runtime::DirectMl{}, std::nullopt};
  auto families = std::make_shared<core::support::FakeFamilies>();
  families->set_speed(asr::Speed::Limited);
  core::Services services;
  services.families = families;
  services.runs_here = [](const core::ServerConfig&) { return true; };
  auto script = std::make_shared<support::Script>();
  auto env = support::scripted(script, base::real_clock());
  env.services = core::complete(std::move(services));
  Running run(s, env);
  std::vector<core::Notice> told;
  ASSERT_TRUE(run.until([&](const core::Event& e) {
    if (auto* n = std::get_if<core::event::Notice>(&e)) told.push_back(n->notice);
    return told.size() == 2;
  }));
  std::this_thread::sleep_for(30ms);
  ASSERT_TRUE(run.finish());
  EXPECT_EQ(told[0], core::Notice(core::notice::RecognitionOn{runtime::Cpu{}}));
  EXPECT_EQ(told[1], core::Notice(core::notice::RecognitionSlow{false}));
  ASSERT_EQ(families->load_count(), 1u);
  EXPECT_EQ(families->loads()[0].accelerator, core::Accelerator(runtime::Cpu{}));
}

TEST(Loop, ChangedHintsReachTheRecogniserWhileListening) {
  support::Session s;
  s.hints = hints::from(s.config);
  core::Entry gpu{"GPU", "gpu", false};
  hints::set_material(s.hints, {gpu});
  auto script = std::make_shared<support::Script>();
  auto env = support::scripted(script, base::real_clock());
  Running run(s, env);
  EXPECT_TRUE(lumra::testing::eventually(
      [&] { return s.script->hints() == std::vector<std::string>{"GPU"}; }));
  ASSERT_TRUE(run.finish());
  EXPECT_EQ(s.script->hints(), std::vector<std::string>{"GPU"});
}

}  // namespace
}  // namespace lumra::engine::listen
