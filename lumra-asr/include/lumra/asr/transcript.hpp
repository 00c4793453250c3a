#pragma once

// A recognition result and the text tools the listening pipeline applies to it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::asr {

// One recognised piece. A piece that begins a new word begins with a space.
struct Token {
  std::string text;
  // Natural log of the piece's probability; absent when the recogniser has no score.
  std::optional<float> logprob;
  // Start in seconds from the first sample of the recognised stretch.
  float time = 0.0f;

  bool operator==(const Token&) const = default;
};

// Token texts joined with the spacing each script needs: white space collapses to
// one space, disappears at both ends and before punctuation, and is dropped
// between characters of scripts written without spaces.
std::string join(std::span<const Token> tokens);

// Whether the first character that is not white space is a letter or digit.
bool starts_word(std::span<const Token> tokens);

struct StableSplit {
  std::string stable;
  std::string unsure;

  bool operator==(const StableSplit&) const = default;
};

struct SentenceEnd {
  // Index of the first token after the sentence end.
  std::size_t index = 0;
  // Where the stretch may be cut, in seconds.
  float time = 0.0f;

  bool operator==(const SentenceEnd&) const = default;
};

struct Transcript {
  std::vector<Token> tokens;
  // Mean log-probability per decoding step of the whole recognition.
  std::optional<float> mean_logprob;

  bool operator==(const Transcript&) const = default;

  std::string text() const;
  // The first min(n, token count) tokens, joined.
  std::string text_of(std::size_t n) const;

  // Tokens that start later than duration - margin (and the rest of a word they
  // continue) form the unsure tail.
  StableSplit split_stable(float duration, float margin) const;

  // Distinct words among the first n tokens whose worst scored piece is below the
  // threshold, punctuation stripped, in word order.
  std::vector<std::string> unsure_words(std::size_t n, float threshold) const;

  // The last sentence end at least `margin` before the end of a stretch of
  // `duration` seconds; absent for stretches shorter than `shortest`.
  std::optional<SentenceEnd> sentence_end(float duration, float shortest, float margin) const;

  // Drop a short first sentence that is the cut-off end of the previous stretch
  // (or repeats it). True when tokens were removed.
  bool drop_cut_tail(std::string_view previous);
  // Drop a first sentence that repeats the end of the previous text.
  bool drop_repeated_tail(std::string_view previous);
};

}  // namespace lumra::asr
