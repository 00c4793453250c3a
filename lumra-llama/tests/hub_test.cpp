#include "lumra/llama/hub.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

#include "support.hpp"

namespace lumra::llama {
namespace {

using namespace std::chrono_literals;
using test::Env;
using translate::translator::Message;

const std::vector<Message> kAsk = {Message::user("Hello")};

void wait_for_waiters(Gate& gate, std::size_t n) {
  EXPECT_TRUE(lumra::testing::eventually([&] { return gate.turns().waiting.size() >= n; }));
  ASSERT_EQ(gate.turns().waiting.size(), n);
}

// The fake server's configuration, in a hub of the calling test alone: equal
// configurations share one hub, so each test gives a context size no other one does.
ServerConfig own_hub(std::uint32_t context) {
  ServerConfig c = test::fake_config();
  c.context = context;
  return c;
}

// Each waiter notes its name once it holds the turn, then lets it go.
struct Served {
  std::mutex mu;
  std::vector<std::string> order;
  std::vector<Passed> passed;
  void note(const std::string& who, const Turn& t) {
    std::lock_guard lk(mu);
    order.push_back(who);
    passed.push_back(t.passed());
  }
};

TEST(Gate, LowerLaneFirstThenTheClassThatDoesNotYield) {
  Gate gate;
  Served served;
  std::vector<std::thread> threads;
  {
    Turn held = gate.enter(false);
    EXPECT_EQ(held.passed(), Passed{});
    auto lane = [&](const char* who, std::uint8_t l, bool yields) {
      threads.emplace_back([&, who, l, yields] {
        auto t = gate.enter_until(l, yields, [] { return false; });
        ASSERT_TRUE(t);
        served.note(who, *t);
      });
    };
    auto caption = [&](const char* who, bool yields) {
      threads.emplace_back([&, who, yields] { served.note(who, gate.enter(yields)); });
    };
    lane("background", kBackgroundLane, false);
    wait_for_waiters(gate, 1);
    lane("draft", kDraftLane, false);
    wait_for_waiters(gate, 2);
    caption("caption that yields", true);
    wait_for_waiters(gate, 3);
    caption("caption", false);
    wait_for_waiters(gate, 4);
    EXPECT_EQ(gate.turns().holder->lane, kCaptionLane);
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(served.order,
            (std::vector<std::string>{"caption", "caption that yields", "draft", "background"}));
  // The background request saw the first holder (same class, lane 0), then two
  // captions of both classes and the draft go first.
  EXPECT_EQ(served.passed.back(), (Passed{2, 1, 0, 1, 0, 0}));
  EXPECT_EQ(served.passed.front(), (Passed{1, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(gate.turns().holder);
  EXPECT_TRUE(gate.turns().waiting.empty());
}

TEST(Gate, GivingUpWhileWaitingLeavesNoTrace) {
  Gate gate;
  std::atomic<bool> give_up{false};
  std::optional<Turn> got;
  {
    Turn held = gate.enter(false);
    std::thread draft([&] {
      auto t = gate.enter_until(kDraftLane, false, [&] { return give_up.load(); });
      EXPECT_FALSE(t);
    });
    wait_for_waiters(gate, 1);
    give_up = true;
    draft.join();
    EXPECT_TRUE(gate.turns().waiting.empty());
  }
  EXPECT_FALSE(gate.turns().holder);
  // Already giving up: no turn even on a free gate.
  EXPECT_FALSE(gate.enter_until(kDraftLane, false, [] { return true; }));
  EXPECT_FALSE(gate.turns().holder);
}

TEST(Gate, TurnHandedJustAsTheWaiterGivesUpPassesOn) {
  Gate gate;
  std::atomic<bool> give_up{false};
  std::atomic<bool> asked_after_grant{false};
  std::promise<void> background_served;
  std::thread draft, background;
  {
    Turn held = gate.enter(false);
    draft = std::thread([&] {
      auto t = gate.enter_until(kDraftLane, false, [&] {
        // Says give up the first time it is asked after the turn was handed over.
        if (give_up.load()) {
          asked_after_grant = true;
          return true;
        }
        return false;
      });
      EXPECT_FALSE(t);
    });
    wait_for_waiters(gate, 1);
    background = std::thread([&] {
      Turn t = gate.enter_until(kBackgroundLane, false, [] { return false; }).value();
      background_served.set_value();
    });
    wait_for_waiters(gate, 2);
    give_up = true;
  }
  // The draft was chosen; giving up it hands the turn to the background request.
  EXPECT_EQ(background_served.get_future().wait_for(lumra::testing::kPatience),
            std::future_status::ready);
  draft.join();
  background.join();
  EXPECT_TRUE(asked_after_grant);
  EXPECT_FALSE(gate.turns().holder);
}

TEST(GateTiming, RecordedPerThread) {
  EXPECT_FALSE(take_gate_timing());
  record_gate_timing();
  EXPECT_FALSE(take_gate_timing());
  EXPECT_FALSE(take_gate_timing());
}

TEST(Hub, EqualConfigurationsShareOneServer) {
  StopFlag stop{false};
  ServerConfig c = own_hub(1001);
  EXPECT_FALSE(SharedServer::running(c));
  auto a = SharedServer::join(c, false, stop);
  auto b = SharedServer::join(c, true, stop);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->hub(), b->hub());
  EXPECT_EQ(a->server(), b->server());
  EXPECT_EQ(a->hub()->users(), 2u);
  EXPECT_TRUE(SharedServer::running(c));
  ServerConfig d = c;
  d.threads = 5;
  auto other = SharedServer::join(d, false, stop);
  ASSERT_TRUE(other);
  EXPECT_NE(other->hub(), a->hub());
  EXPECT_NE(other->server()->process()->pid(), a->server()->process()->pid());
  auto priv = SharedServer::start(c, stop);
  ASSERT_TRUE(priv);
  EXPECT_NE(priv->hub(), a->hub());
  { auto moved = std::move(*b); }
  EXPECT_EQ(a->hub()->users(), 1u);
}

TEST(Hub, JoinsDuringAStartShareIt) {
  StopFlag stop{false};
  ServerConfig c = own_hub(1002);
  std::vector<std::future<std::expected<SharedServer, Error>>> joins;
  for (int i = 0; i < 4; ++i) {
    joins.push_back(
        std::async(std::launch::async, [&] { return SharedServer::join(c, false, stop); }));
  }
  std::vector<SharedServer> handles;
  for (auto& j : joins) {
    auto h = j.get();
    ASSERT_TRUE(h) << h.error().message();
    handles.push_back(std::move(*h));
  }
  for (const auto& h : handles) {
    EXPECT_EQ(h.server(), handles[0].server());
    EXPECT_EQ(h.generation(), 1u);
  }
  EXPECT_EQ(handles[0].hub()->users(), 4u);
}

TEST(Hub, FailedStartLeavesTheNextCallerToTryAgain) {
  StopFlag stop{false};
  ServerConfig c = own_hub(1003);
  {
    Env env{{"FAKE_MODE", "exit"}};
    auto failed = SharedServer::join(c, false, stop);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().detail().starts_with("exited with exit status: 3"));
  }
  auto ok = SharedServer::join(c, false, stop);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->generation(), 1u);
  StopFlag stopped{true};
  EXPECT_EQ(SharedServer::join(c, false, stopped).error(), Error::stopped());
}

TEST(Hub, TwoRestartersOfOneGenerationRestartOnce) {
  StopFlag stop{false};
  ServerConfig c = own_hub(1004);
  auto a = SharedServer::join(c, false, stop);
  auto b = SharedServer::join(c, true, stop);
  ASSERT_TRUE(a && b);
  const pid_t first = a->server()->process()->pid();
  auto ra = a->restarter().restart(stop);
  auto rb = b->restarter().restart(stop);
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->generation(), 2u);
  EXPECT_EQ(rb->generation(), 2u);
  EXPECT_EQ(ra->server(), rb->server());
  EXPECT_TRUE(rb->yields());
  EXPECT_FALSE(test::alive(first));
  EXPECT_TRUE(a->server()->ended());
}

TEST(Hub, StopperLeavesASharedOrKeptServerRunning) {
  StopFlag stop{false};
  ServerConfig c = own_hub(1005);
  auto a = SharedServer::join(c, false, stop);
  ASSERT_TRUE(a);
  {
    auto b = SharedServer::join(c, false, stop);
    ASSERT_TRUE(b);
    a->stopper().stop();
    EXPECT_FALSE(a->server()->ended());
  }
  a->hub()->keep();
  a->stopper().stop();
  EXPECT_FALSE(a->server()->ended());
  a->hub()->let_go();
  const pid_t pid = a->server()->process()->pid();
  a->stopper().stop();
  EXPECT_FALSE(test::alive(pid));
  // The stopped server is never handed out again: the next user gets a new one.
  auto next = SharedServer::join(c, false, stop);
  ASSERT_TRUE(next);
  EXPECT_NE(next->server(), a->server());
  EXPECT_EQ(next->generation(), 2u);
  EXPECT_TRUE(next->check());
}

TEST(Hub, ExitedServerIsReplacedAtTheNextJoin) {
  StopFlag stop{false};
  ServerConfig c = own_hub(1006);
  auto a = SharedServer::join(c, false, stop);
  ASSERT_TRUE(a);
  ::kill(a->server()->process()->pid(), SIGKILL);
  for (int i = 0; i < 200 && !a->server()->ended(); ++i) std::this_thread::sleep_for(10ms);
  auto b = SharedServer::join(c, false, stop);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->generation(), 2u);
  EXPECT_TRUE(b->check());
}

std::string slow_stream(int lines) {
  std::string s;
  for (int i = 0; i < lines; ++i) s += "data: {\"choices\":[{\"delta\":{\"content\":\"d\"}}]}\n";
  return s + "data: [DONE]\n";
}

TEST(SharedChat, RunningDraftGivesWayToACaption) {
  Env env{{"FAKE_STREAM", slow_stream(300)}, {"FAKE_STREAM_LINE_MS", "20"}};
  StopFlag stop{false};
  ServerConfig c = own_hub(1007);
  auto drafter = SharedServer::join(c, true, stop);
  auto captioner = SharedServer::join(c, false, stop);
  ASSERT_TRUE(drafter && captioner);
  auto draft = std::async(std::launch::async,
                          [&] { return drafter->chat_draft(kAsk, 10, [] { return false; }); });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(captioner->chat(kAsk, 10), "ok");
  // The whole draft would take 6 s; it must have stopped for the caption, not finished.
  auto d = draft.get();
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), "translation request: draft gave way to a caption");
}

