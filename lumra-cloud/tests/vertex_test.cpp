#include "lumra/cloud/vertex.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fakes.hpp"

namespace lumra::cloud::vertex {
namespace {

using namespace std::chrono_literals;
using fakes::ChatService;
using fakes::FakeTokens;
using fakes::Reply;

const std::vector<Message> kAsk{Message::system("Translate."), Message::user("Hello.")};
const std::string kModelPath = "/v1/projects/p/locations/l/publishers/google/models/gemini-x";

tokens::Grant grant_for(const ChatService& svc, std::string token, std::uint64_t seconds = 3600,
                        std::string suffix = "") {
  return fakes::grant(std::move(token), svc.url() + kModelPath + suffix, "gemini-x", seconds);
}

struct Rig {
  ChatService svc;
  std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>();
  base::ManualClock clock;
  Vertex client() {
    VertexConfig c;
    c.ca_pem = svc.ca();
    c.clock = &clock;
    // No case here waits for a limit: a slow answer on a busy machine is still an answer.
    c.connect_timeout = 30s;
    c.response_timeout = 30s;
    c.total_timeout = 60s;
    return Vertex(c, tokens);
  }
  // Runs a call, moving the clock past its pauses; counts them. Every call on this clock
  // goes through here: a busy answer is retried after a pause that only this moves.
  template <class F>
  auto run(F call, int* pauses = nullptr) {
    auto fut = std::async(std::launch::async, call);
    while (fut.wait_for(5ms) != std::future_status::ready) {
      if (clock.sleepers() > 0) {
        clock.advance(kRetryPause);
        if (pauses) ++*pauses;
        // A pause is counted once, even when its sleeper is slow to wake.
        EXPECT_TRUE(clock.wait_until_woken());
      }
    }
    return fut.get();
  }
  // A call whose script holds no busy answer: a pause would be a request the script did
  // not expect.
  translate::translator::Answer chat(Vertex& v, std::uint32_t max_tokens = 8) {
    int pauses = 0;
    auto got = run([&] { return v.chat(kAsk, max_tokens); }, &pauses);
    EXPECT_EQ(pauses, 0);
    return got;
  }
};

TEST(Vertex, KeepsTheGrantWhileItIsGood) {
  Rig rig;
  rig.tokens->push(grant_for(rig.svc, "tok-1", 3600, "///"));
  for (int i = 0; i < 2; ++i) rig.svc.push(Reply::json(fakes::answer_json({" ok "})));
  Vertex v = rig.client();
  Vertex copy = v;
  EXPECT_EQ(rig.chat(v, 16), "ok");
  EXPECT_EQ(rig.chat(copy, 16), "ok");
  EXPECT_EQ(rig.tokens->asked(), 1);
  auto seen = rig.svc.seen();
  EXPECT_EQ(seen[0].target, kModelPath + ":generateContent");
  EXPECT_EQ(seen[0].authorization, "Bearer tok-1");

  // Within refresh_before of its end the grant is not used again.
  rig.clock.advance(3600s - 30s);
  rig.svc.push(Reply::json(fakes::answer_json({"ok"})));
  EXPECT_EQ(rig.chat(v, 16), "ok");
  EXPECT_EQ(rig.tokens->asked(), 2);
}

TEST(Vertex, ShortGrantsAreNeverReused) {
  Rig rig;
  rig.tokens->push(grant_for(rig.svc, "short", 20));
  Vertex v = rig.client();
  for (int i = 0; i < 3; ++i) {
    rig.svc.push(Reply::json(fakes::answer_json({"ok"})));
    EXPECT_EQ(rig.chat(v, 16), "ok");
  }
  EXPECT_EQ(rig.tokens->asked(), 3);
}

TEST(Vertex, RegrantsOnceAfter401AndPausesOnceWhenBusy) {
  struct Case {
    std::vector<unsigned> statuses;
    std::string want;  // empty: the answer
    int grants;
    int pauses;
    bool cached_after;  // the next call needs no new grant
  };
  for (const Case& c :
       {Case{{401, 200}, "", 2, 0, true}, Case{{401, 401}, "vertex: HTTP 401", 2, 0, false},
        Case{{503, 401, 200}, "", 2, 1, true}, Case{{401, 503, 200}, "", 2, 1, true},
        Case{{503, 503}, "vertex: HTTP 503", 1, 1, true},
        Case{{401, 503, 503}, "vertex: HTTP 503", 2, 1, true},
        Case{{403}, "vertex: HTTP 403", 1, 0, true}}) {
    Rig rig;
    rig.tokens->push(grant_for(rig.svc, "old"));
    rig.tokens->push(grant_for(rig.svc, "new"));
    for (unsigned s : c.statuses)
      rig.svc.push(s == 200 ? Reply::json(fakes::answer_json({"ok"})) : Reply::status_only(s));
    Vertex v = rig.client();
    int pauses = 0;
    auto got = rig.run([&] { return v.chat(kAsk, 8); }, &pauses);
    std::string label;
    for (unsigned st : c.statuses) label += std::to_string(st) + " ";
    if (c.want.empty()) {
      EXPECT_EQ(got, "ok") << label;
    } else {
      ASSERT_FALSE(got) << label;
      EXPECT_EQ(got.error().message(), "translation request: " + c.want) << label;
    }
    EXPECT_EQ(rig.svc.count(), c.statuses.size()) << label;
    EXPECT_EQ(rig.tokens->asked(), c.grants) << label;
    EXPECT_EQ(pauses, c.pauses) << label;
    auto held = v.grant(false);
    ASSERT_TRUE(held);
    EXPECT_EQ(rig.tokens->asked(), c.grants + (c.cached_after ? 0 : 1)) << label;
    if (c.grants == 2 && c.cached_after) {
      EXPECT_EQ(held->token, "new") << label;
    }
  }
}

TEST(Vertex, BodyFollowsTheGrant) {
  struct Case {
    Thinking thinking;
    std::string model;
    std::optional<base::Json> want;
  };
  for (const Case& c :
       {Case{Thinking::unspecified(), "gemini-flash-lite", std::nullopt},
        Case{Thinking::unspecified(), "gemini-flash", base::Json{{"thinkingBudget", 0}}},
        Case{Thinking::none(), "gemini-flash", std::nullopt},
        Case{Thinking::with_budget(128), "gemini-flash-lite",
             base::Json{{"thinkingBudget", 128}}}}) {
    Rig rig;
    tokens::Grant g = grant_for(rig.svc, "t");
    g.model = c.model;
    g.thinking = c.thinking;
    g.safety_identifier = "user-7";
    rig.tokens->push(g);
    rig.svc.push(Reply::json(fakes::answer_json({"ok"})));
    Vertex v = rig.client();
    ASSERT_EQ(rig.chat(v), "ok");
    auto body = base::Json::parse(rig.svc.seen()[0].body);
    if (c.want) {
      EXPECT_EQ(body["generationConfig"]["thinkingConfig"], *c.want) << c.model;
    } else {
      EXPECT_FALSE(body["generationConfig"].contains("thinkingConfig")) << c.model;
    }
    EXPECT_EQ(body["labels"], (base::Json{{"safety_identifier", "user-7"}}));
  }
}

TEST(Vertex, FailuresNameTheirOriginAndHideTheToken) {
  const std::string secret = "ya29.SECRET-token";
  Rig rig;
  Vertex v = rig.client();
  std::vector<std::string> texts;
  auto fail = [&](auto got, const std::string& want) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), want);
    texts.push_back(got.error().message());
  };

  // The credential source's own error passes unchanged; the cache stays empty.
  rig.tokens->push(std::unexpected(tokens::credential_error("offline")));
  fail(rig.chat(v), "translation request: cloud sign-in: offline");
  tokens::Grant no_endpoint = grant_for(rig.svc, secret);
  no_endpoint.endpoint = "";
  rig.tokens->push(no_endpoint);
  fail(rig.chat(v), "translation request: vertex: the token names no endpoint");
  EXPECT_EQ(rig.svc.count(), 0u);

  rig.tokens->push(grant_for(rig.svc, secret));
  rig.svc.push(Reply::json(fakes::answer_json({" \n"})));
  fail(rig.chat(v), "translation request: vertex: no text in the answer");
  rig.svc.push(Reply::json("{"));
  auto bad = rig.chat(v);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("translation request: vertex: "));
  texts.push_back(bad.error().message());

  // A transport failure is not retried.
  rig.svc.server().stop();
  auto gone = rig.chat(v);
  ASSERT_FALSE(gone);
  texts.push_back(gone.error().message());

  // A token is not sent in the clear.
  tokens::Grant clear = grant_for(rig.svc, secret);
  clear.endpoint = "http://192.0.2.1/v1/models/x";
  rig.tokens->push(clear);
  fail(Vertex(VertexConfig{}, rig.tokens).chat(kAsk, 8),
       "translation request: vertex: the endpoint is not https");

  for (const auto& t : texts) EXPECT_EQ(t.find(secret), std::string::npos) << t;
}

TEST(Vertex, ConcurrentCallersShareOneGrant) {
  Rig rig;
  rig.tokens->push(grant_for(rig.svc, "shared"));
  for (int i = 0; i < 6; ++i) rig.svc.push(Reply::json(fakes::answer_json({"ok"})));
  Vertex v = rig.client();
  std::atomic<int> ok{0};
  int pauses = 0;
  rig.run(
      [&] {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 6; ++i)
          threads.emplace_back([&, copy = v]() mutable { ok += copy.chat(kAsk, 8) == "ok"; });
        return 0;
      },
      &pauses);
  EXPECT_EQ(pauses, 0);
  EXPECT_EQ(ok.load(), 6);
  EXPECT_EQ(rig.tokens->asked(), 1);
}

}  // namespace
}  // namespace lumra::cloud::vertex
