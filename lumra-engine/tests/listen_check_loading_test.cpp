#include <gtest/gtest.h>

#include "core_support.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/listen/check_loading.hpp"

namespace lumra::engine::listen::reverse {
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
      {"the session's reverse pair", "ko-en", true,
       {core::notice::ReverseUnheard{"ko", "not-installed"}}},
      {"an automatic pack", "ko-en", false, {}},
      {"a language Whisper does not serve", "es-en", true, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    EXPECT_FALSE(load_sharing(f.inputs(core::ReverseSpeech::Kind::Off, c.pack, c.is_reverse), std::nullopt))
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
  std::vector<core::Notice> on_cpu{core::notice::ReverseUnheard{"ko", "on-cpu"}};
  EXPECT_EQ(f.notices(), on_cpu);
}

TEST(CheckLoading, TurnsUseTheSystemRecognizerWhichThisProgramLacks) {
  Fixture f;
  auto in = f.inputs(core::ReverseSpeech::Kind::Turns, "ko-en");
  in.families = core::standard_families();
  EXPECT_FALSE(load_sharing(in, std::nullopt));
  std::vector<core::Notice> none{
      core::notice::ReverseUnheard{"ko", "this app has no system recognizer"}};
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

}  // namespace
}  // namespace lumra::engine::listen::reverse
