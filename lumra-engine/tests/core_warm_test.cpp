#include <gtest/gtest.h>

#include <thread>

#include "core_support.hpp"
#include "lumra/engine/core/warm.hpp"
#include "lumra/testing/eventually.hpp"
#include "lumra/testing/procstat.hpp"

namespace lumra::engine::core {
namespace {

using namespace std::chrono_literals;
using lumra::testing::eventually;
using support::config_for;
using support::Rig;

// A server hold that counts its users.
struct FakeServer final : ServerUser {
  FakeServer(ServerConfig s, std::shared_ptr<std::atomic<int>> u)
      : config(std::move(s)), users(std::move(u)) {
    ++*users;
  }
  ~FakeServer() override { --*users; }
  const ServerConfig& settings() const override { return config; }
  std::unique_ptr<ServerUser> another() const override {
    return std::make_unique<FakeServer>(config, users);
  }
  ServerConfig config;
  std::shared_ptr<std::atomic<int>> users;
};

struct Keeper {
  Rig rig;
  std::shared_ptr<std::atomic<int>> users = std::make_shared<std::atomic<int>>(0);
  // Shared with the callback, which may run on a preparation thread after the test.
  struct Reported {
    std::mutex mutex;
    std::vector<WarmState> states;
  };
  std::shared_ptr<Reported> reported = std::make_shared<Reported>();
  Warm warm;

