// The linked model on the tiny GGUF model, with tokens forced through the seams at the
// shim where the rules need a model that says something particular.
#include "linked.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <deque>
#include <thread>

#include "lumra/base/text.hpp"
#include "lumra/llama/base_model.hpp"
#include "lumra/llama/server.hpp"
#include "prompt.hpp"
#include "slot_testing.hpp"
#include "support.hpp"

namespace lumra::llama {
namespace {

using namespace std::chrono_literals;
using translate::translator::Message;

using test::kAsk;

class LinkedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LinkedConfig c = linked_config(test::real_config());
    c.n_ctx = 1024;
    c.threads = 2;
    auto l = Linked::load_with(c, stop);
    ASSERT_TRUE(l) << l.error().message();
    linked = std::move(*l);
    // Counts what reaches the model's memory.
    linked->seams().decode = [this](ll_context* ctx, const std::int32_t* t, std::int64_t n,
                                    std::int32_t chunk) {
      decoded.push_back(n);
      return ll_decode(ctx, t, n, chunk);
    };
  }

  std::int32_t one_token(const char* text) {
    auto t = linked->model().tokenize(text, false, true);
    EXPECT_EQ(t.size(), 1u) << text;
    return t.empty() ? 0 : t[0];
  }

  // The token whose piece is this one byte.
  std::int32_t byte_token(unsigned char b) {
    for (std::int32_t id = 0; id < 262144; ++id) {
      std::string p = linked->model().piece(id);
      if (p.size() == 1 && static_cast<unsigned char>(p[0]) == b) return id;
    }
    ADD_FAILURE() << "no token for byte " << int(b);
    return 0;
  }

  // The model says exactly these tokens, then ends.
  void script(std::vector<std::int32_t> tokens) {
    auto queue = std::make_shared<std::deque<std::int32_t>>(tokens.begin(), tokens.end());
    linked->seams().greedy = [queue, eog = eog()](ll_context*) {
      if (queue->empty()) return eog;
      std::int32_t t = queue->front();
      queue->pop_front();
      return t;
    };
  }

  std::int32_t eog() {
    for (std::int32_t id = 0; id < 64; ++id) {
      if (ll_is_eog(linked->model().get(), id)) return id;
    }
    return 1;
  }

  StopFlag stop{false};
  std::unique_ptr<Linked> linked;
  std::vector<std::int64_t> decoded;
};

TEST_F(LinkedTest, DecodesReusesThePromptCacheAndReportsASpeed) {
  EXPECT_EQ(linked->generation_speed(), std::nullopt);
  std::vector<std::string> pieces;
  auto first = linked->reply(kAsk, 24, [&](std::string_view p) { pieces.emplace_back(p); }, {});
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(*first);
  ASSERT_FALSE(pieces.empty());
  EXPECT_EQ(pieces[0], "");  // the (empty) prefill comes first
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(std::string(base::text::trim(joined)), **first);
  EXPECT_GT(linked->generation_speed().value_or(0), 0);
  const std::size_t prompt1 = linked->model().tokenize(prompt::gemma4(kAsk), true, true).size();
  EXPECT_EQ(decoded[0], static_cast<std::int64_t>(prompt1));

  // The same system prompt again: only the new tail is decoded.
  std::vector<Message> next = {kAsk[0], Message::user("See you tomorrow.")};
  const auto prompt2 = linked->model().tokenize(prompt::gemma4(next), true, true);
  const auto cached = linked->cached_tokens();
  std::size_t common = 0;
  while (common < cached.size() && cached[common] == prompt2[common]) ++common;
  ASSERT_GT(common, 5u);
  decoded.clear();
  ASSERT_TRUE(linked->chat(next, 4));
  EXPECT_EQ(decoded[0], static_cast<std::int64_t>(prompt2.size() - common));

  // The very same prompt: its last token only, and the same answer as from scratch.
  decoded.clear();
  auto again = linked->chat(next, 4);
  EXPECT_EQ(decoded[0], 1);
  linked->seams().decode = ll_decode;
  const std::vector<Message> other = {Message::user("x")};
  ASSERT_TRUE(on_base_model([&] { return linked->chat(other, 1); }));
  auto fresh = linked->chat(next, 4);
  EXPECT_EQ(again, fresh);
}

TEST_F(LinkedTest, NoTokensToGenerateGivesThePrefill) {
  std::vector<Message> m = kAsk;
  m.push_back(Message::assistant("  안녕하세요 "));
  EXPECT_EQ(linked->chat(m, 0), "안녕하세요");
  EXPECT_EQ(decoded.size(), 1u);
}

