#pragma once

// English text to phonemes: a word dictionary from the voice's folder, with numbers,
// amounts, ordinals and years read as words, inflections and compounds derived from
// dictionary words, short capitalised abbreviations spelled, and letter-to-sound rules
// for every other word.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "lumra/speech/g2p/g2p.hpp"

namespace lumra::speech::g2p {

class English final : public G2p {
 public:
  // The two dictionary files, read in this order: the second one's readings win.
  static constexpr std::string_view kSilver = "us_silver.json";
  static constexpr std::string_view kGold = "us_gold.json";

  // Each file is one JSON object from word to phonemes, or to an object of readings by
  // part of speech ("DEFAULT" first, else the alphabetically first tag).
  [[nodiscard]] static std::expected<English, Error> load(const std::filesystem::path& folder);

  std::string phonemes(std::string_view text) const override;

  // The phonemes of one word, as written.
  std::string word(std::string_view word) const;

 private:
  using Map = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

  explicit English(Map words);

  const std::string* get(std::string_view word) const;
  std::optional<std::string> inflected(std::string_view word) const;
  std::optional<std::string> compound(std::string_view word) const;
  std::string spell(std::string_view word) const;
  std::string say_all(std::string_view words) const;
  // The first of a stem's spellings (as cut, with "e", with a doubled letter undone)
  // that the dictionary holds.
  const std::string* stem(std::string_view cut) const;

  Map words_;
  std::size_t longest_key_ = 0;  // bytes
};

}  // namespace lumra::speech::g2p
