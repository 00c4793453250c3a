#include "lumra/cloud/gemini.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fakes.hpp"

namespace lumra::cloud {
namespace {

using namespace std::chrono_literals;
using fakes::ChatService;
using fakes::Reply;
using translate::translator::ChatRole;

const std::vector<Message> kAsk{Message::system("Translate."), Message::user("Hello.")};
constexpr const char* kKey = "AIzaSECRET-key-123";

Cloud make_cloud(const ChatService& svc, const base::Clock& clock = base::real_clock(),
                 std::string model = "gemini-flash-lite-latest") {
  CloudConfig c = CloudConfig::with_key(kKey);
  c.base_url = svc.url();
  c.ca_pem = svc.ca();
  c.model = std::move(model);
  c.clock = &clock;
  auto cloud = Cloud::create(std::move(c));
  EXPECT_TRUE(cloud);
  return std::move(*cloud);
}

TEST(GeminiBody, HoldsTheMessagesAndTheThinkingSetting) {
  std::vector<Message> m{Message::system("A"), Message::user("u"), Message::assistant("a"),
                         Message::system("B")};
  EXPECT_EQ(request_body_with(false, 0, m, 64),
            R"({"contents":[{"parts":[{"text":"u"}],"role":"user"},)"
            R"({"parts":[{"text":"a"}],"role":"model"}],)"
            R"("generationConfig":{"maxOutputTokens":64,"temperature":0},)"
            R"("systemInstruction":{"parts":[{"text":"A\n\nB"}]}})");
  auto with = base::Json::parse(request_body_with(true, 7, m, 64));
  EXPECT_EQ(with["generationConfig"]["thinkingConfig"], (base::Json{{"thinkingBudget", 7}}));
  auto only_system = base::Json::parse(request_body_with(false, 0, {&m[0], 1}, 5));
  EXPECT_EQ(only_system["contents"], base::Json::array());
  EXPECT_FALSE(
      base::Json::parse(request_body_with(false, 0, {&m[1], 2}, 5)).contains("systemInstruction"));
}

TEST(GeminiBody, ReadsThinkingFromAGrant) {
  struct Case {
    const char* json;
    Thinking want;
  };
  for (Case c :
       {Case{R"("none")", Thinking::none()}, Case{R"({"budget": 0})", Thinking::with_budget(0)},
        Case{R"({"budget": 4294967295})", Thinking::with_budget(4294967295u)},
        Case{R"({"budget": 4294967296})", Thinking::unspecified()},
        Case{R"({"budget": -1})", Thinking::unspecified()},
        Case{R"({"budget": 1.5})", Thinking::unspecified()},
        Case{R"({"budget": 1, "x": 2})", Thinking::unspecified()},
        Case{R"("None")", Thinking::unspecified()}, Case{"null", Thinking::unspecified()}})
    EXPECT_EQ(Thinking::from_answer(base::Json::parse(c.json)), c.want) << c.json;
}

TEST(GeminiBody, TakesTheTextOfTheFirstCandidate) {
  struct Case {
    const char* json;
    const char* want;
  };
  for (Case c : {Case{R"({"candidates":[{"content":{"parts":[{"text":"a"},{"x":1},{"text":"b"}]}},
                                        {"content":{"parts":[{"text":"c"}]}}]})",
                      "ab"},
                 Case{R"({"candidates":[]})", ""}, Case{R"({"candidates":[{"content":{}}]})", ""},
                 Case{R"({"candidates":[{"content":{"parts":[{"text":5}]}}]})", ""},
                 Case{R"([])", ""}, Case{R"({"candidates":{"content":1}})", ""}})
    EXPECT_EQ(text_of(base::Json::parse(c.json)), c.want) << c.json;
}

TEST(Gemini, BlankKeyIsRefused) {
  auto cloud = Cloud::create(CloudConfig::with_key(" \t"));
  ASSERT_FALSE(cloud);
  EXPECT_EQ(cloud.error().message(), "translation server: no API key");
}

