// Bounded random runs over every reader of what the server program and the model
// give: nothing crashes, and what comes out keeps its promises.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "answers.hpp"
#include "linked.hpp"
#include "lumra/base/text.hpp"
#include "lumra/llama/backend.hpp"
#include "lumra/llama/server.hpp"
#include "prompt.hpp"

namespace lumra::llama {
namespace {

using translate::translator::Message;

// Random text made of pieces that matter to the readers, and random bytes.
class Noise {
 public:
  explicit Noise(unsigned seed) : rng_(seed) {}
  std::string text(std::size_t max_parts = 12) {
    static const char* parts[] = {"Available devices:",
                                  "\n",
                                  "  ",
                                  ": ",
                                  " (",
                                  ")",
                                  "Metal",
                                  "Vulkan0",
                                  "listening on ",
                                  "127.0.0.1:",
                                  "65535",
                                  "99999",
                                  "load_backend: loaded ",
                                  "libggml-cuda",
                                  "ggml_metal_init:",
                                  "data:",
                                  "[DONE]",
                                  "{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}",
                                  "{",
                                  "}",
                                  "[",
                                  "]",
                                  "\"is_processing\":true",
                                  "<end_of_turn>",
                                  "<|channel>",
                                  "<channel|>",
                                  "\r",
                                  "\t",
                                  "한",
                                  "\xED\x95",
                                  "\xFF",
                                  "\xC0\x80",
                                  "null",
                                  "\"timings\":{\"predicted_per_second\":1e40}"};
    std::string out;
    std::size_t n = std::uniform_int_distribution<std::size_t>(0, max_parts)(rng_);
    for (std::size_t i = 0; i < n; ++i) {
      if (coin(4)) {
        out.push_back(static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng_)));
      } else {
        out += parts[std::uniform_int_distribution<std::size_t>(0, std::size(parts) - 1)(rng_)];
      }
    }
    return out;
  }
  bool coin(int one_in) { return std::uniform_int_distribution<int>(0, one_in - 1)(rng_) == 0; }

 private:
  std::mt19937 rng_;
};

template <class F>
void for_a_while(F&& f) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int i = 0; i < 20000 && std::chrono::steady_clock::now() < end; ++i) f(i);
}

TEST(Fuzz, DeviceListsAndLogLines) {
  Noise noise(1);
  Output out;
  for_a_while([&](int) {
    std::string t = noise.text(20);
    for (const Device& d : parse_devices(t)) {
      EXPECT_FALSE(d.name.empty());
      EXPECT_TRUE(base::text::split_whitespace(d.name).size() == 1) << d.name;
    }
    auto chosen = choose_device(noise.text(3), parse_devices(t));
    if (!chosen) {
      EXPECT_TRUE(chosen.error().detail().starts_with("no device named \""));
    }
    (void)listening_port(t);
    (void)backend_in(t);
    (void)named_backend(t);
    out.take(t);
  });
}

TEST(Fuzz, ServerAnswers) {
  Noise noise(2);
  for_a_while([&](int) {
    std::string t = noise.text();
    auto line = answers::stream_line(noise.coin(2) ? "data: " + t : t);
    if (line.kind == answers::StreamLine::Kind::Bad) {
      EXPECT_FALSE(line.text.empty());
    }
    (void)answers::slots_processing(t);
    if (auto j = answers::parse_json(t)) {
      (void)answers::content_in(*j);
      if (auto v = answers::speed_in(*j)) {
        EXPECT_GT(*v, 0);
      }
      (void)j->dump();
    }
    std::string c = answers::cleaned(t);
    EXPECT_EQ(c.find("<end_of_turn>"), std::string::npos);
  });
}

TEST(Fuzz, PromptsAndAnswers) {
  Noise noise(3);
  for_a_while([&](int) {
    std::vector<Message> m;
    for (int k = noise.coin(2) ? 0 : 3; k > 0; --k) {
      m.push_back(
          {noise.text(6), static_cast<translate::translator::ChatRole>(noise.coin(3) ? 2 : 1)});
    }
    std::string p = prompt::gemma4(m);
    EXPECT_TRUE(p.starts_with("<|turn>"));
    // Whatever bytes the model gave, the answer is valid text.
    std::string f = finished(base::text::make_valid_utf8(noise.text(4)), noise.text(6));
    EXPECT_TRUE(base::text::is_valid_utf8(f));
    EXPECT_EQ(f.find("<end_of_turn>"), std::string::npos);
  });
}

}  // namespace
}  // namespace lumra::llama
