#include "lumra/llama/server.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include "lumra/testing/files.hpp"
#include "lumra/testing/process.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "support.hpp"

namespace lumra::llama {
namespace {

using namespace std::chrono_literals;
using test::Env;

TEST(ServerStart, ArgumentsInTheirOrder) {
  ServerConfig c = ServerConfig::make("/bin/llama-server", "/m/model.gguf");
  c.adapter = "/m/lora.gguf";
  const std::vector<std::string> tail = {"-ngl",
                                         "99",
                                         "-t",
                                         "4",
                                         "-c",
                                         "8192",
                                         "--reasoning-budget",
                                         "0",
                                         "--cache-ram",
                                         "256",
                                         "--ctx-checkpoints",
                                         "4",
                                         "--host",
                                         "127.0.0.1",
                                         "--port",
                                         "0"};
  std::vector<std::string> want = {"-m", "/m/model.gguf", "--lora", "/m/lora.gguf"};
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_EQ(server_arguments(c, std::nullopt), want);
  want.insert(want.begin(), {"--device", "Vulkan0"});
  EXPECT_EQ(server_arguments(c, Device{"Vulkan0", "AMD"}), want);
  c.adapter.reset();
  c.threads = 7;
  EXPECT_EQ(server_arguments(c, std::nullopt)[2], "-ngl");
  EXPECT_EQ(server_arguments(c, std::nullopt)[5], "7");
}

TEST(ServerStart, ListeningPort) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"srv  llama_server: listening on http://127.0.0.1:52718 ", 52718},
      {"listening on 127.0.0.1:0", 0},
      {"listening on http://127.0.0.1:65535", 65535},
      {"listening on http://127.0.0.1:65536", std::nullopt},
      {"listening on http://127.0.0.1:99999999999999999999", std::nullopt},
      {"listening on http://127.0.0.1:", std::nullopt},
      {"listening on http://127.0.0.1: 80", std::nullopt},
      {"127.0.0.1:8080 listening on nothing", std::nullopt},
      {"listening on http://0.0.0.0:8080", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(listening_port(line), want) << line;
}

TEST(ServerStart, LogRingPortAndBackend) {
  Output o;
  for (int i = 1; i <= 21; ++i) o.take(fmt::format("line {}", i));
  EXPECT_TRUE(o.recent().starts_with("line 2\nline 3\n"));
  EXPECT_TRUE(o.recent().ends_with("\nline 21"));

  struct Case {
    std::vector<std::string> lines;
    std::optional<std::uint16_t> port;
    std::optional<Backend> backend;
  };
  const Case cases[] = {
      {{"load_backend: loaded CPU backend", "ggml_metal_init: x", "listening on 127.0.0.1:9"},
       9,
       Backend::Metal},
      {{"ggml_metal_init: x", "load_backend: loaded CPU backend", "listening on 127.0.0.1:9"},
       9,
       Backend::Metal},
      {{"ggml_cuda_init: found 1", "ggml_vulkan: Found 1", "listening on 127.0.0.1:9"},
       9,
       Backend::Cuda},
      {{"load_backend: loaded CPU backend", "listening on 127.0.0.1:9", "ggml_metal_init: x",
        "listening on 127.0.0.1:10"},
       9,
       Backend::Cpu},
      {{"listening on http://127.0.0.1:", "ggml_vulkan: Found 1", "listening on 127.0.0.1:7"},
       7,
       Backend::Vulkan},
      {{"nothing here"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Output out;
    for (const auto& l : c.lines) out.take(l);
    EXPECT_EQ(out.port(), c.port) << c.lines[0];
    EXPECT_EQ(out.backend(), c.backend) << c.lines[0];
  }
}

TEST(Budget, ByBackendAndByAnswers) {
  const Duration s = 1s;
  EXPECT_EQ(Budget::make(20 * s, Backend::Metal), (Budget{20 * s, 60 * s, 20 * s}));
  EXPECT_EQ(Budget::make(20 * s, Backend::Cuda), (Budget{20 * s, 60 * s, 20 * s}));
  EXPECT_EQ(Budget::make(20 * s, Backend::Cpu), (Budget{60 * s, 120 * s, 60 * s}));
  EXPECT_EQ(Budget::make(20 * s, std::nullopt), (Budget{20 * s, 120 * s, 20 * s}));

  Budget b = Budget::make(20 * s, Backend::Metal);
  b.answered(15 * s);
  EXPECT_EQ(b.current, 45 * s);
  b.answered(2 * s);
  EXPECT_EQ(b.current, 38750ms);
  b.answered(2 * s);
  EXPECT_EQ(b.current, std::chrono::microseconds(34062500));
  b.answered(100 * s);
  EXPECT_EQ(b.current, 60 * s);

  Budget m = Budget::make(20 * s, Backend::Metal);
  EXPECT_TRUE(m.more_time());
  EXPECT_EQ(m.current, 40 * s);
  EXPECT_TRUE(m.more_time());
  EXPECT_EQ(m.current, 60 * s);
  EXPECT_FALSE(m.more_time());
  EXPECT_EQ(m.current, 60 * s);
}

TEST(ServerStart, AccessKeyIsFreshHex) {
  auto a = access_key();
  auto b = access_key();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(ServerStart, ChildThatExitsAtOnceTellsItsLastWords) {
  std::string log;
  for (int i = 1; i <= 25; ++i) log += fmt::format("log line {}\n", i);
  Env env{{"FAKE_MODE", "exit"}, {"FAKE_LOG", log}};
  ServerConfig c = test::fake_config();
  // Far past the test's time-out: only noticing the exit ends this start.
  c.ready_timeout = 1h;
  StopFlag stop{false};
  auto s = LlamaServer::start_unless(c, stop);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), Error::Kind::Server);
  EXPECT_TRUE(s.error().detail().starts_with("exited with exit status: 3: log line 6\n"))
      << s.error().detail();
  EXPECT_TRUE(s.error().detail().ends_with("\nlog line 25")) << s.error().detail();
}

TEST(ServerStart, ChildThatNeverListensIsNotReady) {
  Env env{{"FAKE_MODE", "silent"}, {"FAKE_LOG", "warming up\n"}};
  ServerConfig c = test::fake_config("never-listens");
  c.ready_timeout = 1s;
  StopFlag stop{false};
  auto s = LlamaServer::start_unless(c, stop);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "translation server: not ready after 1 s: args: " +
                fmt::format("{}", fmt::join(server_arguments(c, std::nullopt), " ")) +
                "\nwarming up");
  EXPECT_TRUE(test::processes_with("/models/never-listens.gguf").empty());
}

TEST(ServerStart, StopWhileWaitingKillsTheChild) {
  Env env{{"FAKE_HEALTH", "503"}};
  StopFlag stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(400ms);
    stop = true;
  });
  ServerConfig c = test::fake_config("stopped");
  // Far past the test's time-out: only the stop ends this start.
  c.ready_timeout = 1h;
  auto s = LlamaServer::start_unless(c, stop);
  stopper.join();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), Error::stopped());
  EXPECT_TRUE(test::processes_with("/models/stopped.gguf").empty());
}

