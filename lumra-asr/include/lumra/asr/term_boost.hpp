#pragma once

// Biases greedy transducer decoding toward glossary terms. Each term is spelled at
// build time as every path of vocabulary pieces; during decoding a `Walk` follows
// which terms the emitted tokens have begun, and a competing token that starts or
// continues a term may replace a non-blank choice when its logit plus a bonus wins.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumra::asr {

using TokenId = std::size_t;

// A vocabulary piece that matches the term text from some byte position on.
struct Step {
  TokenId id = 0;
  std::size_t end = 0;  // byte position after the piece

  auto operator<=>(const Step&) const = default;
};

struct Term {
  // One list per byte position of the term text, sorted by (id, end); empty inside
  // multi-byte characters.
  std::vector<std::vector<Step>> steps;
  std::size_t len = 0;  // bytes of the term text

  bool operator==(const Term&) const = default;
  std::string debug_text() const;
};

// The speller used while terms are built.
class Pieces {
 public:
  // Empty and special pieces ("<blk>") are left out.
  explicit Pieces(std::span<const std::string> vocabulary);

  // (id, byte length) of every piece that is a prefix of the text, by length and
  // then id. Exact byte match.
  std::vector<std::pair<TokenId, std::size_t>> starting(std::string_view text) const;

  std::size_t longest() const { return longest_; }

 private:
  std::unordered_map<std::string, std::vector<TokenId>> by_text_;
  std::size_t longest_ = 0;
};

// True for a piece of at least 3 bytes that begins with "<", ends with ">" and
// holds no space.
bool is_special_piece(std::string_view piece);

class TermBoost {
 public:
  static constexpr std::size_t kMaxTerms = 64;
  static constexpr std::size_t kMaxTermBytes = 64;

  // No terms: decoding is plain argmax.
  TermBoost() = default;
  // Hints that are empty, too long, beyond the 64th term or that the vocabulary
  // cannot spell are dropped. `vocabulary` is indexed by token id, with word-initial
  // pieces beginning with a space.
  TermBoost(std::span<const std::string> hints, std::span<const std::string> vocabulary);

  const std::vector<Term>& terms() const { return terms_; }
  // Every token id that can begin a term, ascending.
  const std::vector<TokenId>& starts() const { return starts_; }
  const std::vector<std::string>& starts_lower() const { return starts_lower_; }
  bool is_start(TokenId id) const;

  std::string debug_text() const;

 private:
  std::vector<Term> terms_;
  std::vector<TokenId> starts_;
  std::vector<std::string> starts_lower_;
};

// Partial matches during one recognition. Reads the boost it was made from, which
// must outlive it.
class Walk {
 public:
  explicit Walk(const TermBoost& boost) : boost_(&boost) {}

  // The bonus of a token whose piece has `chars` characters after leading white
  // space; capped at 6.
  float bonus(TokenId token, std::size_t chars) const;

  // The token to emit, given the token logits (their count is the vocabulary size
  // the model scores), the argmax `best` and the blank id.
  TokenId choose(std::span<const float> logits, TokenId best, TokenId blank,
                 std::span<const std::string> vocabulary) const;

  // Advance the partial matches after a non-blank token was emitted.
  void wrote(TokenId token);

  // (term index, byte position) pairs, ascending.
  const std::vector<std::pair<std::size_t, std::size_t>>& partial() const { return partial_; }

 private:
  const TermBoost* boost_;
  std::vector<std::pair<std::size_t, std::size_t>> partial_;
};

}  // namespace lumra::asr
