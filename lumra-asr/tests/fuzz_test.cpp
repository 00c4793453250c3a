// Bounded random runs over the text tools: no crash, no invalid UTF-8 out.

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "lumra/asr/korean_numbers.hpp"
#include "lumra/asr/language.hpp"
#include "lumra/asr/term_boost.hpp"
#include "lumra/asr/transcript.hpp"
#include "lumra/asr/written_in.hpp"
#include "lumra/base/random.hpp"
#include "lumra/base/text.hpp"

namespace lumra::asr {
namespace {

namespace text = lumra::base::text;

constexpr auto kBudget = std::chrono::milliseconds(1500);
constexpr int kMaxRounds = 20000;

// Characters the tools react to, mixed with any scalar value.
const std::u32string kInteresting =
    U"일이삼사오육칠팔구영공십백천만억조점원명개퍼센트프로에서는버전천만에요 "
    U"  \t\u3000\u00A0.!?。！？,$€₩%'\"“‑-_中文字こんにちはカタカナ한국어ÀéñØ"
    U"abcdefghijklmnopqrstuvwxyzTHEvmasudesu0123456789\u0301\u200B\uFEFF";

class Random {
 public:
  Random() : seed_(base::random_u64()), rng_(seed_) {}
  std::uint64_t seed() const { return seed_; }

  std::size_t below(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  float real(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng_); }

  char32_t scalar() {
    if (below(4) != 0) return kInteresting[below(kInteresting.size())];
    for (;;) {
      const auto c = static_cast<char32_t>(below(0x110000));
      if (c < 0xD800 || c > 0xDFFF) return c;
    }
  }

  // Valid UTF-8 of up to `most` characters.
  std::string utf8(std::size_t most) {
    std::string out;
    const std::size_t n = below(most + 1);
    for (std::size_t i = 0; i < n; ++i) text::append_utf8(out, scalar());
    return out;
  }

  std::string bytes(std::size_t most) {
    std::string out;
    const std::size_t n = below(most + 1);
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(below(256));
    return out;
  }

  std::vector<Token> tokens(bool valid) {
    std::vector<Token> out;
    const std::size_t n = below(12);
    float time = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
      std::string s = valid ? utf8(4) : bytes(6);
      if (below(2) == 0) s.insert(s.begin(), ' ');
      std::optional<float> lp;
      if (below(3) != 0) lp = real(-5.0f, 0.0f);
      if (below(20) == 0) lp = std::nanf("");
      time += real(0.0f, 0.5f);
      out.push_back({std::move(s), lp, time});
    }
    return out;
  }

