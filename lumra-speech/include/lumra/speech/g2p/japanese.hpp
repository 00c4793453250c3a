#pragma once

// Japanese text to phonemes: a morphological analyser with the IPADIC dictionary gives
// each word's pronunciation in kana; numbers and the counter words after them are read
// here, words of the voice's word list are joined, and kana become IPA mora by mora.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lumra/speech/g2p/g2p.hpp"

namespace lumra::speech::g2p {

class Analyser;

class Japanese final : public G2p {
 public:
  // The compiled dictionary's folder inside the voice-model folder, where setup unpacks
  // it, and the file whose presence shows it is there.
  static constexpr std::string_view kDictionaryFolder = "mecab-ipadic-2.7.0-utf8";
  static constexpr std::string_view kDictionaryMarker = "mecab-ipadic-2.7.0-utf8/sys.dic";
  static constexpr std::string_view kWordList = "ja_words.txt";
  // Debian's IPADIC (mecab-ipadic-utf8), used while the voice folder has no copy.
  static constexpr std::string_view kSystemDictionary = "/var/lib/mecab/dic/ipadic-utf8";

  // The dictionary is the voice folder's own copy when its marker file is there, else
  // `system_dictionary`; the word list is the folder's "ja_words.txt".
  [[nodiscard]] static std::expected<Japanese, Error> load(
      const std::filesystem::path& folder,
      const std::filesystem::path& system_dictionary = kSystemDictionary);

  Japanese(Japanese&&) noexcept;
  ~Japanese() override;

  std::string phonemes(std::string_view text) const override;

  // The dictionary folder that was loaded.
  const std::filesystem::path& dictionary() const { return dictionary_; }

 private:
  struct Word;
  Japanese(std::unique_ptr<Analyser> analyser, std::filesystem::path dictionary,
           std::unordered_set<std::string> word_list);

  std::vector<Word> words(std::string_view text) const;
  void join_compounds(std::vector<Word>& words) const;

  std::unique_ptr<Analyser> analyser_;
  std::filesystem::path dictionary_;
  std::unordered_set<std::string> word_list_;
  std::size_t longest_entry_ = 0;  // bytes
};

}  // namespace lumra::speech::g2p
