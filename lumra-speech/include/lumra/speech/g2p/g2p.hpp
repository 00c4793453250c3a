#pragma once

// The phoneme interface through which a stock voice reads text, the converters' error,
// and the cutting of a text into words and punctuation and the joining of phonemised
// pieces that the converters share.
//
// A phoneme string holds one symbol of the voice's alphabet per character: words
// separated by single spaces, the kept punctuation between them.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::speech::g2p {

// A converter that could not load: the text names the file or folder and why.
class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

// Text to phonemes. Converters hold only what they loaded, so one may serve any number
// of threads at once.
class G2p {
 public:
  virtual ~G2p() = default;
  // Never fails: every text gives a phoneme string, possibly empty.
  virtual std::string phonemes(std::string_view text) const = 0;
};

// The converter of a voice's two-letter language code: "en", "ja" and "zh" load theirs
// from the voice-model folder; every other code gets the Spanish one, which reads no
// files.
[[nodiscard]] std::expected<std::unique_ptr<G2p>, Error> converter(
    std::string_view code, const std::filesystem::path& folder);

// For the converters' maps keyed by text and searched with views of it.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One piece of a text: a word (as written, then replaced by its phonemes) or one
// character of the kept punctuation, in its mapped form.
struct Piece {
  enum class Kind : std::uint8_t { Word, Punctuation };

  Kind kind = Kind::Word;
  std::string text;

  static Piece word(std::string text) { return {Kind::Word, std::move(text)}; }
  static Piece punctuation(std::string mark) { return {Kind::Punctuation, std::move(mark)}; }
  bool is_word() const { return kind == Kind::Word; }
  bool operator==(const Piece&) const = default;
};

// The words and kept punctuation of a text, in order. Words are never empty; numbers
// keep their decimal point, thousands separators, "$", "%" and a leading minus sign.
std::vector<Piece> pieces(std::string_view text);

// One phoneme string from pieces whose words hold phonemes: single spaces between words,
// punctuation attached to the word before it ("(" and "“" to the word after).
std::string join(std::vector<Piece>&& pieces);

}  // namespace lumra::speech::g2p
