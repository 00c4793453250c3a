#include "lumra/translate/translator/draft.hpp"

#include <vector>

#include "lumra/base/text.hpp"
#include "lumra/translate/checks/gloss.hpp"
#include "lumra/translate/checks/remark.hpp"
#include "lumra/translate/terms/matched.hpp"

namespace lumra::translate::translator {
namespace {

namespace text = base::text;

// Hangul syllable arithmetic.
constexpr char32_t kFirstSyllable = 0xAC00;
constexpr char32_t kLastSyllable = 0xD7A3;
unsigned jongseong(char32_t c) { return (c - kFirstSyllable) % 28; }
unsigned jungseong(char32_t c) { return ((c - kFirstSyllable) / 28) % 21; }

std::string join_blank(const std::vector<std::string_view>& words, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

std::size_t non_space_chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    if (!text::is_white_space(text::next_char(s, pos))) ++n;
  }
  return n;
}

std::vector<std::string> lower_words(std::string_view s) {
  std::vector<std::string> out;
  for (auto w : text::split_whitespace(s)) out.push_back(text::lower(w));
  return out;
}

}  // namespace

bool korean_clause_end(std::string_view word) {
  if (word.ends_with(",") || word.ends_with("\xEF\xBC\x8C")) return true;
  std::u32string chars = text::to_u32(word);
  std::size_t end = chars.size();
  while (end > 0 && !text::is_hangul_syllable(chars[end - 1])) --end;
  if (end < 2) return false;
  for (std::size_t i = 0; i < end; ++i) {
    if (!text::is_hangul_syllable(chars[i])) return false;
  }
  const char32_t last = chars[end - 1];
  const char32_t before = chars[end - 2];
  switch (last) {
    case U'고': {
      static constexpr char32_t kNouns[] = {U'광', U'최', U'창', U'사', U'재', U'참', U'원',
                                            U'경', U'공', U'신', U'보', U'금', U'제'};
      for (char32_t n : kNouns) {
        if (before == n) return false;
      }
      return true;
    }
    case U'데':
      return jongseong(before) == 4;
    case U'만':
      return before == U'지';
    case U'까':
      return before == U'니';
    case U'서': {
      if (before == U'면') return true;
      if (jongseong(before) != 0) return false;
      switch (jungseong(before)) {
        case 0:
        case 1:
        case 4:
        case 6:
        case 9:
        case 10:
        case 14:
          return true;
        default:
          return false;
      }
    }
    default:
      return false;
  }
}

bool japanese_clause_end(std::string_view character) {
  return character == "," || character == "\xE3\x80\x81" || character == "\xEF\xBC\x8C";
}

bool no_clause_end(std::string_view) { return false; }

std::optional<std::string> DraftRules::newest(std::string_view line, std::string_view previous,
                                              float seconds) const {
  if (by_clause) return source(line, previous, seconds);
  if (seconds < min_seconds) return std::nullopt;
  std::string candidate;
  std::size_t count = 0;
  if (by_chars) {
    candidate = std::string(text::trim(line));
    count = non_space_chars(candidate);
  } else {
    auto words = text::split_whitespace(line);
    candidate = join_blank(words, words.size());
    count = words.size();
  }
  if (count >= min_units && candidate != text::trim(previous)) return candidate;
  return std::nullopt;
}

std::optional<std::string> DraftRules::source(std::string_view line, std::string_view previous,
                                              float seconds) const {
  if (seconds < min_seconds) return std::nullopt;
  if (by_chars) {
    const std::string_view t = text::trim(line);
    std::vector<std::pair<std::size_t, std::size_t>> chars;  // byte start and end
    for (std::size_t pos = 0; pos < t.size();) {
      const std::size_t at = pos;
      if (!text::is_white_space(text::next_char(t, pos))) chars.emplace_back(at, pos);
    }
    const std::size_t p = non_space_chars(previous);
    std::size_t j = 0;
    if (by_clause) {
      for (std::size_t i = chars.size(); i > 0; --i) {
        auto [from, to] = chars[i - 1];
        if (clause_end(t.substr(from, to - from))) {
          j = i;
          break;
        }
      }
      if (j == 0 || p >= j || j < min_units) return std::nullopt;
    } else {
      j = chars.size();
      if (j < p + min_units || j == 0) return std::nullopt;
    }
    return std::string(t.substr(0, chars[j - 1].second));
  }
  const auto words = text::split_whitespace(line);
  const std::size_t p = text::split_whitespace(previous).size();
  std::size_t j = 0;
  if (by_clause) {
    for (std::size_t i = words.size(); i > 0; --i) {
      if (clause_end(words[i - 1])) {
        j = i;
        break;
      }
    }
    if (j == 0 || p >= j || j < min_units) return std::nullopt;
  } else {
    j = words.size();
    if (j < min_units + p || j == 0) return std::nullopt;
  }
  return join_blank(words, j);
}

std::string DraftMask::visible(std::string_view draft) const {
  if (kind == Kind::Chars) {
    const std::string_view t = text::trim(draft);
    const std::size_t k = text::char_count(t);
    if (n >= k) return {};
    return std::string(text::trim_end(text::cut_chars(t, k - n)));
  }
  const auto words = text::split_whitespace(draft);
  if (n >= words.size()) return {};
  return join_blank(words, words.size() - n);
}

bool DraftMask::takes_back(std::string_view old_text, std::string_view new_text) const {
  const std::string o = visible(old_text);
  const std::string w = visible(new_text);
  if (w.starts_with(o)) return false;
  if (sentence_ends(w) < sentence_ends(o)) return true;
  return non_space_chars(w) < non_space_chars(o);
}

std::size_t sentence_ends(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = text::next_char(s, pos);
    if (c == U'。' || c == U'！' || c == U'？') {
      ++count;
    } else if (c == U'.' || c == U'!' || c == U'?') {
      std::size_t after = pos;
      if (pos == s.size() || text::is_white_space(text::next_char(s, after))) ++count;
    }
  }
  return count;
}

std::string kept_prefix(const Draft& previous, std::string_view line, DraftMask mask) {
  std::string v = mask.visible(previous.text);
  if (v.empty()) return {};
  const auto a = lower_words(previous.source);
  if (a.empty()) return {};
  auto b = lower_words(line);
  if (b.size() > a.size()) b.resize(a.size());
  const std::size_t m = terms::matched(a, b);
  // 2m / (|a| + |b|) >= 0.8, in integers.
  if (10 * 2 * m >= 8 * (a.size() + b.size())) return v;
  return {};
}

std::string continue_prefix(std::string_view prefix, std::string_view continuation,
                            DraftMask::Kind kind) {
  if (!prefix.empty() && !continuation.starts_with(prefix)) {
    std::string out(prefix);
    if (kind == DraftMask::Kind::Chars) {
      out += text::trim_start(continuation);
    } else {
      out += ' ';
      out += continuation;
    }
    return out;
  }
  return std::string(continuation);
}

bool is_translation(std::string_view source, std::string_view answer, ScriptFn script) {
  const std::string_view t = text::trim(answer);
  if (t.empty() || !script(t)) return false;
  const std::string_view s = text::trim(source);
  if (t == s) return false;
  if (t.find('\n') != std::string_view::npos) return false;
  return text::char_count(t) <= 3 * text::char_count(s) + 20;
}

std::string draft_only(std::string_view source, std::string_view answer) {
  std::string plain = checks::remark::strip(source, answer);
  if (auto glossless = checks::gloss::stripped(source, plain)) return std::move(*glossless);
  return plain;
}

}  // namespace lumra::translate::translator
