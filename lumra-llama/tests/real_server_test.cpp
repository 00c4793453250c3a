// The real llama-server on the tiny model, started through the same path as in use.
#include <gtest/gtest.h>

#include "lumra/llama/base_model.hpp"
#include "lumra/llama/server.hpp"
#include "support.hpp"

namespace lumra::llama {
namespace {

using namespace std::chrono_literals;
using translate::translator::Message;

using test::kAsk;

TEST(RealServer, StartsAnswersStreamsAndStops) {
  StopFlag stop{false};
  auto started = LlamaServer::start_unless(test::real_config(), stop);
  ASSERT_TRUE(started) << started.error().message();
  auto& s = **started;
  const pid_t pid = s.process()->pid();
  EXPECT_TRUE(s.check());
  EXPECT_EQ(s.backend(), Backend::Cpu);
  EXPECT_EQ(s.budget(), Budget::make(20s, Backend::Cpu));

  auto plain = s.chat(kAsk, 16);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_TRUE(s.warm());
  EXPECT_GT(s.generation_speed().value_or(0), 0);
  auto streamed = s.chat_on_device_until(kAsk, 16, [] { return false; });
  ASSERT_TRUE(streamed) << streamed.error().message();
  ASSERT_TRUE(*streamed);
  EXPECT_EQ(**streamed, *plain);
  EXPECT_EQ(s.probe(), (Probe{Probe::Kind::Working, "", false}));

  // The key travels in the environment only.
  std::string environ = test::slurp("/proc/" + std::to_string(pid) + "/environ");
  auto at = environ.find("LLAMA_API_KEY=");
  ASSERT_NE(at, std::string::npos);
  const std::string key = environ.substr(at + 14, 32);
  EXPECT_EQ(test::cmdline(pid).find(key), std::string::npos);
  EXPECT_EQ(s.recent_output().find(key), std::string::npos);
  EXPECT_EQ(environ.find("LLAMA_ARG_API_KEY_FILE"), std::string::npos);

  started->reset();
  EXPECT_FALSE(test::alive(pid));
  EXPECT_TRUE(test::watchdogs_of(pid).empty());
}

TEST(RealServer, MissingModelFailsWithItsLog) {
  ServerConfig c = test::real_config();
  c.model = "/no/such/model.gguf";
  // Far past the test's time-out: only noticing the exit ends this start.
  c.ready_timeout = 1h;
  StopFlag stop{false};
  auto s = LlamaServer::start_unless(c, stop);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().detail().starts_with("exited with exit status: 1: ")) << s.error().detail();
  EXPECT_NE(s.error().detail().find("/no/such/model.gguf"), std::string::npos);
}

TEST(RealServer, WithTheAdapterAndTheBaseModel) {
  ServerConfig c = test::real_config();
  c.adapter = test::tiny().adapter;
  StopFlag stop{false};
  auto s = LlamaServer::start_unless(c, stop);
  ASSERT_TRUE(s) << s.error().message();
  auto with = (*s)->chat(kAsk, 12);
  ASSERT_TRUE(with) << with.error().message();
  auto without = on_base_model([&] { return (*s)->chat(kAsk, 12); });
  ASSERT_TRUE(without) << without.error().message();
  EXPECT_NE(*with, *without);
}

}  // namespace
}  // namespace lumra::llama