  Keeper() : warm(make()) {
    warm.on_change([r = reported](WarmState s) {
      std::lock_guard lock(r->mutex);
      r->states.push_back(s);
    });
  }
  Warm make() {
    rig.services.join_server = [users =
                                    users](const ServerConfig& c) -> std::optional<SharedServer> {
      return SharedServer(std::make_unique<FakeServer>(c, users));
    };
    return Warm::make(rig.done());
  }
  std::vector<WarmState> states() {
    std::lock_guard lock(reported->mutex);
    return reported->states;
  }
  void wait_until(WarmState wanted) {
    EXPECT_TRUE(eventually([&] { return warm.state() == wanted; }));
    ASSERT_EQ(warm.state(), wanted);
  }
  warm::Kept kept_for(const EngineConfig& config) {
    return warm::Kept{{warm::Key::of(config), asr::FakeRecognizer::make().first},
                      std::nullopt,
                      std::nullopt,
                      runtime::Cpu{}};
  }
};

TEST(Warm, PreparesRecognizersAndTheServerThenReportsReady) {
  Keeper k;
  auto config = config_for("en-ko");
  k.warm.prepare(config);
  k.wait_until(WarmState::Ready);
  EXPECT_TRUE(k.warm.holds(warm::Key::of(config)));
  EXPECT_TRUE(k.warm.has_server(config.server));
  EXPECT_EQ(*k.users, 1);
  auto states = k.states();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states.front(), WarmState::Preparing);
  EXPECT_EQ(states.back(), WarmState::Ready);
  // A second preparation of the same configuration loads nothing.
  k.warm.prepare(config);
  k.wait_until(WarmState::Ready);
  std::this_thread::sleep_for(5ms);
  k.wait_until(WarmState::Ready);
  EXPECT_EQ(k.rig.families->load_count(), 1u);
}

TEST(Warm, TakeAndHoldsByKey) {
  Keeper k;
  auto config = config_for("en-ko");
  k.warm.give_back(k.kept_for(config));
  auto before = k.states().size();
  ASSERT_TRUE(k.warm.take(warm::Key::of(config)));
  EXPECT_EQ(k.states().size(), before) << "a matching take reports nothing";
  EXPECT_EQ(k.warm.state(), WarmState::Cold);

  k.warm.give_back(k.kept_for(config));
  before = k.states().size();
  EXPECT_FALSE(k.warm.take(warm::Key::of(config_for("ko-en"))));
  EXPECT_EQ(k.states().size(), before + 1);
  EXPECT_FALSE(k.warm.holds(warm::Key::of(config)));
  // give_back replaces whatever is held, whatever its key.
  k.warm.give_back(k.kept_for(config));
  k.warm.give_back(k.kept_for(config_for("ko-en")));
  EXPECT_TRUE(k.warm.holds(warm::Key::of(config_for("ko-en"))));
}

TEST(Warm, GiveBackClearsTheHints) {
  Keeper k;
  auto config = config_for("en-ko");
  auto [recognizer, script] = asr::FakeRecognizer::make();
  std::vector<std::string> hints = {"Kim"};
  recognizer->set_hints(hints);
  k.warm.give_back(warm::Kept{
      {warm::Key::of(config), std::move(recognizer)}, std::nullopt, std::nullopt, runtime::Cpu{}});
  EXPECT_TRUE(script->hints().empty());
}

TEST(Warm, KeepsForTheKeepTimeAfterTheLastSession) {
  Keeper k;
  auto config = config_for("en-ko");
  std::atomic<bool> stop{false};
  {
    auto in_use = k.warm.begin(
        stop, [](const std::string&) {}, false);
    k.warm.give_back(k.kept_for(config));
    k.warm.set_keep(30s);  // no timer while a session runs
    EXPECT_EQ(k.rig.clock->sleepers(), 0);
  }
  ASSERT_TRUE(k.rig.clock->wait_for_sleepers(1));
  k.rig.clock->advance(29s);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(k.warm.state(), WarmState::Ready);
  k.rig.clock->advance(1s);
  k.wait_until(WarmState::Cold);
}

TEST(Warm, AReleaseEndsTheKeepTimerAtOnce) {
  Keeper k;
  std::atomic<bool> stop{false};
  {
    auto in_use = k.warm.begin(
        stop, [](const std::string&) {}, false);
    k.warm.give_back(k.kept_for(config_for("en-ko")));
  }
  ASSERT_TRUE(k.rig.clock->wait_for_sleepers(1));
  k.warm.release();
  EXPECT_TRUE(eventually([&] { return k.rig.clock->sleepers() == 0; }))
      << "the timer ended without the clock moving";
  EXPECT_EQ(k.warm.state(), WarmState::Cold);
}

TEST(Warm, AZeroKeepReleasesAsSoonAsTheLastSessionEnds) {
  Keeper k;
  k.warm.set_keep(0s);
  std::atomic<bool> stop{false};
  {
    auto in_use = k.warm.begin(
        stop, [](const std::string&) {}, false);
    k.warm.give_back(k.kept_for(config_for("en-ko")));
  }
  EXPECT_EQ(k.warm.state(), WarmState::Cold);
}

TEST(Warm, BeginWaitsForAPreparationAndTellsWhatItWaitsFor) {
  Keeper k;
  k.rig.families->close_gate();
  auto config = config_for("en-ko");
  k.warm.prepare(config);
  EXPECT_TRUE(eventually([&] { return k.rig.families->busy(); }));
  std::atomic<bool> stop{false};
  std::vector<std::string> told;
  std::atomic<std::size_t> told_count{0};
  std::atomic<bool> began{false};
  std::jthread session([&] {
    auto in_use = k.warm.begin(
        stop,
        [&](const std::string& t) {
          told.push_back(t);
          ++told_count;
        },
        false);
    began = true;
  });
  // Told before it waits; a busy machine may start the session late, so wait for it.
  EXPECT_TRUE(eventually([&] { return told_count.load() == 2; }));
  EXPECT_FALSE(began);
  k.rig.families->open_gate();
  session.join();
  EXPECT_EQ(told, (std::vector<std::string>{"translation model", "speech recognition"}));

  // Without a preparation begin returns at once and tells nothing.
  told.clear();
  auto in_use = k.warm.begin(
      stop, [&](const std::string& t) { told.push_back(t); }, false);
  EXPECT_TRUE(told.empty());
}

TEST(Warm, AStopEndsTheWaitInBegin) {
  Keeper k;
  k.rig.families->close_gate();
  k.warm.prepare(config_for("en-ko"));
  EXPECT_TRUE(eventually([&] { return k.rig.families->busy(); }));
  std::atomic<bool> stop{false};
  std::atomic<bool> began{false};
  std::jthread session([&] {
    auto in_use = k.warm.begin(
        stop, [](const std::string&) {}, true);
    began = true;
  });
  EXPECT_TRUE(k.rig.clock->wait_for_sleepers(1));  // waiting in begin
  EXPECT_FALSE(began);
  stop = true;
  k.rig.clock->advance(100ms);
  EXPECT_TRUE(eventually([&] { return began.load(); }));
  session.join();
  k.rig.families->open_gate();
}

// A preparation holds the keeper too, but not its owners: the last handle from `make`
// ends it, so it is never the last holder of the crew it runs in, which would leave it
// running past the process's own joins.
TEST(Warm, TheLastHandleJoinsAPreparationStillUnderWay) {
  auto users = std::make_shared<std::atomic<int>>(0);
  {
    Keeper k;
    users = k.users;
    k.rig.families->close_gate();
    k.warm.prepare(config_for("en-ko"));
    EXPECT_TRUE(eventually([&] { return k.rig.families->busy(); }));
    k.rig.families->open_gate();
  }
  EXPECT_EQ(lumra::testing::own_threads_named("lumra-prepare"), 0u);
  // What it prepared after the end went with the keeper.
  EXPECT_EQ(*users, 0);
}

TEST(Warm, AReleaseDuringAPreparationDiscardsWhatItLoads) {
  Keeper k;
  k.rig.families->close_gate();
  auto config = config_for("en-ko");
  k.warm.prepare(config);
  EXPECT_TRUE(eventually([&] { return k.rig.families->busy(); }));
  k.warm.release();
  k.rig.families->open_gate();
  k.wait_until(WarmState::Cold);
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(k.warm.holds(warm::Key::of(config)));
  EXPECT_FALSE(k.warm.has_server(config.server));
  EXPECT_EQ(*k.users, 0);
}

TEST(Warm, ServerHandlesFollowTheSettings) {
  Keeper k;
  auto users = k.users;
  auto settings = config_for("en-ko").server;
  FakeServer server(settings, users);
  k.warm.keep_server(server);
  k.warm.keep_server(server);
  EXPECT_EQ(*users, 2);
  k.warm.drop_other_server(settings);
  EXPECT_TRUE(k.warm.has_server(settings));
  auto other = settings;
  other.gpu_layers = 20;
  k.warm.drop_other_server(other);
  EXPECT_FALSE(k.warm.has_server(settings));
  EXPECT_EQ(*users, 1);
}

TEST(Warm, APreparationAlsoPreparesTheOtherSidesCheckWithATicket) {
  Keeper k;
  auto prepared = std::make_shared<std::atomic<int>>(0);
  auto slot = k.rig.slot;
  k.rig.services.reverse_prepare = [prepared, slot](ReversePrepare p) {
    EXPECT_EQ(p.pair->pack.name, "ko-en");
    EXPECT_FALSE(slot->try_begin()) << "the ticket is out";
    ++*prepared;
  };
  k.warm = Warm::make(k.rig.done());
  auto config = config_for("en-ko");
  config.reverse = ReverseSpeech{ReverseSpeech::Kind::Model, "/models/reverse"};
  k.warm.prepare(config);
  for (int i = 0; i < 2000 && *prepared == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(*prepared, 1);
  EXPECT_TRUE(slot->try_begin()) << "given back once the preparation is done";
}

TEST(Warm, KeysCompareFamilyFolderLanguageAndAccelerator) {
  auto config = config_for("en-ko");
  auto key = warm::Key::of(config);
  EXPECT_EQ(key.family, Family::Parakeet);
  auto other = key;
  other.folder = "/models//main";
  EXPECT_EQ(key, other);
  other.family = Family::Whisper;
  EXPECT_NE(key, other);
  config.family = Family::Whisper;
  EXPECT_EQ(warm::Key::of(config).family, Family::Whisper);
  EXPECT_EQ(state_text(WarmState::Preparing), "preparing");
}

}  // namespace
}  // namespace lumra::engine::core
