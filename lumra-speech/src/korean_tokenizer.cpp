#include "korean_tokenizer.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/text.hpp"

namespace lumra::speech::korean {
namespace {

// The vocabulary of the catalogue's voice is under 3 MB and its merges under 2 MB.
constexpr std::size_t kMaxFile = 64u << 20;

constexpr std::string_view kPattern =
    R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)";

std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Printable bytes stand for themselves; the others take the code points from U+0100 on,
// in byte order.
std::vector<std::string> byte_alphabet() {
  std::vector<std::string> out(256);
  char32_t next = 0x100;
  for (int b = 0; b < 256; ++b) {
    const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
    out[b] = utf8_of(printable ? static_cast<char32_t>(b) : next++);
  }
  return out;
}

std::expected<std::unordered_map<std::string, std::int64_t>, std::string> parse_vocab(
    std::string_view text) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(fmt::format("vocab.json: {}", e.what()));
  }
  if (!json.is_object()) return std::unexpected("vocab.json: not an object of token ids");
  std::unordered_map<std::string, std::int64_t> vocab;
  vocab.reserve(json.size());
  for (const auto& [token, id] : json.items()) {
    const bool fits = id.is_number_integer() &&
                      (!id.is_number_unsigned() ||
                       id.get<std::uint64_t>() <=
                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!fits)
      return std::unexpected(
          fmt::format("vocab.json: {} is not a token id", speech::quoted(token)));
    vocab[token] = id.get<std::int64_t>();
  }
  return vocab;
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

std::expected<std::unordered_map<std::string, std::uint32_t>, std::string> parse_merges(
    std::string_view text) {
  std::unordered_map<std::string, std::uint32_t> ranks;
  std::uint32_t rank = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("#version") || blank(line)) continue;
    const auto space = line.find(' ');
    if (space == std::string_view::npos) {
      return std::unexpected(fmt::format("merges.txt line {}: {}", rank + 1, speech::quoted(line)));
    }
    ranks[std::string(line)] = rank++;
  }
  return ranks;
}

}  // namespace

std::expected<Tokenizer, Error> Tokenizer::load(const std::filesystem::path& folder) {
  auto vocab = base::read_file(folder / "vocab.json", kMaxFile);
  if (!vocab) return std::unexpected(Error::synthesis(vocab.error().message()));
  auto merges = base::read_file(folder / "merges.txt", kMaxFile);
  if (!merges) return std::unexpected(Error::synthesis(merges.error().message()));
  LUMRA_TRY(made, make(*vocab, *merges), Error::synthesis);
  return std::move(*made);
}

std::expected<Tokenizer, std::string> Tokenizer::make(std::string_view vocab_json,
                                                      std::string_view merges) {
  LUMRA_TRY(vocab, parse_vocab(vocab_json));
  LUMRA_TRY(ranks, parse_merges(merges));
  auto pattern = base::Regex::compile(kPattern);
  if (!pattern) return std::unexpected(pattern.error().message());
  Tokenizer t(std::move(*pattern));
  t.vocab_ = std::move(*vocab);
  t.ranks_ = std::move(*ranks);
  t.alphabet_ = byte_alphabet();
  return t;
}

std::vector<std::string> Tokenizer::bpe(std::vector<std::string> symbols) const {
  std::string key;
  while (symbols.size() >= 2) {
    std::optional<std::uint32_t> best;
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
      auto it = ranks_.find(key);
      if (it != ranks_.end() && (!best || it->second < *best)) {
        best = it->second;
        at = i;
      }
    }
    if (!best) break;
    symbols[at] += symbols[at + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  return symbols;
}

std::vector<std::int64_t> Tokenizer::encode(std::string_view text) const {
  const std::string normal = base::text::nfc(text);
  std::vector<std::int64_t> ids;
  for (const auto& match : pattern_.find_all(normal)) {
    std::vector<std::string> symbols;
    for (char c : match.str(normal)) symbols.push_back(alphabet_[static_cast<unsigned char>(c)]);
    for (const auto& symbol : bpe(std::move(symbols))) {
      if (auto it = vocab_.find(symbol); it != vocab_.end()) ids.push_back(it->second);
    }
  }
  return ids;
}

}  // namespace lumra::speech::korean
