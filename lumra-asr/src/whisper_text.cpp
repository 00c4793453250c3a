#include "lumra/asr/whisper_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "lumra/base/atomic_file.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"
#include "whisper_state.hpp"

namespace lumra::asr::whisper {

namespace text = lumra::base::text;

namespace {

struct Alphabet {
  std::array<char32_t, 256> chars{};
  // Indexed by code point; -1 outside the alphabet.
  std::array<std::int16_t, 512> bytes{};

  Alphabet() {
    bytes.fill(-1);
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
      const char32_t c = printable ? static_cast<char32_t>(b) : next++;
      chars[static_cast<std::size_t>(b)] = c;
      bytes[c] = static_cast<std::int16_t>(b);
    }
  }
};

const Alphabet& alphabet() {
  static const Alphabet a;
  return a;
}

enum class CharClass { Space, Letter, Number, Other };

CharClass class_of(char32_t c) {
  if (text::is_white_space(c)) return CharClass::Space;
  if (text::is_alphabetic(c)) return CharClass::Letter;
  if (text::is_numeric(c)) return CharClass::Number;
  return CharClass::Other;
}

// End of the run of `cls` characters starting at `pos`.
std::size_t run_end(std::string_view s, std::size_t pos, CharClass cls) {
  while (pos < s.size()) {
    std::size_t next = pos;
    if (class_of(text::next_char(s, next)) != cls) break;
    pos = next;
  }
  return pos;
}

bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path) {
  return base::read_regular(path, kLargestTextFile);
}

std::expected<TokenMap, Error> read_json(const std::filesystem::path& path) {
  auto bytes = read_all(path);
  if (!bytes) return std::unexpected(Error::read(path.string(), bytes.error()));
  const auto fail = [&](std::string_view why) {
    return std::unexpected(Error::model(fmt::format("{}: {}", path.string(), why)));
  };
  auto parsed = base::parse_json(*bytes);
  if (!parsed) return fail(parsed.error().message());
  const nlohmann::json& doc = *parsed;
  if (!doc.is_object()) return fail("expected an object of token ids");
  TokenMap out;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_number_unsigned()) {
      return fail(fmt::format("token {} has no unsigned id", asr::quoted(key)));
    }
    const auto id = value.get<std::uint64_t>();
    if (id >= kLargestTokenId) {
      return fail(
          fmt::format("token {} has the id {}, beyond any vocabulary", asr::quoted(key), id));
    }
    out.insert_or_assign(key, id);
  }
  return out;
}

std::optional<std::uint8_t> byte_of(char32_t c) {
  if (c >= alphabet().bytes.size()) return std::nullopt;
  const std::int16_t b = alphabet().bytes[c];
  if (b < 0) return std::nullopt;
  return static_cast<std::uint8_t>(b);
}

char32_t char_of(std::uint8_t byte) { return alphabet().chars[byte]; }

std::expected<std::vector<std::string>, Error> pieces(const TokenMap& vocab,
                                                      const TokenMap& added) {
  std::size_t len = 0;
  for (const TokenMap* map : {&vocab, &added}) {
    for (const auto& [token, id] : *map) len = std::max<std::size_t>(len, id + 1);
  }
  // Real vocabularies are dense; a table mostly made of holes is a broken file that
  // would otherwise cost memory without bound.
  const std::size_t entries = vocab.size() + added.size();
  const std::size_t bound = 4 * entries + 1024;
  if (len > bound) {
    return std::unexpected(Error::model(fmt::format(
        "token id {} is far beyond the {} tokens of the vocabulary", len - 1, entries)));
  }
  std::vector<std::string> out(len);
  for (const auto& [token, id] : vocab) {
    if (added.contains(token) || token == "<|endoftext|>") continue;
    std::string bytes;
    std::size_t pos = 0;
    while (pos < token.size()) {
      const auto b = byte_of(text::next_char(token, pos));
      if (!b) {
        return std::unexpected(
            Error::model(fmt::format("vocab.json token {} is not byte-level", asr::quoted(token))));
      }
      bytes.push_back(static_cast<char>(*b));
    }
    out[id] = std::move(bytes);
  }
  return out;
}

Ranks ranks_of(std::span<const std::string> pieces) {
  Ranks out;
  out.reserve(pieces.size());
  for (std::size_t id = 0; id < pieces.size(); ++id) {
    if (!pieces[id].empty()) out.insert_or_assign(pieces[id], id);
  }
  return out;
}

std::vector<std::string_view> pretokens(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t after = pos;
    const CharClass cls = class_of(text::next_char(s, after));
    if (cls != CharClass::Space) {
      const std::size_t end = run_end(s, pos, cls);
      out.push_back(s.substr(pos, end - pos));
      pos = end;
      continue;
    }
    const std::size_t end = run_end(s, pos, CharClass::Space);
    if (end < s.size() && s[end - 1] == ' ') {
      if (end - 1 > pos) out.push_back(s.substr(pos, end - 1 - pos));
      std::size_t next = end;
      const std::size_t word_end = run_end(s, end, class_of(text::next_char(s, next)));
      out.push_back(s.substr(end - 1, word_end - (end - 1)));
      pos = word_end;
    } else {
      out.push_back(s.substr(pos, end - pos));
      pos = end;
    }
  }
  return out;
}