 private:
  std::uint64_t seed_;
  std::mt19937_64 rng_;
};

template <typename Body>
void run_for_a_while(Body body) {
  Random random;
  SCOPED_TRACE(::testing::Message() << "seed " << random.seed());
  const auto until = std::chrono::steady_clock::now() + kBudget;
  for (int round = 0; round < kMaxRounds && std::chrono::steady_clock::now() < until; ++round) {
    body(random);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(Fuzz, KoreanNumbers) {
  run_for_a_while([](Random& r) {
    std::vector<TimedWord> in;
    const std::size_t n = r.below(6);
    for (std::size_t i = 0; i < n; ++i) in.push_back({r.utf8(8), static_cast<float>(i)});
    const std::vector<TimedWord> out = written_numbers(in);
    ASSERT_LE(out.size(), in.size());
    for (const TimedWord& w : out) ASSERT_TRUE(text::is_valid_utf8(w.text)) << w.text;

    const std::u32string chars = text::to_u32(r.utf8(10));
    if (const auto l = leading(chars)) {
      ASSERT_LE(l->read, chars.size());
      ASSERT_LT(l->value, 10'000'000'000'000'000ull);
    }
    if (const auto f = fraction(chars)) {
      ASSERT_LE(f->read, chars.size());
    }
    if (const auto w = whole(chars, text::to_u32(r.utf8(4)))) {
      ASSERT_LE(w->read, chars.size());
    }
    (void)follows(chars);

    // Bytes that are not UTF-8 must not crash it either.
    std::vector<TimedWord> raw;
    for (std::size_t i = 0; i < n; ++i) raw.push_back({r.bytes(12), 0.0f});
    ASSERT_LE(written_numbers(raw).size(), raw.size());
  });
}

TEST(Fuzz, TranscriptTools) {
  run_for_a_while([](Random& r) {
    const bool valid = r.below(4) != 0;
    Transcript t{r.tokens(valid), std::nullopt};
    const float duration = r.real(0.0f, 6.0f);
    // Joined text is valid UTF-8 even from broken pieces.
    const std::string joined = t.text();
    ASSERT_TRUE(text::is_valid_utf8(joined));
    ASSERT_EQ(joined, text::trim(joined));
    ASSERT_TRUE(text::is_valid_utf8(t.text_of(r.below(15))));
    const StableSplit split = t.split_stable(duration, r.real(0.0f, 2.0f));
    ASSERT_TRUE(text::is_valid_utf8(split.stable));
    ASSERT_TRUE(text::is_valid_utf8(split.unsure));
    for (const std::string& w : t.unsure_words(r.below(15), -0.5f)) {
      ASSERT_TRUE(text::is_valid_utf8(w));
      ASSERT_FALSE(w.empty());
    }
    if (const auto end = t.sentence_end(duration, 1.5f, 0.35f)) {
      ASSERT_GT(end->index, 0u);
      ASSERT_LT(end->index, t.tokens.size());
    }
    (void)starts_word(t.tokens);
    const std::string previous = valid ? r.utf8(20) : r.bytes(20);
    const std::size_t before = t.tokens.size();
    const bool dropped =
        r.below(2) == 0 ? t.drop_cut_tail(previous) : t.drop_repeated_tail(previous);
    ASSERT_EQ(dropped, t.tokens.size() < before);
  });
}

TEST(Fuzz, LanguageChecks) {
  run_for_a_while([](Random& r) {
    const std::string a = r.utf8(30);
    const std::string b = r.utf8(30);
    const char* tags[] = {"es", "ja", "en", "ko"};
    const char* tag = tags[r.below(4)];
    for (const std::string& w : words(a)) ASSERT_TRUE(text::is_valid_utf8(w));
    ASSERT_TRUE(text::is_valid_utf8(join_voices(a, b)));
    (void)counts(a, spanish_markers());
    (void)written_in(a, tag);
    (void)written_in_english(a, tag);
    (void)may_be_written_in(a, tag);
    (void)romanized(a, tag);
    (void)prefer_spoken_language(a, b, tag);
    (void)prefer_latin(a, b);
    (void)prefer_alternative(a, b);
    (void)looks_sparse(a, r.below(100000));
    (void)outside_latin(r.bytes(10));
    (void)words(r.bytes(20));
  });
}

TEST(Fuzz, TermBoostWalk) {
  run_for_a_while([](Random& r) {
    std::vector<std::string> vocab;
    const std::size_t v = 1 + r.below(30);
    for (std::size_t i = 0; i < v; ++i) vocab.push_back(r.below(3) == 0 ? r.bytes(3) : r.utf8(3));
    std::vector<std::string> hints;
    for (std::size_t i = 0; i < r.below(5); ++i) hints.push_back(r.utf8(6));
    const TermBoost boost(hints, vocab);
    Walk walk(boost);
    const std::size_t scored = 1 + r.below(v + 3);  // may be more or fewer than the pieces
    std::vector<float> logits(scored);
    for (int step = 0; step < 20; ++step) {
      for (float& l : logits) l = r.real(-5.0f, 5.0f);
      const TokenId best = r.below(scored);
      const TokenId blank = r.below(scored);
      const TokenId chosen = walk.choose(logits, best, blank, vocab);
      ASSERT_TRUE(chosen == best || (chosen < scored && chosen != blank));
      if (chosen != blank) walk.wrote(chosen);
      for (const auto& [term, pos] : walk.partial()) {
        ASSERT_LT(term, boost.terms().size());
        ASSERT_LT(pos, boost.terms()[term].len);
      }
    }
  });
}

}  // namespace
}  // namespace lumra::asr
