#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "lumra/llama/base_model.hpp"
#include "lumra/llama/server.hpp"
#include "lumra/testing/temp_dir.hpp"
#include "lumra/translate/translator/pairs.hpp"
#include "lumra/translate/translator/translator.hpp"
#include "support.hpp"

namespace lumra::llama {
namespace {

using namespace std::chrono_literals;
using test::Env;
using translate::translator::Message;

const std::vector<Message> kAsk = {Message::system("Translate."), Message::user("Hello")};

std::shared_ptr<LlamaServer> start(ServerConfig c = test::fake_config()) {
  StopFlag stop{false};
  auto s = LlamaServer::start_unless(c, stop);
  EXPECT_TRUE(s) << s.error().message();
  return s ? *s : nullptr;
}

// The requests the fake received, as (head, body).
std::vector<std::pair<std::string, std::string>> recorded(const std::filesystem::path& file) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string all = test::slurp(file);
  std::size_t pos = 0;
  for (std::size_t end; (end = all.find("\n---\n", pos)) != std::string::npos; pos = end + 5) {
    std::string one = all.substr(pos, end - pos);
    auto split = one.find("\r\n\r\n");
    out.emplace_back(one.substr(0, split), one.substr(split + 4));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> chat_requests(const std::filesystem::path& f) {
  auto all = recorded(f);
  std::erase_if(all, [](const auto& r) { return !r.first.starts_with("POST "); });
  return all;
}

TEST(RequestBody, KeysAndValues) {
  std::vector<Message> m = {Message::system("S"), Message::user("U"), Message::assistant("A")};
  EXPECT_EQ(request_body(m, 300, false, false),
            R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":300,"messages":[)"
            R"({"content":"S","role":"system"},{"content":"U","role":"user"},)"
            R"({"content":"A","role":"assistant"}],"temperature":0})");
  EXPECT_EQ(request_body({}, 0, true, true),
            R"({"chat_template_kwargs":{"enable_thinking":false},"lora":[{"id":0,"scale":0.0}],)"
            R"("max_tokens":0,"messages":[],"stream":true,"temperature":0})");
}

TEST(ChatRequests, PlainAnswerTrimmedWithKeyAndSpeed) {
  testing::TempDir dir;
  Env env{{"FAKE_RECORD", (dir / "rec").string()},
          {"FAKE_CHAT", R"(200|{"choices":[{"message":{"content":"  Hallo<end_of_turn>\n"}}],)"
                        R"("timings":{"predicted_per_second":42.5}})"}};
  auto s = start();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->generation_speed(), std::nullopt);
  EXPECT_EQ(s->chat(kAsk, 300), "Hallo");
  EXPECT_EQ(s->generation_speed(), 42.5f);
  EXPECT_TRUE(s->warm());
  auto reqs = chat_requests(dir / "rec");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_NE(reqs[0].first.find("POST /v1/chat/completions"), std::string::npos);
  std::string environ = test::slurp("/proc/" + std::to_string(s->process()->pid()) + "/environ");
  auto at = environ.find("LLAMA_API_KEY=");
  ASSERT_NE(at, std::string::npos);
  std::string key = environ.substr(at + 14, 32);
  EXPECT_NE(reqs[0].first.find("Authorization: Bearer " + key), std::string::npos);
  EXPECT_EQ(reqs[0].second, request_body(kAsk, 300, false, false));
  // The health endpoint goes without the key.
  for (const auto& r : recorded(dir / "rec")) {
    if (r.first.starts_with("GET /health")) {
      EXPECT_EQ(r.first.find("Authorization"), std::string::npos);
    }
  }
}

TEST(ChatRequests, PlainAnswerFailures) {
  struct Case {
    const char* reply;
    const char* want_start;
    bool answered;  // a 200 answer warms the server even without content
  };
  const Case cases[] = {
      {R"(503|{"error":{"code":503,"message":"Loading model"}})",
       R"(translation request: HTTP 503 Service Unavailable: {"error":{"code":503,"message":"Loading model"}})",
       false},
      {"503|<html>busy</html>", "translation request: [json.exception.parse_error.101]", false},
      {R"(200|{"choices":[{"message":{"content":7}}]})",
       R"(translation request: no content in {"choices":[{"message":{"content":7}}]})", true},
      {R"(200|{"choices":[]})", R"(translation request: no content in {"choices":[]})", true},
      {"200|", "translation request: [json.exception.parse_error.101]", false},
  };
  for (const auto& c : cases) {
    Env env{{"FAKE_CHAT", c.reply}};
    auto s = start();
    ASSERT_TRUE(s);
    auto r = s->chat(kAsk, 10);
    ASSERT_FALSE(r) << c.reply;
    EXPECT_TRUE(r.error().message().starts_with(c.want_start)) << r.error().message();
    EXPECT_EQ(s->warm(), c.answered) << c.reply;
    EXPECT_EQ(s->generation_speed(), std::nullopt);
  }
}

TEST(ChatRequests, AnAnswerFarPastItsTokensIsRefusedUnread) {
  // 16 KiB and 256 bytes a token: 18,944 bytes for 10 tokens, 93,184 for 300.
  auto plain = [](std::size_t bytes) {
    return fmt::format(R"(200|{{"choices":[{{"message":{{"content":"{}"}}}}]}})",
                       std::string(bytes, 'a'));
  };
  struct Case {
    std::string reply;
    std::uint32_t tokens;
    std::optional<std::size_t> refused_past;
  };
  const Case cases[] = {
      {plain(18'000), 10, std::nullopt},
      {plain(19'000), 10, 18'944},
      {plain(92'000), 300, std::nullopt},
      {plain(100'000), 300, 93'184},
  };
  for (const auto& c : cases) {
    Env env{{"FAKE_CHAT", c.reply}};
    auto s = start();
    ASSERT_TRUE(s);
    auto r = s->chat(kAsk, c.tokens);
    if (!c.refused_past) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_GT(r->size(), 17'000u);
      continue;
    }
    ASSERT_FALSE(r) << c.reply.size();
    EXPECT_EQ(
        r.error().message(),
        fmt::format("translation request: the answer is longer than {} bytes", *c.refused_past));
  }
  // Streamed: the pieces are counted as they come.
  std::string stream;
  for (int i = 0; i < 100; ++i)
    stream += "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(200, 'a') + "\"}}]}\n";
  Env env{{"FAKE_STREAM", stream}};
  auto s = start();
  ASSERT_TRUE(s);
  auto r = s->chat_on_device_until(kAsk, 10, [] { return false; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "translation request: the answer is longer than 18944 bytes");
  auto room = s->chat_on_device_until(kAsk, 300, [] { return false; });
  ASSERT_TRUE(room) << room.error().message();
  EXPECT_EQ(room->value_or("").size(), 20'000u);
}

TEST(ChatRequests, SpeedOnlyFromPositiveTimings) {
  for (const char* timings : {R"("timings":{"predicted_per_second":0})", R"("timings":{})",
                              R"("timings":{"predicted_per_second":"fast"})",
                              R"("timings":{"predicted_per_second":1e300})", R"("x":1)"}) {
    Env env{{"FAKE_CHAT",
             fmt::format(R"(200|{{"choices":[{{"message":{{"content":"a"}}}}],{}}})", timings)}};
    auto s = start();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->chat(kAsk, 10), "a");
    EXPECT_EQ(s->generation_speed(), std::nullopt) << timings;
  }
}

TEST(ChatRequests, FirstAnswerLeavesTheBudgetTheSecondMovesIt) {
  Env env{{"FAKE_CHAT_DELAY_MS", "30"}};
  ServerConfig c = test::fake_config();
  c.answer_time = 50ms;
  // The first two answers must come within the 50 ms budget; on a loaded machine one
  // may not, which says nothing of the budget's rule, so a fresh server tries again.
  std::shared_ptr<LlamaServer> s;
  Budget before{};
  bool answered = false;
  for (int tries = 0; tries < 10 && !answered; ++tries) {
    s.reset();
    s = start(c);
    ASSERT_TRUE(s);
    before = s->budget();
    EXPECT_EQ(before, (Budget{50ms, 300ms, 50ms}));
    if (!s->chat(kAsk, 10)) continue;
    EXPECT_EQ(s->budget(), before);
    answered = bool(s->chat(kAsk, 10));
  }
  ASSERT_TRUE(answered);
  // Three times an answer that took at least the fake's delay, held under the ceiling
  // however slow the answer was.
  const Budget after = s->budget();
  EXPECT_GE(after.current, 3 * 30ms);
  EXPECT_LE(after.current, before.ceiling);
  EXPECT_EQ(after.floor, before.floor);
  EXPECT_EQ(after.ceiling, before.ceiling);
}

TEST(ChatRequests, AnswerPastTheBudgetIsATimeout) {
  Env env{{"FAKE_STALL", "1"}};
  ServerConfig c = test::fake_config();
  c.first_answer_time = 300ms;
  // The fake stalls for ten minutes and a warm server's limits are an hour: only the
  // first answer's limit ends these requests within the test's time-out.
  c.answer_time = 1h;
  auto s = start(c);
  ASSERT_TRUE(s);
  auto r = s->chat(kAsk, 10);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout()) << r.error().message();
  auto st = s->chat_on_device_until(kAsk, 10, [] { return false; });
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is_timeout()) << st.error().message();
}

TEST(ChatRequests, StreamedEventsJoined) {
  struct Case {
    std::string stream;
    std::optional<std::string> want;
  };
  auto ev = [](const char* text) {
    return fmt::format("data: {{\"choices\":[{{\"delta\":{{\"content\":\"{}\"}}}}]}}\n\n", text);
  };
  const Case cases[] = {
      {ev("Hal") + ev("lo") + ev("<end_of_turn>") + "data: [DONE]\n\n" + ev("never"), "Hallo"},
      {ev(" Hal") + ": a comment\nevent: x\n" + ev("lo ") + "data:[DONE]\n" + "data: {bad",
       "Hallo"},
      {"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":null}}]}\r\n" + ev("x") +
           "data: {\"choices\":[]}\n",
       "x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    Env env{{"FAKE_STREAM", c.stream}};
    auto s = start();
    ASSERT_TRUE(s);
    auto r = s->chat_on_device_until(kAsk, 10, [] { return false; });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.want) << c.stream;
    EXPECT_FALSE(s->warm());
  }
  Env env{{"FAKE_STREAM", ev("a") + "data: {not json\n"}};
  auto s = start();
  auto r = s->chat_on_device_until(kAsk, 10, [] { return false; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("translation request: [json.exception.parse_error"));
}

TEST(ChatRequests, StreamedFailuresAndGivingUp) {
  testing::TempDir dir;
  Env env{{"FAKE_STREAM_STATUS", "500"}, {"FAKE_RECORD", (dir / "rec").string()}};
  auto s = start();
  ASSERT_TRUE(s);
  auto r = s->chat_on_device_until(kAsk, 10, [] { return false; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "translation request: HTTP 500 Internal Server Error");
  EXPECT_EQ(chat_requests(dir / "rec").size(), 1u);
  // A give-up test that already holds sends nothing.
  auto none = s->chat_on_device_until(kAsk, 10, [] { return true; });
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_EQ(chat_requests(dir / "rec").size(), 1u);
}

TEST(ChatRequests, GivingUpBetweenLines) {
  std::string stream;
  for (int i = 0; i < 5; ++i) stream += "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n";
  Env env{{"FAKE_STREAM", stream}};
  auto s = start();
  int asked = 0;
  auto r = s->chat_on_device_until(kAsk, 10, [&] { return ++asked > 2; });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::nullopt);
}

TEST(ChatRequests, StreamingOperationHandsTheWholeAnswerOnce) {
  Env env{{"FAKE_CHAT", R"(200|{"choices":[{"message":{"content":"ab"}}]})"}};
  auto s = start();
  std::vector<std::string> pieces;
  EXPECT_EQ(s->chat_streaming(kAsk, 10, [&](std::string_view p) { pieces.emplace_back(p); }), "ab");
  EXPECT_EQ(pieces, std::vector<std::string>{"ab"});
}

TEST(ChatRequests, BaseModelSwitchesTheAdapterOffOnlyWhenLoaded) {
  for (bool adapter : {false, true}) {
    testing::TempDir dir;
    Env env{{"FAKE_RECORD", (dir / "rec").string()}, {"FAKE_STREAM", "data: [DONE]\n"}};
    ServerConfig c = test::fake_config();
    if (adapter) c.adapter = "/models/lora.gguf";
    auto s = start(c);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->chat(kAsk, 10));
    ASSERT_TRUE(on_base_model([&] { return s->chat(kAsk, 10); }));
    ASSERT_TRUE(on_base_model([&] { return s->chat_on_device_until(kAsk, 10, {}); }));
    auto reqs = chat_requests(dir / "rec");
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].second.find("lora"), std::string::npos);
    EXPECT_EQ(reqs[1].second.find(R"("lora":[{"id":0,"scale":0.0}])") != std::string::npos,
              adapter);
    EXPECT_EQ(reqs[2].second.find(R"("lora":[{"id":0,"scale":0.0}])") != std::string::npos,
              adapter);
  }
}

// The translator marks its notes and questions; the server it talks to must see the mark.
TEST(ChatRequests, TheTranslatorsOwnAsksTurnTheAdapterOff) {
  testing::TempDir dir;
  Env env{{"FAKE_RECORD", (dir / "rec").string()},
          {"FAKE_CHAT", R"(200|{"choices":[{"message":{"content":"Hola."}}]})"},
          {"FAKE_STREAM",
           "data: {\"choices\":[{\"delta\":{\"content\":\"Hola.\"}}]}\n"
           "data: [DONE]\n"}};
  ServerConfig c = test::fake_config();
  c.adapter = "/models/lora.gguf";
  auto server = start(c);
  ASSERT_TRUE(server);
  auto pack = translate::translator::pack("en-es");
  ASSERT_TRUE(pack);
  translate::translator::Translator<std::shared_ptr<LlamaServer>> t(server, *pack);
  ASSERT_TRUE(t.translate("Hello."));
  ASSERT_TRUE(t.ask("Summarise the meeting.", "We met.", 20));
  ASSERT_TRUE(t.ask_until("Answer the question.", "Who spoke?", 20, [] { return false; }));
  ASSERT_TRUE(t.ask_holding("Write the notes.", "We met.", 20, [] { return false; }));
  ASSERT_TRUE(t.translate("Goodbye."));
  auto reqs = chat_requests(dir / "rec");
  ASSERT_EQ(reqs.size(), 5u);
  const std::string off = R"("lora":[{"id":0,"scale":0.0}])";
  const bool expected_off[] = {false, true, true, true, false};
  for (std::size_t i = 0; i < reqs.size(); ++i)
    EXPECT_EQ(reqs[i].second.find(off) != std::string::npos, expected_off[i])
        << "request " << i << ": " << reqs[i].second;
  EXPECT_FALSE(wants_base_model());
}

TEST(Probe, WatchesTheSlots) {
  auto slot_polls = [](const std::filesystem::path& file) {
    auto all = recorded(file);
    return std::count_if(all.begin(), all.end(),
                         [](const auto& r) { return r.first.starts_with("GET /slots"); });
  };
  {
    testing::TempDir dir;
    Env env{{"FAKE_SLOTS", R"(200|[{"is_processing":false},{"is_processing":true}])"},
            {"FAKE_RECORD", (dir / "rec").string()}};
    auto s = start();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(s->probe(), (Probe{Probe::Kind::Working, "", true}));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 3s);
    // Polls a quarter second apart or more for three seconds: a slow machine polls
    // less, a watch past three seconds more.
    EXPECT_LE(slot_polls(dir / "rec"), 3s / 250ms + 1);
  }
  {
    testing::TempDir dir;
    Env env{{"FAKE_SLOTS", R"(200|[{"is_processing":true}])"},
            {"FAKE_SLOTS_LATER", R"(200|[{"is_processing":false}])"},
            {"FAKE_SLOTS_AFTER", "2"},
            {"FAKE_RECORD", (dir / "rec").string()}};
    auto s = start();
    EXPECT_EQ(s->probe(), (Probe{Probe::Kind::Working, "", false}));
    // The watch ends with the first poll that finds the slot free.
    EXPECT_EQ(slot_polls(dir / "rec"), 3);
  }
  for (const char* odd : {"500|[]", R"(200|{"slots":[]})", "200|not json"}) {
    Env env{{"FAKE_SLOTS", odd}};
    auto s = start();
    EXPECT_EQ(s->probe(), Probe{}) << odd;
  }
  Env env{{"FAKE_SLOTS", "200|[]"}};
  auto s = start();
  EXPECT_EQ(s->probe(), (Probe{Probe::Kind::Working, "", false}));
  s->process()->kill();
  auto dead = s->probe();
  ASSERT_FALSE(dead);
  EXPECT_TRUE(dead.error().detail().starts_with("exited with"));
}

}  // namespace
}  // namespace lumra::llama