std::vector<TokenId> encode(std::string_view s, const Ranks& ranks) {
  std::vector<TokenId> out;
  std::string joined;
  for (const std::string_view piece : pretokens(s)) {
    std::vector<std::string> parts;
    parts.reserve(piece.size());
    for (const char c : piece) parts.emplace_back(1, c);
    while (parts.size() > 1) {
      std::size_t best = parts.size();
      TokenId best_id = std::numeric_limits<TokenId>::max();
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        joined.assign(parts[i]).append(parts[i + 1]);
        const auto it = ranks.find(joined);
        if (it != ranks.end() && (best == parts.size() || it->second < best_id)) {
          best = i;
          best_id = it->second;
        }
      }
      if (best == parts.size()) break;
      parts[best] += parts[best + 1];
      parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    for (const std::string& part : parts) {
      const auto it = ranks.find(part);
      if (it != ranks.end()) out.push_back(it->second);
    }
  }
  return out;
}

std::vector<Language> languages_of(const TokenMap& added) {
  std::vector<Language> out;
  for (const auto& [token, id] : added) {
    if (token.size() != 6 && token.size() != 7) continue;
    if (!token.starts_with("<|") || !token.ends_with("|>")) continue;
    const std::string_view code = std::string_view(token).substr(2, token.size() - 4);
    if (!std::all_of(code.begin(), code.end(), ascii_lower)) continue;
    out.push_back({std::string(code), id});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Language& a, const Language& b) { return a.id < b.id; });
  return out;
}

// --- prompts -----------------------------------------------------------------------------

const Ranks& Prompts::ranks() {
  if (!ranks_) ranks_ = ranks_of(pieces_);
  return *ranks_;
}

void Prompts::set_hints(std::span<const std::string> texts) {
  hints_.clear();
  joins_.clear();
  if (!previous_) return;
  std::vector<std::string_view> kept;
  for (const std::string& t : texts) {
    const std::string_view trimmed = text::trim(t);
    if (!trimmed.empty()) kept.push_back(trimmed);
  }
  if (kept.empty()) return;
  const Ranks& r = ranks();
  const std::vector<TokenId> comma = encode(",", r);
  for (const std::string_view term : kept) {
    const std::vector<TokenId> ids = encode(std::string(" ").append(term), r);
    const std::size_t used = hints_.size();
    const std::size_t separator = used > 0 ? 1 : 0;
    // The +1 keeps room for the final full stop.
    if (ids.empty() || ids.size() + separator + used + 1 > kPromptIds) break;
    if (used > 0) {
      joins_.push_back(used);
      hints_.insert(hints_.end(), comma.begin(), comma.end());
    }
    hints_.insert(hints_.end(), ids.begin(), ids.end());
  }
  if (!hints_.empty()) {
    const std::vector<TokenId> stop = encode(".", r);
    hints_.insert(hints_.end(), stop.begin(), stop.end());
  }
}

std::optional<TokenId> Prompts::language_id(std::string_view tag) const {
  const std::string code = primary_subtag(tag);
  for (const Language& l : languages_) {
    if (l.code == code) return l.id;
  }
  return std::nullopt;
}

void Prompts::set_context(std::string_view tag, std::string_view said) {
  context_.reset();
  const std::string_view trimmed = text::trim(said);
  if (!previous_ || trimmed.empty() || context_off_) return;
  const auto language = language_id(tag);
  if (!language || *language > static_cast<TokenId>(std::numeric_limits<std::int64_t>::max())) {
    return;
  }
  std::string prompt = " ";
  prompt += trimmed;
  constexpr std::array<std::string_view, 6> kEnds = {".", "!", "?", "。", "！", "？"};
  if (std::none_of(kEnds.begin(), kEnds.end(),
                   [&](std::string_view e) { return trimmed.ends_with(e); })) {
    const std::string code = primary_subtag(tag);
    prompt += (code == "zh" || code == "ja" || code == "yue") ? "。" : ".";
  }
  std::vector<TokenId> ids = encode(prompt, ranks());
  if (ids.size() > kPromptIds) {
    ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(kPromptIds));
  }
  if (!ids.empty()) context_ = Context{static_cast<std::int64_t>(*language), std::move(ids)};
}

void Prompts::forget() {
  hints_.clear();
  joins_.clear();
  context_.reset();
  misled_ = 0;
  context_off_ = false;
}

bool Prompts::note_misled(bool led_astray) {
  misled_ = static_cast<std::uint8_t>((misled_ << 1) | (led_astray ? 1 : 0));
  if (std::popcount(misled_) >= 3) {
    context_.reset();
    context_off_ = true;
    return true;
  }
  return false;
}

}  // namespace lumra::asr::whisper
