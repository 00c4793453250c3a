#include <gtest/gtest.h>

#include <future>

#include "core_support.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/listen/check_loading.hpp"

namespace lumra::engine::listen::check {
namespace {

using namespace std::chrono_literals;
const core::Accelerator kGpu = runtime::DirectMl{0};

struct Fixture {
  std::shared_ptr<core::support::FakeFamilies> families =
      std::make_shared<core::support::FakeFamilies>();
  // A manual clock: the keep timer must not outlive the process's real clock.
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<core::kept::Kept> kept = std::make_shared<core::kept::Kept>(clock);
  std::pair<core::EventSender, base::Receiver<core::Event>> events = base::unbounded<core::Event>();

  LoadInputs inputs(core::ReverseSpeech::Kind kind, std::string pack, bool is_reverse = true,
                    core::Accelerator where = kGpu) {
    LoadInputs in;
    in.speech = core::ReverseSpeech{kind, "/models/whisper"};
    in.choice = core::CheckPair{*core::pack(pack), is_reverse, false};
    in.wanted = true;
    in.accelerator = where;
    in.events = events.first;
    in.families = families;
    in.kept = kept;
    return in;
  }
  std::vector<core::Notice> notices() {
    std::vector<core::Notice> out;
    while (auto e = events.second.try_recv())
      if (auto* n = std::get_if<core::event::Notice>(&*e)) out.push_back(n->notice);
    return out;
  }
};

TEST(CheckLoading, NoModelInstalled) {
  struct Case {
    const char* name;
    const char* pack;
    bool is_reverse;
    std::vector<core::Notice> notices;
  };
  const Case cases[] = {
      {"the session's reverse pair",
       "ko-en",
       true,
       {core::notice::ReverseUnheard{"ko", Unheard::of(Unheard::Why::NotInstalled)}}},
      {"an automatic pack", "ko-en", false, {}},
      {"a language Whisper does not serve", "es-en", true, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_FALSE(
        load_sharing(f.inputs(core::ReverseSpeech::Kind::Off, c.pack, c.is_reverse), std::nullopt))
        << c.name;
    EXPECT_EQ(f.notices(), c.notices) << c.name;
  }
}

TEST(CheckLoading, WhatGivesNoCheck) {
  Fixture f;
  auto in = f.inputs(core::ReverseSpeech::Kind::Model, "ko-en", true, runtime::Cpu{});
  in.choice->identify_only = true;
  EXPECT_FALSE(load_sharing(in, std::nullopt)) << "identify-only on a CPU session";
  auto unwanted = f.inputs(core::ReverseSpeech::Kind::Model, "ko-en");
  unwanted.wanted = false;
  EXPECT_FALSE(load_sharing(unwanted, std::nullopt));
  EXPECT_TRUE(std::holds_alternative<loading::Nothing>(load_apart(unwanted)));
  // Whisper too slow on this CPU.
  auto cpu = f.inputs(core::ReverseSpeech::Kind::Model, "ko-en", true, runtime::Cpu{});
  EXPECT_FALSE(load_sharing(cpu, std::nullopt));
  std::vector<core::Notice> on_cpu{
      core::notice::ReverseUnheard{"ko", Unheard::of(Unheard::Why::OnCpu)}};
  EXPECT_EQ(f.notices(), on_cpu);
}

TEST(CheckLoading, TurnsUseTheSystemRecognizerWhichThisProgramLacks) {
  Fixture f;
  auto in = f.inputs(core::ReverseSpeech::Kind::Turns, "ko-en");
  in.families = core::standard_families();
  EXPECT_FALSE(load_sharing(in, std::nullopt));
  std::vector<core::Notice> none{
      core::notice::ReverseUnheard{"ko", Unheard::failed("this app has no system recognizer")}};
  EXPECT_EQ(f.notices(), none);

  Fixture g;
  auto turns = g.inputs(core::ReverseSpeech::Kind::Turns, "ko-en");
  turns.turns = std::make_shared<std::atomic<bool>>(true);
  auto reverse = load_sharing(turns, std::nullopt);
  ASSERT_TRUE(reverse);
  EXPECT_EQ(reverse->kind, CheckKind::Pair);
  EXPECT_EQ(reverse->hears(std::vector<float>(10)), Hearing::other("ko"));
}

TEST(CheckLoading, LoadsApartAndKeepsTheRecognizerForTheNextSession) {
  Fixture f;
  auto loading = load_apart(f.inputs(core::ReverseSpeech::Kind::Model, "ko-en"));
  auto* waiting = std::get_if<loading::Waiting>(&loading);
  ASSERT_TRUE(waiting);
  auto reverse = waiting->receiver.recv_timeout(5s);
  ASSERT_TRUE(reverse && *reverse);
  EXPECT_EQ((*reverse)->runs_on(), RunsOn::Gpu);
  EXPECT_EQ((*reverse)->kind, CheckKind::Pair);
  (*reverse)->attached();
  reverse->reset();
  core::kept::Key key{"/models/whisper", "ko", kGpu, std::nullopt};
  EXPECT_TRUE(f.kept->holds_exact(key)) << "kept for the next session";
}

TEST(CheckLoading, AReleaseBeforeTheLoopTakesTheCheckOverKeepsNothing) {
  Fixture f;
  auto reverse = load_sharing(f.inputs(core::ReverseSpeech::Kind::Model, "ko-en"), std::nullopt);
  ASSERT_TRUE(reverse);
  f.kept->release();  // say the models were let go while the check loaded
  reverse->attached();
  reverse.reset();
  core::kept::Key key{"/models/whisper", "ko", kGpu, std::nullopt};
  EXPECT_FALSE(f.kept->holds_exact(key));
  EXPECT_TRUE(f.kept->try_begin()) << "the ticket was given back";
}

TEST(CheckLoading, ACheckOnTheCpuOfAGpuSessionRunsBesideIt) {
  struct Case {
    const char* name;
    std::optional<core::Accelerator> session;
    RunsOn runs_on;
  };
  const Case cases[] = {{"a GPU session", kGpu, RunsOn::CpuBeside},
                        {"a CPU session", runtime::Cpu{}, RunsOn::Cpu},
                        {"not told", std::nullopt, RunsOn::Cpu}};
  for (const auto& c : cases) {
    Fixture f;
    f.families->family_speed = asr::Speed::Limited;  // fast enough for the CPU
    f.families->set_speed(asr::Speed::Limited);
    auto in = f.inputs(core::ReverseSpeech::Kind::Model, "ko-en", true, runtime::Cpu{});
    in.session = c.session;
    auto reverse = load_sharing(in, std::nullopt);
    ASSERT_TRUE(reverse) << c.name;
    EXPECT_EQ(reverse->runs_on(), c.runs_on) << c.name;
  }
}

TEST(CheckLoading, CpuThreadsBesideAGpuSession) {
  const std::pair<std::size_t, std::size_t> cases[] = {{6, 4}, {32, 12}, {18, 9}, {0, 4}, {8, 4}};
  for (auto [parallelism, threads] : cases) EXPECT_EQ(cpu_threads(parallelism), threads) << parallelism;
}

// Another engine on the same pool, waiting in `take_or_load` on a thread of its own. The
// pool runs on a manual clock, so the wait ends only when the loader lets it go; should
// it never do so, `answer` moves the clock past the wait, which fails the test instead
// of hanging it.
class PoolUser {
 public:
  PoolUser(core::one_whisper::Pool& pool, base::ManualClock& clock, core::kept::Key key)
      : clock_(clock),
        got_(std::async(std::launch::async, [&pool, key] { return pool.take_or_load(key, 45s); })) {
    EXPECT_TRUE(clock.wait_for_sleepers(1)) << "the user waits for the load";
  }
  // What the user got, and whether the loader let it go.
  std::pair<core::one_whisper::TakeOrLoad, bool> answer() {
    bool released = got_.wait_for(60s) == std::future_status::ready;
    if (!released) clock_.advance(45s);
    return {got_.get(), released};
  }

 private:
  base::ManualClock& clock_;
  std::future<core::one_whisper::TakeOrLoad> got_;
};

struct PoolFixture : Fixture {
  std::shared_ptr<base::ManualClock> pool_clock = std::make_shared<base::ManualClock>();
  std::shared_ptr<core::one_whisper::Pool> pool =
      std::make_shared<core::one_whisper::Pool>(pool_clock);
  core::kept::Key key{"/models/whisper", "ko", kGpu, std::nullopt};

  LoadInputs pooled() {
    auto in = inputs(core::ReverseSpeech::Kind::Model, "ko-en");
    in.pool = pool;
    return in;
  }
  // Another engine's model in the pool, as fast as `speed`.
  core::RecognizerBox offer_other(asr::Speed speed) {
    auto [recognizer, script] = asr::FakeRecognizer::make();
    script->set_speed(speed);
    return pool->offer(core::kept::Key{"/models/whisper", "en", kGpu, std::nullopt},
                       std::move(recognizer));
  }
  void wait_for_load() {
    for (int i = 0; i < 5000 && !families->busy(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(families->busy());
  }
};

TEST(CheckLoadingPool, TakesTheSharedWhisperOnlyWhenItKeepsUp) {
  struct Case {
    const char* name;
    asr::Speed speed;
    std::size_t loads;
    bool kept;
  };
  const Case cases[] = {{"real time: used as it is", asr::Speed::RealTime, 0, false},
                        {"slower: loads its own", asr::Speed::Limited, 1, true}};
  for (const auto& c : cases) {
    PoolFixture f;
    auto other = f.offer_other(c.speed);
    auto reverse = load_sharing(f.pooled(), std::nullopt);
    ASSERT_TRUE(reverse) << c.name;
    EXPECT_EQ(reverse->runs_on(), RunsOn::Gpu) << c.name;
    EXPECT_EQ(reverse->kind, CheckKind::Pair) << c.name;
    EXPECT_EQ(f.families->load_count(), c.loads) << c.name;
    reverse->attached();
    reverse.reset();
    EXPECT_EQ(f.kept->holds_exact(f.key), c.kept) << c.name << ": the pool's model is not kept";
  }
}

TEST(CheckLoadingPool, AFreshLoadIsOfferedToTheEngineWaitingForIt) {
  PoolFixture f;
  f.families->close_gate();
  auto loading = load_apart(f.pooled());
  auto* waiting = std::get_if<loading::Waiting>(&loading);
  ASSERT_TRUE(waiting);
  f.wait_for_load();
  PoolUser user(*f.pool, *f.pool_clock,
                core::kept::Key{"/models/whisper", "en", kGpu, std::nullopt});
  f.families->open_gate();
  auto reverse = waiting->receiver.recv_timeout(60s);
  ASSERT_TRUE(reverse && *reverse);
  auto [answer, released] = user.answer();
  EXPECT_TRUE(released);
  auto* taken = std::get_if<core::one_whisper::Taken>(&answer);
  ASSERT_TRUE(taken) << "the user shares the check's model";
  EXPECT_EQ(f.families->load_count(), 1u);
  // Both use the one loaded model, each in its own language.
  auto script = f.families->loads().front().script;
  ASSERT_TRUE(taken->handle->recognize(std::vector<float>(16000)));
  EXPECT_EQ(script->language(), "en");
}

TEST(CheckLoadingPool, ALoadThatComesToNothingLetsTheWaitingEngineLoad) {
  struct Case {
    const char* name;
    std::function<void(core::support::FakeFamilies&)> spoil;
    Unheard reason;
  };
  const Case cases[] = {
      {"the load fails", [](auto& f) { f.fail_folder("/models/whisper", "no such file"); },
       Unheard::failed("no such file")},
      {"too slow for the GPU", [](auto& f) { f.set_speed(asr::Speed::Limited); },
       Unheard::of(Unheard::Why::OnCpu)},
  };
  for (const auto& c : cases) {
    PoolFixture f;
    c.spoil(*f.families);
    f.families->close_gate();
    auto loader =
        std::async(std::launch::async, [&] { return load_sharing(f.pooled(), std::nullopt); });
    f.wait_for_load();
    PoolUser user(*f.pool, *f.pool_clock, f.key);
    f.families->open_gate();
    EXPECT_FALSE(loader.get()) << c.name;
    auto [answer, released] = user.answer();
    EXPECT_TRUE(released) << c.name << ": the claim was withdrawn";
    auto* load = std::get_if<core::one_whisper::Load>(&answer);
    ASSERT_TRUE(load) << c.name;
    EXPECT_TRUE(load->claim) << c.name << ": the waiting engine loads for everyone now";
    std::vector<core::Notice> told{core::notice::ReverseUnheard{"ko", c.reason}};
    EXPECT_EQ(f.notices(), told) << c.name;
  }
}

TEST(CheckLoadingPool, PreparingLeavesThePoolAlone) {
  {
    PoolFixture f;
    prepare(f.pooled(), f.kept->begin());
    EXPECT_TRUE(f.kept->holds_exact(f.key));
    EXPECT_FALSE(f.pool->has_or_loads(f.key)) << "not offered to other engines";
  }
  {
    PoolFixture f;
    auto other = f.offer_other(asr::Speed::RealTime);
    prepare(f.pooled(), f.kept->begin());
    EXPECT_EQ(f.families->load_count(), 1u) << "the shared model is not what is kept";
    EXPECT_TRUE(f.kept->holds_exact(f.key));
  }
}

TEST(CheckLoadingPool, TheSessionsSharedMicrophoneCarriesThePool) {
  core::support::Rig rig;
  auto services = rig.done();
  auto microphone = core::SharedMicrophone::make();
  auto [events, received] = base::unbounded<core::Event>();
  auto start = load_service([services] { return services; });
  auto other = start(
      core::ReverseStart{core::ReverseSpeech{core::ReverseSpeech::Kind::Model, "/models/whisper"},
                         core::CheckPair{*core::pack("ko-en"), true, false}, true, kGpu, false,
                         events, microphone, std::nullopt, kGpu});
  auto loading = loading_of(std::move(other));
  auto* waiting = std::get_if<loading::Waiting>(&loading);
  ASSERT_TRUE(waiting);
  auto reverse = waiting->receiver.recv_timeout(60s);
  ASSERT_TRUE(reverse && *reverse);
  core::kept::Key key{"/models/whisper", "en", kGpu, std::nullopt};
  EXPECT_TRUE(microphone.pool().has_or_loads(key)) << "the check's model is offered to the pool";
}

}  // namespace
}  // namespace lumra::engine::listen::check
