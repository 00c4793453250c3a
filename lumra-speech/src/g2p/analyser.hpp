#pragma once

// The Japanese morphological analyser (MeCab with a compiled IPADIC dictionary): text
// into tokens with their dictionary features.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace MeCab {
class Model;
class Tagger;
}  // namespace MeCab

namespace lumra::speech::g2p {

struct Token {
  std::string surface;
  bool unknown = false;  // not found in the dictionary
  // IPADIC: part of speech and three sub-classes, conjugation type and form, base form,
  // reading and pronunciation (katakana); "*" marks a field without value.
  std::vector<std::string> fields;
};

class Analyser {
 public:
  // Normal segmentation, no user dictionary, no settings file of the system's.
  [[nodiscard]] static std::expected<Analyser, std::string> load(
      const std::filesystem::path& dictionary);

  Analyser(Analyser&&) noexcept;
  Analyser& operator=(Analyser&&) = delete;  // the tagger must go before its model
  ~Analyser();

  // Tokens in text order, or nothing when the analyser fails. Safe from any thread.
  std::optional<std::vector<Token>> segment(std::string_view text) const;

 private:
  Analyser(std::unique_ptr<MeCab::Model> model, std::unique_ptr<MeCab::Tagger> tagger);

  std::unique_ptr<MeCab::Model> model_;
  std::unique_ptr<MeCab::Tagger> tagger_;
};

}  // namespace lumra::speech::g2p