TEST(ServerStart, ProgramThatCannotStart) {
  ServerConfig c = ServerConfig::make("/no/such/llama-server", "/m.gguf");
  StopFlag stop{false};
  auto s = LlamaServer::start_unless(c, stop);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "translation server: cannot start /no/such/llama-server: No such file or directory");
  c.device = "Metal";
  EXPECT_EQ(LlamaServer::start_unless(c, stop).error().message(),
            "translation server: cannot start /no/such/llama-server: No such file or directory");
}

TEST(ServerStart, DeviceChosenFromTheList) {
  Env env{{"FAKE_DEVICES",
           "ggml: noise\nAvailable devices:\n  Vulkan0: AMD Radeon (8 GiB)\n"
           "  Vulkan1: Intel Arc A770 (16 GiB)\n"}};
  ServerConfig c = test::fake_config();
  c.device = " intel arc ";
  StopFlag stop{false};
  auto s = LlamaServer::start_unless(c, stop);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ((*s)->device(), (Device{"Vulkan1", "Intel Arc A770"}));
  EXPECT_TRUE((*s)->recent_output().starts_with("args: --device Vulkan1 -m /models/fake.gguf"));

  c.device = "cuda";
  auto missing = LlamaServer::start_unless(c, stop);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "translation server: no device named \"cuda\"; found: AMD Radeon (Vulkan0), Intel Arc "
            "A770 (Vulkan1)");
}

TEST(ServerStart, ReadyServerAndItsHealth) {
  Env env{{"FAKE_LOG", "load_backend: loaded CUDA backend\n"}};
  StopFlag stop{false};
  auto s = LlamaServer::start_unless(test::fake_config(), stop);
  ASSERT_TRUE(s) << s.error().message();
  LlamaServer& server = **s;
  EXPECT_TRUE(server.base().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(server.backend(), Backend::Cuda);
  EXPECT_EQ(server.budget(), Budget::make(20s, Backend::Cuda));
  EXPECT_FALSE(server.fallback());
  EXPECT_TRUE(server.check());
  EXPECT_EQ(server.exited(), std::nullopt);
  const pid_t pid = server.process()->pid();
  server.process()->kill();
  server.process()->kill();
  EXPECT_FALSE(test::alive(pid));
  auto status = server.exited();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->describe(), "signal: 9 (KILL)");
  EXPECT_TRUE(server.check().error().detail().starts_with("exited with signal: 9 (KILL): args:"));
}

TEST(ServerStart, HealthThatAnswersOtherwise) {
  Env env{{"FAKE_HEALTH_LATER", "503"}};
  StopFlag stop{false};
  auto s = LlamaServer::start_unless(test::fake_config(), stop);
  ASSERT_TRUE(s);
  auto c = (*s)->check();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "translation server: health check: HTTP 503 Service Unavailable");
}