TEST(Gemini, CompletesThroughTheApi) {
  ChatService svc;
  svc.push(Reply::json(fakes::answer_json({"  Hola", " mundo.\n"})));
  svc.push(Reply::json(fakes::answer_json({" ", "\n"})));
  svc.push(Reply::json(fakes::answer_json({})));
  Cloud cloud = make_cloud(svc);
  EXPECT_EQ(cloud.complete(cloud.config().model, kAsk, 32), "Hola mundo.");
  // White space only is an empty answer here, not an error.
  EXPECT_EQ(cloud.complete(cloud.config().model, kAsk, 32), "");
  auto none = cloud.complete(cloud.config().model, kAsk, 32);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "translation request: no text in the answer");

  auto seen = svc.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].target, "/v1beta/models/gemini-flash-lite-latest:generateContent");
  EXPECT_EQ(seen[0].api_key, kKey);
  EXPECT_FALSE(base::Json::parse(seen[0].body)["generationConfig"].contains("thinkingConfig"));
  // Copies share the agent, so the connection is reused.
  EXPECT_EQ(svc.server().connections(), 1);

  svc.push(Reply::json(fakes::answer_json({"x"})));
  Cloud strong = make_cloud(svc, base::real_clock(), "gemini-flash-latest");
  EXPECT_EQ(strong.complete("gemini-flash-latest", kAsk, 8), "x");
  EXPECT_EQ(base::Json::parse(svc.seen().back().body)["generationConfig"]["thinkingConfig"],
            (base::Json{{"thinkingBudget", 0}}));
}

// Runs `call` while a manual clock moves past every pause it takes; reports the pauses.
template <class F>
auto with_pauses(base::ManualClock& clock, std::vector<base::Duration>& pauses, F call) {
  auto fut = std::async(std::launch::async, call);
  while (fut.wait_for(5ms) != std::future_status::ready) {
    if (clock.sleepers() > 0) {
      auto before = clock.now();
      clock.advance(799ms);
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(clock.sleepers(), 1) << "woke before 800 ms";
      clock.advance(1ms);
      pauses.push_back(clock.now() - before);
      // The sleeper has left its pause before the next is looked for: counted once.
      EXPECT_TRUE(clock.wait_until_woken());
    }
  }
  return fut.get();
}

TEST(Gemini, RetriesOnceAfterABusyService) {
  struct Case {
    std::vector<unsigned> statuses;
    std::string want;  // empty: the answer
    std::size_t requests;
  };
  for (const Case& c :
       {Case{{503, 200}, "", 2}, Case{{503, 503}, "HTTP 503", 2}, Case{{429, 500}, "HTTP 500", 2},
        Case{{400}, "HTTP 400", 1}, Case{{401}, "HTTP 401", 1}, Case{{502, 404}, "HTTP 404", 2}}) {
    ChatService svc;
    for (unsigned s : c.statuses)
      svc.push(s == 200 ? Reply::json(fakes::answer_json({"ok"})) : Reply::status_only(s));
    base::ManualClock clock;
    Cloud cloud = make_cloud(svc, clock);
    std::vector<base::Duration> pauses;
    auto got = with_pauses(clock, pauses, [&] { return cloud.complete("m-lite", kAsk, 8); });
    if (c.want.empty()) {
      EXPECT_EQ(got, "ok");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), "translation request: " + c.want);
    }
    EXPECT_EQ(svc.count(), c.requests);
    EXPECT_EQ(pauses.size(), c.requests - 1);
  }
}

