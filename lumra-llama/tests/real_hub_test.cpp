// Users sharing the real llama-server on the tiny model through one hub.
#include <gtest/gtest.h>

#include <future>

#include "lumra/llama/hub.hpp"
#include "support.hpp"

namespace lumra::llama {
namespace {

using namespace std::chrono_literals;
using translate::translator::Message;

using test::kAsk;

ServerConfig config_for(std::uint32_t context) {
  ServerConfig c = test::real_config();
  c.context = context;  // a hub of this test alone
  return c;
}

TEST(RealHub, CrashMidRequestThenOneRestart) {
  StopFlag stop{false};
  const ServerConfig c = config_for(2049);
  auto a = SharedServer::join(c, false, stop);
  auto b = SharedServer::join(c, true, stop);
  ASSERT_TRUE(a && b) << (a ? b.error().message() : a.error().message());
  const pid_t first = a->server()->process()->pid();
  auto long_answer = std::async(std::launch::async, [&] { return a->chat(kAsk, 1500); });
  std::this_thread::sleep_for(300ms);
  ::kill(first, SIGKILL);
  auto r = long_answer.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Request);
  for (int i = 0; i < 200 && !a->server()->ended(); ++i) std::this_thread::sleep_for(10ms);
  auto health = a->check();
  ASSERT_FALSE(health);
  EXPECT_TRUE(health.error().detail().starts_with("exited with signal: 9 (KILL)"))
      << health.error().detail();

  auto ra = a->restarter().restart(stop);
  auto rb = b->restarter().restart(stop);
  ASSERT_TRUE(ra && rb) << (ra ? rb.error().message() : ra.error().message());
  EXPECT_EQ(ra->server(), rb->server());
  EXPECT_EQ(ra->generation(), 2u);
  const pid_t second = ra->server()->process()->pid();
  EXPECT_NE(second, first);
  EXPECT_TRUE(ra->chat(kAsk, 8));

  // Every handle gone: no process of ours is left.
  {
    auto drop_a = std::move(*a);
    auto drop_b = std::move(*b);
    auto drop_ra = std::move(*ra);
    auto drop_rb = std::move(*rb);
  }
  EXPECT_TRUE(test::gone_within(second, 60s));
  EXPECT_TRUE(test::watchdogs_of(second).empty());
  EXPECT_TRUE(test::watchdogs_of(first).empty());
}

TEST(RealHub, TwoUsersServedInLaneOrder) {
  StopFlag stop{false};
  const ServerConfig c = config_for(2050);
  auto a = SharedServer::join(c, true, stop);
  auto b = SharedServer::join(c, false, stop);
  ASSERT_TRUE(a && b);
  Gate& gate = a->hub()->gate();
  std::mutex mu;
  std::vector<std::string> done;
  auto finish = [&](const char* who) {
    std::lock_guard lk(mu);
    done.emplace_back(who);
  };
  auto never = [] { return false; };
  auto first = std::async(std::launch::async, [&] {
    auto r = a->chat(kAsk, 400);
    finish("a caption");
    return r.has_value();
  });
  for (int i = 0; i < 200 && !gate.turns().holder; ++i) std::this_thread::sleep_for(5ms);
  auto queued = [&](std::size_t n) {
    for (int i = 0; i < 400 && gate.turns().waiting.size() < n; ++i)
      std::this_thread::sleep_for(5ms);
    return gate.turns().waiting.size();
  };
  auto background = std::async(std::launch::async, [&] {
    auto r = b->chat_on_device_until(kAsk, 8, never);
    finish("b background");
    return r.has_value() && r->has_value();
  });
  ASSERT_EQ(queued(1), 1u);
  auto draft = std::async(std::launch::async, [&] {
    auto r = a->chat_draft(kAsk, 8, never);
    finish("a draft");
    return r.has_value();
  });
  ASSERT_EQ(queued(2), 2u);
  auto caption = std::async(std::launch::async, [&] {
    auto r = b->chat(kAsk, 8);
    finish("b caption");
    return r.has_value();
  });
  ASSERT_EQ(queued(3), 3u);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(caption.get());
  EXPECT_TRUE(draft.get());
  EXPECT_TRUE(background.get());
  EXPECT_EQ(done, (std::vector<std::string>{"a caption", "b caption", "a draft", "b background"}));
}

}  // namespace
}  // namespace lumra::llama
