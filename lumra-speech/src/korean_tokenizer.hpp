#pragma once

// The Korean voice's text tokens: byte-level byte-pair encoding over the model folder's
// "vocab.json" and "merges.txt". Encodes only, and knows no special tokens.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lumra/base/regex.hpp"
#include "lumra/speech/speech.hpp"

namespace lumra::speech::korean {

class Tokenizer {
 public:
  // Reads "vocab.json", then "merges.txt", from the folder.
  [[nodiscard]] static std::expected<Tokenizer, Error> load(const std::filesystem::path& folder);
  // From the two files' texts; a failure is the message text.
  [[nodiscard]] static std::expected<Tokenizer, std::string> make(std::string_view vocab_json,
                                                                  std::string_view merges);

  // NFC, pre-tokenised, each piece's bytes merged; symbols not in the vocabulary are
  // dropped.
  std::vector<std::int64_t> encode(std::string_view text) const;
  // One piece's symbols merged, lowest rank first, leftmost among equal ranks.
  std::vector<std::string> bpe(std::vector<std::string> symbols) const;

 private:
  Tokenizer(base::Regex pattern) : pattern_(std::move(pattern)) {}

  std::unordered_map<std::string, std::int64_t> vocab_;
  // Key: left, one space, right (a left symbol never holds a space).
  std::unordered_map<std::string, std::uint32_t> ranks_;
  base::Regex pattern_;
  std::vector<std::string> alphabet_;  // 256 entries, one per byte
};

}  // namespace lumra::speech::korean