TEST(Gemini, TransportFailuresAndTimeOutsNeverShowTheKey) {
  ChatService svc;
  base::ManualClock clock;
  std::vector<base::Duration> pauses;
  std::vector<std::string> texts;
  // Every call goes through with_pauses: a first attempt that fails is retried after a
  // pause on the manual clock, and only with_pauses moves that clock.
  const auto call = [&](const Cloud& cloud) {
    return with_pauses(clock, pauses, [&] { return cloud.complete("m", kAsk, 8); });
  };

  CloudConfig c = CloudConfig::with_key(kKey);
  c.base_url = svc.url();
  c.ca_pem = svc.ca();
  c.clock = &clock;
  // Only the stall waits for the time-out; the rest must fail for their own reason
  // however slow the machine.
  c.response_timeout = 30s;
  c.total_timeout = 60s;
  Cloud patient = *Cloud::create(c);
  CloudConfig quick = c;
  quick.response_timeout = 300ms;
  Cloud slow = *Cloud::create(quick);
  svc.push(Reply::stalled(3s));
  svc.push(Reply::stalled(3s));
  auto stalled = call(slow);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().is_timeout()) << stalled.error().message();
  texts.push_back(stalled.error().message());

  svc.push(Reply::json("not json"));
  auto bad = call(patient);
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().is_timeout()) << bad.error().message();
  texts.push_back(bad.error().message());

  // An untrusted certificate, and then nobody listening.
  c.ca_pem.clear();
  Cloud untrusting = *Cloud::create(c);
  // Its handshake may wait behind the stalls on a busy machine, so a time-out is fair here.
  auto refused = call(untrusting);
  ASSERT_FALSE(refused);
  texts.push_back(refused.error().message());
  svc.server().stop();
  auto gone = call(patient);
  ASSERT_FALSE(gone);
  texts.push_back(gone.error().message());

  // In the clear the key is not sent at all.
  c.base_url = "http://192.0.2.1";
  auto clear = Cloud::create(c)->complete("m", kAsk, 8);
  ASSERT_FALSE(clear);
  texts.push_back(clear.error().message());

  for (const auto& t : texts) {
    EXPECT_EQ(t.find(kKey), std::string::npos) << t;
    EXPECT_TRUE(t.starts_with("translation request: ")) << t;
  }
}

TEST(Gemini, PlainHttpToThisMachineIsAllowed) {
  std::atomic<int> hits{0};
  testing::LoopbackServer plain({.tls = false,
                                 .http =
                                     [&](testing::HttpExchange& ex) {
                                       ++hits;
                                       ex.respond(200, fakes::answer_json({"ok"}));
                                     },
                                 .ws = nullptr});
  CloudConfig c = CloudConfig::with_key(kKey);
  c.base_url = plain.http_url();
  EXPECT_EQ(Cloud::create(c)->complete("m", kAsk, 8), "ok");
  EXPECT_EQ(hits.load(), 1);
}

// A streamed answer read at every split of its bytes into two writes.
TEST(GeminiStream, ReadsDataLinesHoweverTheBytesArrive) {
  const std::string body = "event: x\n" + fakes::sse_line("Hola") + "data: not json\n\n" +
                           ": comment\r\n" + fakes::sse_line(" mundo") +
                           "data: " + fakes::answer_json({"."});  // last line without a line feed
  ChatService svc;
  Cloud cloud = make_cloud(svc);
  for (std::size_t k = 0; k <= body.size(); ++k) {
    Reply r = Reply::sse({body.substr(0, k), body.substr(k)});
    r.between = 2ms;
    svc.push(r);
    std::vector<std::string> pieces;
    auto answer = cloud.post("m", kStreamGenerate, kAsk, 8);
    ASSERT_TRUE(answer);
    auto text = read_stream(*answer, [&](std::string_view p) { pieces.emplace_back(p); });
    ASSERT_EQ(text, "Hola mundo.") << k;
    ASSERT_EQ(pieces, (std::vector<std::string>{"Hola", " mundo", "."})) << k;
  }
  EXPECT_EQ(svc.seen()[0].target, "/v1beta/models/m:streamGenerateContent?alt=sse");
}

TEST(GeminiStream, FailsOnBlankAnswersAndBadBytes) {
  ChatService svc;
  Cloud cloud = make_cloud(svc);
  struct Case {
    std::string body;
    std::vector<std::string> pieces;
    std::string error;
  };
  for (const Case& c :
       {Case{fakes::sse_line(" ") + fakes::sse_line("\n"), {" ", "\n"}, "no text in the answer"},
        Case{fakes::sse_line("a") + "data: \xff\xfe\n" + fakes::sse_line("b"),
             {"a"},
             "stream did not contain valid UTF-8"},
        Case{"", {}, "no text in the answer"}}) {
    svc.push(Reply::sse({c.body}));
    std::vector<std::string> pieces;
    auto answer = cloud.post("m", kStreamGenerate, kAsk, 8);
    ASSERT_TRUE(answer);
    auto text = read_stream(*answer, [&](std::string_view p) { pieces.emplace_back(p); });
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(), "translation request: " + c.error);
    EXPECT_EQ(pieces, c.pieces);
  }
}

}  // namespace
}  // namespace lumra::cloud
