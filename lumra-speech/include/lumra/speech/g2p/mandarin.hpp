#pragma once

// Mandarin text to phonemes: numbers written in digits become Chinese numerals, runs of
// Chinese characters are cut into words by the most probable path over a frequency
// dictionary, each word gets its pinyin (a word reading, else each character's), and
// each syllable becomes IPA with a tone arrow. Other text is cut as words and
// punctuation.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lumra/speech/g2p/g2p.hpp"

namespace lumra::speech::g2p {

// One pinyin syllable without tone marks (letters a-z, ü and ê) and its tone: 1 to 4,
// 5 for the neutral tone.
struct Syllable {
  std::string letters;
  std::uint8_t tone = 5;
  bool operator==(const Syllable&) const = default;
};

class Mandarin final : public G2p {
 public:
  // The voice folder's files: the character readings ("U+4E2D: zhōng"), the word
  // readings ("中国: zhōng guó") and the word frequencies ("中国 1234"), read in this order.
  static constexpr std::string_view kCharReadings = "kMandarin.txt";
  static constexpr std::string_view kWordReadings = "pinyin.txt";
  static constexpr std::string_view kFrequencies = "dict.txt";

  [[nodiscard]] static std::expected<Mandarin, Error> load(const std::filesystem::path& folder);

  std::string phonemes(std::string_view text) const override;

  // The words of a run of Chinese characters: the most probable cut, words of at most
  // eight characters.
  std::vector<std::string> segment(std::u32string_view run) const;

 private:
  template <class V>
  using Map = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

  Mandarin() = default;

  Map<std::vector<Syllable>> word_readings_;
  std::unordered_map<char32_t, Syllable> char_readings_;
  Map<std::uint64_t> frequencies_;
  std::uint64_t total_ = 0;
};

}  // namespace lumra::speech::g2p