TEST(SharedChat, BackgroundGivesWayToAnyRequestAndRecordsItsTiming) {
  Env env{{"FAKE_STREAM", slow_stream(100)}, {"FAKE_STREAM_LINE_MS", "20"}};
  StopFlag stop{false};
  ServerConfig c = own_hub(1008);
  auto bg = SharedServer::join(c, true, stop);
  auto other = SharedServer::join(c, true, stop);
  ASSERT_TRUE(bg && other);
  auto background = std::async(
      std::launch::async, [&] { return bg->chat_on_device_until(kAsk, 10, [] { return false; }); });
  std::this_thread::sleep_for(200ms);
  record_gate_timing();
  auto d = other->chat_draft(kAsk, 10, [] { return false; });
  auto timing = take_gate_timing();
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(*d, std::string(100, 'd'));
  auto b = background.get();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, std::nullopt);
  ASSERT_TRUE(timing);
  EXPECT_EQ(timing->requests, 1u);
  EXPECT_EQ(timing->passed, (Passed{0, 0, 1, 0, 0, 0}));
  EXPECT_GE(timing->served, 1s);
  // Alone on its hub, a draft follows only its caller's test.
  auto alone = SharedServer::start(c, stop);
  ASSERT_TRUE(alone);
  int asked = 0;
  auto gave_up = alone->chat_draft(kAsk, 10, [&] { return ++asked > 3; });
  ASSERT_FALSE(gave_up);
  EXPECT_EQ(gave_up.error().detail(), "draft gave way to a caption");
}

}  // namespace
}  // namespace lumra::llama