TEST_F(LinkedTest, ChannelRules) {
  const std::int32_t open = one_token("<|channel>");
  const std::int32_t thought = one_token("thought");
  const std::int32_t close = one_token("<channel|>");
  const std::int32_t a = linked->model().tokenize("Hello", false, false).at(0);
  const std::int32_t b = linked->model().tokenize(" world", false, false).at(0);
  const std::string as = linked->model().piece(a);
  const std::string bs = linked->model().piece(b);
  struct Case {
    const char* what;
    std::vector<std::int32_t> said;
    std::string want;
    std::size_t generated_decodes;
  };
  const Case cases[] = {
      // The reasoning channel is shut at once; the token after "thought" is replaced.
      {"closed at once", {a, open, thought, a, b}, as + bs, 5},
      {"repeated opening", {a, open, open, thought, a, b}, as + bs, 6},
      {"lone close ends", {a, close, b}, as, 1},
      {"open then other ends", {a, open, b, b}, as, 2},
      {"end of generation", {a}, as, 1},
  };
  for (const auto& c : cases) {
    script(c.said);
    decoded.clear();
    std::string streamed;
    auto r = linked->reply(kAsk, 16, [&](std::string_view p) { streamed += p; }, {});
    ASSERT_TRUE(r && *r) << c.what;
    EXPECT_EQ(**r, std::string(base::text::trim(c.want))) << c.what;
    EXPECT_EQ(streamed, c.want) << c.what;
    EXPECT_EQ(decoded.size() - 1, c.generated_decodes) << c.what;
  }
  // Channel tokens count against the limit.
  script({open, thought, a, b, b});
  EXPECT_EQ(linked->chat(kAsk, 3), "");
}

TEST_F(LinkedTest, CharacterSplitOverTokensArrivesWhole) {
  // "한" is ED 95 9C.
  script({byte_token(0xED), byte_token(0x95), byte_token(0x9C), byte_token('!')});
  std::vector<std::string> pieces;
  auto r = linked->reply(kAsk, 8, [&](std::string_view p) { pieces.emplace_back(p); }, {});
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, "한!");
  EXPECT_EQ(pieces, (std::vector<std::string>{"", "한", "!"}));
  // Left incomplete at the end: handed over leniently.
  script({byte_token('a'), byte_token(0xED), byte_token(0x95)});
  pieces.clear();
  r = linked->reply(kAsk, 8, [&](std::string_view p) { pieces.emplace_back(p); }, {});
  EXPECT_EQ(pieces, (std::vector<std::string>{"", "a", "\xEF\xBF\xBD"}));
}

TEST_F(LinkedTest, FailedDecodeIsRetriedOnceBeforeAnyText) {
  int calls = 0;
  linked->seams().decode = [&](ll_context* ctx, const std::int32_t* t, std::int64_t n,
                               std::int32_t chunk) {
    return ++calls == 1 ? 1 : ll_decode(ctx, t, n, chunk);
  };
  auto r = linked->chat(kAsk, 4);
  ASSERT_TRUE(r) << r.error().message();

  // After text went out, the failure stands.
  const std::int32_t a = linked->model().tokenize("Hello", false, false).at(0);
  script({a, a, a, a});
  calls = 0;
  linked->seams().decode = [&](ll_context* ctx, const std::int32_t* t, std::int64_t n,
                               std::int32_t chunk) {
    return ++calls == 3 ? 1 : ll_decode(ctx, t, n, chunk);
  };
  auto failed = linked->chat(kAsk, 8);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "translation request: llama_decode failed (1)");
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(linked->cached_tokens().empty());
}

TEST_F(LinkedTest, StopDuringThePromptAndGivingUp) {
  linked->seams().decode = [&](ll_context* ctx, const std::int32_t* t, std::int64_t n,
                               std::int32_t chunk) {
    linked->stop();
    return ll_decode(ctx, t, n, chunk);
  };
  auto r = linked->chat(kAsk, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Error::stopped());
  EXPECT_TRUE(linked->cached_tokens().empty());
  linked->seams().decode = ll_decode;
  EXPECT_TRUE(linked->chat(kAsk, 2));  // the flag is down again

  int asked = 0;
  auto gave_up = linked->chat_on_device_until(kAsk, 16, [&] { return ++asked > 3; });
  ASSERT_TRUE(gave_up);
  EXPECT_EQ(*gave_up, std::nullopt);
  EXPECT_EQ(linked->chat_on_device_until(kAsk, 16, [] { return true; }), MaybeAnswer(std::nullopt));
  EXPECT_EQ(linked->chat_remote(kAsk, 4), MaybeAnswer(std::nullopt));
  EXPECT_FALSE(linked->keeps_on_device("en-ko"));
}

