// Figures for the per-line transcript tools and the term boost's decoding step.

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "lumra/asr/korean_numbers.hpp"
#include "lumra/asr/term_boost.hpp"
#include "lumra/asr/transcript.hpp"
#include "lumra/asr/written_in.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <typename Body>
void measure(const char* name, int rounds, Body body) {
  body();  // warm up lazily built tables
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) body();
  const double us =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / rounds;
  std::printf("%-44s %10.2f us/call\n", name, us);
}

volatile std::size_t sink = 0;

}  // namespace

int main() {
  using namespace lumra::asr;

  // A 30-second line of 80 word tokens, every other one split in two.
  Transcript line;
  for (int i = 0; i < 80; ++i) {
    const float t = static_cast<float>(i) * 0.37f;
    line.tokens.push_back({" word" + std::to_string(i), -0.3f, t});
    if (i % 2 == 0) line.tokens.push_back({"ing", -0.9f, t + 0.1f});
    if (i % 10 == 9) line.tokens.push_back({".", -0.1f, t + 0.2f});
  }
  measure("join (130 tokens)", 2000, [&] { sink = sink + line.text().size(); });
  measure("split_stable", 2000,
          [&] { sink = sink + line.split_stable(30.0f, 0.6f).stable.size(); });
  measure("unsure_words", 2000, [&] { sink = sink + line.unsure_words(200, -0.5f).size(); });
  measure("sentence_end", 2000,
          [&] { sink = sink + line.sentence_end(30.0f, 1.5f, 0.35f)->index; });
  measure("drop_repeated_tail (copy included)", 2000, [&] {
    Transcript t = line;
    sink = sink + t.drop_repeated_tail("the end of word0ing.");
  });

  const std::string sentence =
      "el perro de la casa es muy grande y tiene muchos amigos en la ciudad";
  measure("may_be_written_in (14 words)", 5000,
          [&] { sink = sink + may_be_written_in(sentence, "es"); });
  measure("join_voices", 5000, [&] { sink = sink + join_voices(sentence, sentence).size(); });

  std::vector<TimedWord> korean;
  for (const char* w : {"오늘", "삼천오백원", "이만", "원", "삼점", "오", "퍼센트", "일억이천만",
                        "명이", "왔어요", "버전", "삼점오이"}) {
    korean.push_back({w, 0.0f});
  }
  measure("written_numbers (12 words)", 5000,
          [&] { sink = sink + written_numbers(korean).size(); });

  // A transducer-sized vocabulary of 1024 pieces and 64 hints.
  std::mt19937 rng(7);
  std::vector<std::string> vocab = {"<blk>"};
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (char c : letters) {
    vocab.push_back(std::string(1, c));
    vocab.push_back(std::string(" ") + c);
  }
  while (vocab.size() < 1024) {
    std::string piece = rng() % 2 ? " " : "";
    for (std::size_t n = 1 + rng() % 5; n > 0; --n) piece += letters[rng() % 26];
    vocab.push_back(piece);
  }
  std::vector<std::string> hints;
  for (int i = 0; i < 64; ++i) {
    std::string h;
    for (std::size_t n = 5 + rng() % 20; n > 0; --n) h += letters[rng() % 26];
    hints.push_back(h);
  }
  measure("TermBoost::new (64 hints, 1024 pieces)", 50,
          [&] { sink = sink + TermBoost(hints, vocab).starts().size(); });

  const TermBoost boost(hints, vocab);
  std::vector<float> logits(vocab.size());
  for (float& l : logits) l = static_cast<float>(rng() % 1000) / 100.0f;
  Walk walk(boost);
  // Put the walk inside a few partial matches, as after a term's first piece.
  walk.wrote(boost.starts().front());
  std::printf("%-44s %10zu\n", "starts", boost.starts().size());
  std::printf("%-44s %10zu\n", "partial matches in the timed walk", walk.partial().size());
  measure("Walk::choose (non-blank best)", 20000,
          [&] { sink = sink + walk.choose(logits, 5, 0, vocab); });
  measure("Walk::choose (blank best)", 20000,
          [&] { sink = sink + walk.choose(logits, 0, 0, vocab); });
  return 0;
}
