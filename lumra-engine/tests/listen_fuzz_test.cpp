#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "lumra/engine/listen/boost.hpp"
#include "lumra/engine/listen/hints.hpp"
#include "lumra/engine/listen/marks.hpp"
#include "lumra/engine/listen/phone.hpp"

namespace lumra::engine::listen {
namespace {

// Texts from the user, the cloud and the recognisers: pieces that matter to the
// readers (names, brackets, slashes, apostrophes, CJK, blanks) and raw bytes.
std::string noise(std::mt19937& random) {
  static const std::vector<std::string> parts = {
      "Seoul", " (", ")", "/", "서울", "'s", "'", "-", " ", "\t", "\u3000", "你好", "ok", "yeah",
      "네", ",", ";", "|", "\n", "A", "z", "\xff", "\xe3\x81", "0", "(", "Kim (김)", "é", "\xc0"};
  std::string s;
  std::uniform_int_distribution<int> length(0, 24), pick(0, int(parts.size()) - 1), byte(0, 255),
      coin(0, 9);
  for (int i = length(random); i > 0; --i) {
    if (coin(random) == 0)
      s.push_back(char(byte(random)));
    else
      s += parts[std::size_t(pick(random))];
  }
  return s;
}

TEST(ListenFuzz, TextReadersNeverFailOnAnyInput) {
  std::mt19937 random(20261226);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto hints = hints::from(core::EngineConfig::make("/m", "/p", "/t"));
  std::uniform_int_distribution<std::uint64_t> position(0, 200000);
  for (int round = 0; round < 4000 && std::chrono::steady_clock::now() < until; ++round) {
    auto a = noise(random), b = noise(random), c = noise(random);
    (void)marks::words(a);
    (void)marks::is_back_channel(a);
    (void)marks::worth_checking(b);
    auto misses = marks::glossary_misses(a, b, c);
    for (const auto& m : misses) EXPECT_FALSE(m.name.empty());
    (void)marks::still_missed(misses, a);

    hints::set_glossary(hints, c);
    hints::set_screen(hints, {core::Entry{a, b, false}});
    auto list = hints::take(hints);
    ASSERT_TRUE(list);
    EXPECT_LE(list->size(), hints::kMost);

    std::vector<boost::Piece> pieces;
    for (int i = 0; i < 4; ++i) {
      boost::Piece p{noise(random), position(random), std::nullopt, std::nullopt};
      if (i % 2) p.span = std::pair{position(random), position(random)};
      if (i % 3) p.language = noise(random);
      pieces.push_back(std::move(p));
    }
    auto start = position(random);
    auto t = boost::tokens_of(pieces, start, 32000);
    float last = 0;
    for (const auto& token : t.tokens) {
      EXPECT_GE(token.time, last);
      EXPECT_LE(token.time, 2.0f + 1e-4f);
      last = token.time;
    }
    (void)boost::spoken_in(pieces);
    (void)phone::text(pieces);
  }
}

}  // namespace
}  // namespace lumra::engine::listen