TEST_F(LinkedTest, TooLongForTheContext) {
  auto r = linked->chat(kAsk, 5000);
  ASSERT_FALSE(r);
  const auto n = linked->model().tokenize(prompt::gemma4(kAsk), true, true).size();
  EXPECT_EQ(r.error().message(),
            fmt::format("translation request: {} prompt tokens and 5000 to generate do not fit "
                        "in 1024",
                        n));
}

TEST_F(LinkedTest, BaseModelSwitchEmptiesTheCache) {
  ASSERT_TRUE(linked->chat(kAsk, 2));
  decoded.clear();
  ASSERT_TRUE(on_base_model([&] { return linked->chat(kAsk, 2); }));
  const auto n = linked->model().tokenize(prompt::gemma4(kAsk), true, true).size();
  EXPECT_EQ(decoded[0], static_cast<std::int64_t>(n));
  decoded.clear();
  ASSERT_TRUE(linked->chat(kAsk, 2));
  EXPECT_EQ(decoded[0], static_cast<std::int64_t>(n));
}

TEST_F(LinkedTest, BaseModelSwitchDetachesTheAdapter) {
  ASSERT_EQ(ll_model_add_adapter(const_cast<ll_model*>(linked->model().get()),
                                 test::tiny().adapter.c_str()),
            0);
  // Contexts made from now on carry it; this one gets it with the first switch back.
  ASSERT_TRUE(on_base_model([&] { return linked->chat(kAsk, 12); }));
  auto with = linked->chat(kAsk, 12);
  auto without = on_base_model([&] { return linked->chat(kAsk, 12); });
  ASSERT_TRUE(with && without);
  EXPECT_NE(*with, *without);
}

// No load has run in this process: what the loads would put into the environment is
// there before any thread starts.
TEST(LinkedLoad, TheEnvironmentIsSetBeforeTheFirstLoad) {
  struct Case {
    const char* name;
    const char* value;
  };
  for (auto [name, wanted] : {Case{"GGML_METAL_NO_RESIDENCY", "1"}, Case{"KMP_BLOCKTIME", "200"}}) {
    const char* value = std::getenv(name);
    ASSERT_NE(value, nullptr) << name;
    EXPECT_STREQ(value, wanted) << name;
  }
}

TEST(LinkedLoad, Failures) {
  StopFlag stop{false};
  LinkedConfig c = linked_config(test::real_config());
  c.model = "/no/such/model.gguf";
  EXPECT_EQ(Linked::load_with(c, stop).error().message(),
            "translation server: cannot load /no/such/model.gguf");
  c.model = test::tiny().model;
  StopFlag stopped{true};
  EXPECT_EQ(Linked::load_with(c, stopped).error(), Error::stopped());
  EXPECT_TRUE(wait_freed(0s));
}

TEST(LinkedLoad, ConfigFromTheServerConfig) {
  ServerConfig s = ServerConfig::make("/p", "/m.gguf");
  s.gpu_layers = 4000000000u;
  s.threads = 3000000000u;
  s.context = 4096;
  LinkedConfig c = linked_config(s);
  EXPECT_EQ(c.model, "/m.gguf");
  EXPECT_EQ(c.n_gpu_layers, 2147483647);
  EXPECT_EQ(c.threads, 4);
  EXPECT_EQ(c.n_ctx, 4096u);
  EXPECT_TRUE(c.quiet);
}

// The whole in-process path: registered loader, slot, request thread, linked model.
TEST(LinkedInProcess, ServesThroughTheServerHandle) {
  inspect::reset_in_process();
  register_linked();
  ServerConfig c = test::real_config();
  c.in_process = true;
  c.context = 1024;
  StopFlag stop{false};
  {
    auto s = LlamaServer::start_unless(c, stop);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_FALSE((*s)->process());
    EXPECT_FALSE(wait_freed(10ms));
    std::string streamed;
    auto a = (*s)->chat_streaming(kAsk, 8, [&](std::string_view p) { streamed += p; });
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(std::string(base::text::trim(streamed)), *a);
    EXPECT_GT((*s)->generation_speed().value_or(0), 0);
  }
  EXPECT_TRUE(wait_freed(5s));
  inspect::reset_in_process();
}

}  // namespace
}  // namespace lumra::llama
