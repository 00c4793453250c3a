#pragma once

// The text side of a Whisper model: its token files, the bytes each token stands for,
// the byte-level tokeniser that turns prompt text into ids, and the prompt lists.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lumra/asr/recognizer.hpp"

namespace lumra::asr::whisper {

using TokenId = std::uint64_t;

// Token text to id, as "vocab.json" and "added_tokens.json" hold it.
using TokenMap = std::map<std::string, TokenId, std::less<>>;

// Far beyond any real vocabulary: ids above it are refused rather than sizing a table.
inline constexpr TokenId kLargestTokenId = TokenId{1} << 24;

// One JSON object of token text to unsigned id. Ids of kLargestTokenId or more are a
// model error.
[[nodiscard]] std::expected<TokenMap, Error> read_json(const std::filesystem::path& path);

// The byte that a character of the byte-level alphabet stands for.
std::optional<std::uint8_t> byte_of(char32_t c);
// The character of the byte-level alphabet that stands for a byte.
char32_t char_of(std::uint8_t byte);

// The bytes of every token id, empty for added tokens, "<|endoftext|>" and ids neither
// map names. Fails on a vocabulary text outside the byte-level alphabet, and on ids so
// far beyond the number of entries that the table would be mostly holes.
[[nodiscard]] std::expected<std::vector<std::string>, Error> pieces(const TokenMap& vocab,
                                                                    const TokenMap& added);

// Byte string to id; the merge rank of a pair is the id of the pair joined.
using Ranks = std::unordered_map<std::string, TokenId>;
Ranks ranks_of(std::span<const std::string> pieces);

// The text cut into runs of one character class (white space, letters, numbers,
// other), a space going with the run that follows it.
std::vector<std::string_view> pretokens(std::string_view text);

// Token ids of the text by byte-pair merges, lowest id first, leftmost on ties.
std::vector<TokenId> encode(std::string_view text, const Ranks& ranks);

struct Language {
  std::string code;  // "ko", "haw"
  TokenId id = 0;
  bool operator==(const Language&) const = default;
};

// Every "<|xx|>" or "<|xxx|>" of lowercase ASCII letters, ascending by id.
std::vector<Language> languages_of(const TokenMap& added);

// The previous-text prompt: the language it was said in, and its ids.
struct Context {
  std::int64_t language = 0;
  std::vector<TokenId> ids;
  bool operator==(const Context&) const = default;
};

inline constexpr std::size_t kPromptIds = 64;

// The hint and previous-text prompts of a recogniser, and what switches the previous
// text off after it misled the decoder.
class Prompts {
 public:
  Prompts() = default;
  // `previous` is the id of "<|startofprev|>"; without it no prompt is given. The
  // pieces are borrowed and must outlive this.
  Prompts(std::optional<std::int64_t> previous, std::span<const std::string> pieces,
          std::vector<Language> languages)
      : previous_(previous), pieces_(pieces), languages_(std::move(languages)) {}

  void set_hints(std::span<const std::string> texts);
  void set_context(std::string_view tag, std::string_view text);
  // Hints, context and the misled history go; the tokeniser's table stays.
  void forget();

  // The language id of a tag's primary subtag, when the model transcribes it.
  std::optional<TokenId> language_id(std::string_view tag) const;

  // One more window judged; `led_astray` is its misled bit. True when this switched
  // the context off (3 of the last 8 windows).
  bool note_misled(bool led_astray);

  const std::optional<std::int64_t>& previous() const { return previous_; }
  const std::vector<TokenId>& hints() const { return hints_; }
  const std::vector<std::size_t>& joins() const { return joins_; }
  const std::optional<Context>& context() const { return context_; }
  std::uint8_t misled() const { return misled_; }
  bool context_off() const { return context_off_; }
  bool has_ranks() const { return ranks_.has_value(); }
  const std::vector<Language>& languages() const { return languages_; }

 private:
  const Ranks& ranks();

  std::optional<std::int64_t> previous_;
  std::span<const std::string> pieces_;
  std::vector<Language> languages_;
  std::vector<TokenId> hints_;
  std::vector<std::size_t> joins_;
  std::optional<Context> context_;
  std::uint8_t misled_ = 0;
  bool context_off_ = false;
  std::optional<Ranks> ranks_;
};

}  // namespace lumra::asr::whisper