// Descriptors handed to the children: only their own standard streams.
TEST(ServerProcess, ChildrenInheritNoPipesOfOurs) {
  StopFlag stop{false};
  auto a = LlamaServer::start_unless(test::fake_config(), stop);
  auto b = LlamaServer::start_unless(test::fake_config(), stop);
  ASSERT_TRUE(a && b);
  for (auto* s : {&*a, &*b}) {
    const pid_t child = (**s).process()->pid();
    EXPECT_EQ(test::pipe_fds(child), std::vector<int>{2});
    auto dogs = test::watchdogs_of(child);
    ASSERT_EQ(dogs.size(), 1u);
    EXPECT_EQ(test::pipe_fds(dogs[0]), std::vector<int>{0});
  }
}

// The variables a child must not see are gone from its environment, and only they:
// a longer name that begins with a dropped one stays.
TEST(ServerProcess, ChildrenGoWithoutTheDroppedVariables) {
  Env env{{"LLAMA_ARG_API_KEY_FILE", "/tmp/key"},
          {"GGML_VK_VISIBLE_DEVICES", "1"},
          {"GGML_VK_VISIBLE_DEVICES_X", "kept"},
          {"LUMRA_KEPT", "kept"}};
  auto lines_of = [](std::string text, char end) {
    std::vector<std::string> out;
    for (std::size_t at = 0, next; (next = text.find(end, at)) != std::string::npos; at = next + 1)
      out.push_back(text.substr(at, next - at));
    return out;
  };
  auto has = [](const std::vector<std::string>& entries, std::string_view prefix) {
    return std::ranges::any_of(entries, [&](const auto& e) { return e.starts_with(prefix); });
  };
  auto ran = run_program("/usr/bin/env", {}, {"GGML_VK_VISIBLE_DEVICES"});
  ASSERT_TRUE(ran) << ran.error().message();
  const auto listed = lines_of(ran->out, '\n');
  EXPECT_FALSE(has(listed, "GGML_VK_VISIBLE_DEVICES="));
  EXPECT_TRUE(has(listed, "GGML_VK_VISIBLE_DEVICES_X=kept"));
  EXPECT_TRUE(has(listed, "LLAMA_ARG_API_KEY_FILE=/tmp/key"));  // not asked to drop

  StopFlag stop{false};
  auto s = LlamaServer::start_unless(test::fake_config(), stop);
  ASSERT_TRUE(s) << s.error().message();
  const auto seen =
      lines_of(test::slurp("/proc/" + std::to_string((*s)->process()->pid()) + "/environ"), '\0');
  EXPECT_FALSE(has(seen, "LLAMA_ARG_API_KEY_FILE="));
  EXPECT_FALSE(has(seen, "GGML_VK_VISIBLE_DEVICES="));
  EXPECT_TRUE(has(seen, "GGML_VK_VISIBLE_DEVICES_X=kept"));
  EXPECT_TRUE(has(seen, "LUMRA_KEPT=kept"));
  EXPECT_TRUE(has(seen, "LLAMA_API_KEY="));
}

// A child that ended on its own is reaped only after its watchdog is gone, so the
// watchdog can never kill whatever process gets the pid next.
TEST(ServerProcess, WatchdogDisarmedWhenTheChildEndsOnItsOwn) {
  Env env{{"FAKE_EXIT_AFTER_MS", "300"}};
  StopFlag stop{false};
  auto s = LlamaServer::start_unless(test::fake_config(), stop);
  ASSERT_TRUE(s) << s.error().message();
  const pid_t child = (*s)->process()->pid();
  ASSERT_EQ(test::watchdogs_of(child).size(), 1u);
  std::optional<ExitStatus> status;
  for (int i = 0; i < 300 && !status; ++i) {
    status = (*s)->exited();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(status);
  EXPECT_EQ(status->describe(), "exit status: 4");
  EXPECT_TRUE(test::watchdogs_of(child).empty());
  EXPECT_EQ((*s)->exited(), status);
}

// The application killed outright still takes the child along, through the watchdog.
TEST(ServerProcess, ChildDiesWithTheApplication) {
  testing::TempDir dir;
  testing::ChildOptions options;
  options.stdout_path = dir / "pid";
  testing::Child app = testing::Child::start({LUMRA_LLAMA_APP_PROBE, LUMRA_FAKE_LLAMA_SERVER},
                                             options);
  pid_t child = -1;
  ASSERT_TRUE(testing::eventually([&] {
    const std::string said = testing::read_file(dir / "pid");
    if (said.empty() || said.back() != '\n') return false;
    child = std::stoi(said);
    return true;
  }));
  ASSERT_GT(child, 0);
  EXPECT_TRUE(test::alive(child));
  ::kill(app.pid(), SIGKILL);  // the application alone, not its group
  EXPECT_EQ(app.wait_for(testing::kPatience), -1);
  EXPECT_TRUE(test::gone_within(child, 60s));
  EXPECT_TRUE(test::watchdogs_of(child).empty());
}

}  // namespace
}  // namespace lumra::llama
