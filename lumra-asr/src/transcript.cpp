#include "lumra/asr/transcript.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "data.hpp"
#include "lumra/base/text.hpp"
#include "script.hpp"

namespace lumra::asr {

namespace text = lumra::base::text;

namespace {

std::string concat(std::span<const Token> tokens) {
  std::string s;
  for (const Token& t : tokens) s += t.text;
  return s;
}

bool first_char(std::string_view s, char32_t& c) {
  if (s.empty()) return false;
  std::size_t pos = 0;
  c = text::next_char(s, pos);
  return true;
}

bool last_char(std::string_view s, char32_t& c) {
  if (s.empty()) return false;
  std::size_t pos = s.size();
  c = text::prev_char(s, pos);
  return true;
}

bool has_alphanumeric(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (text::is_alphanumeric(text::next_char(s, pos))) return true;
  }
  return false;
}

// Leading and trailing characters that are not letters or digits removed.
std::string_view strip_non_alphanumeric(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    if (text::is_alphanumeric(text::next_char(s, next))) break;
    start = next;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t prev = end;
    if (text::is_alphanumeric(text::prev_char(s, prev))) break;
    end = prev;
  }
  return s.substr(start, end - start);
}

bool ends_with_ascii_end(std::string_view s) {
  return !s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == '?');
}

bool ends_with_full_width_end(std::string_view s) {
  char32_t c = 0;
  return last_char(s, c) && is_full_width_end(c);
}

// Words split at white space; alphanumeric characters kept and lowercased; "%"
// read as " percent".
std::vector<std::string> normalised_words(std::string_view s) {
  std::vector<std::string> out;
  for (std::string_view piece : text::split_whitespace(s)) {
    std::string kept;
    std::size_t pos = 0;
    while (pos < piece.size()) {
      const char32_t c = text::next_char(piece, pos);
      if (text::is_alphanumeric(c)) text::append_utf8(kept, c);
    }
    std::string word = text::lower(kept);
    if (piece.find('%') != std::string_view::npos) word += " percent";
    for (std::string_view w : text::split_whitespace(word)) {
      // Only the spaces this function put in split; other white space cannot remain.
      out.emplace_back(w);
    }
  }
  return out;
}

bool repeats_end(std::string_view head, std::string_view previous) {
  const std::vector<std::string> h = normalised_words(head);
  const std::vector<std::string> p = normalised_words(previous);
  const std::size_t k = h.size();
  if (k == 0 || p.size() < k) return false;
  const std::size_t base = p.size() - k;
  for (std::size_t i = 1; i < k; ++i) {
    if (h[i] != p[base + i]) return false;
  }
  if (h[0] == p[base]) return true;
  return text::char_count(h[0]) >= 3 && p[base].ends_with(h[0]);
}

bool drop_tail(std::vector<Token>& tokens, std::string_view previous, bool cut) {
  std::size_t head_end = 0;  // one past the head's last token
  bool found = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (ends_with_ascii_end(text::trim_end(tokens[i].text))) {
      head_end = i + 1;
      found = true;
      break;
    }
  }
  if (!found) return false;
  if (head_end < tokens.size()) {
    if (!tokens[head_end].text.starts_with(' ')) return false;
    if (!starts_word(std::span(tokens).subspan(head_end))) return false;
  }
  const std::string h = join(std::span(tokens).first(head_end));
  const std::size_t k = text::split_whitespace(h).size();
  bool drop = false;
  if (cut) {
    char32_t c = 0;
    const bool lowercase = first_char(text::trim_start(h), c) && text::is_lowercase(c);
    if (k == 1 || k == 2) drop = lowercase || repeats_end(h, previous);
  } else {
    drop = k > 0 && repeats_end(h, previous);
  }
  if (!drop) return false;
  tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(head_end));
  return true;
}

}  // namespace

std::string join(std::span<const Token> tokens) {
  const std::string s = concat(tokens);
  std::string out;
  out.reserve(s.size());
  bool appended = false;
  char32_t prev = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = text::next_char(s, pos);
    if (!text::is_white_space(c)) {
      text::append_utf8(out, c);
      prev = c;
      appended = true;
      continue;
    }
    if (!appended || pos >= s.size()) continue;
    std::size_t peek = pos;
    const char32_t next = text::next_char(s, peek);
    if (!text::is_alphanumeric(next) && !is_sign(next)) continue;
    if (is_unspaced(prev)) {
      if (is_ascii_digit(next) || is_unspaced(next) || !text::is_alphanumeric(prev)) continue;
    } else if (is_ascii_digit(prev) && is_unspaced(next)) {
      continue;
    }
    out += ' ';
  }
  return out;
}

bool starts_word(std::span<const Token> tokens) {
  for (const Token& t : tokens) {
    std::size_t pos = 0;
    while (pos < t.text.size()) {
      const char32_t c = text::next_char(t.text, pos);
      if (!text::is_white_space(c)) return text::is_alphanumeric(c);
    }
  }
  return false;
}

std::string Transcript::text() const { return join(tokens); }

std::string Transcript::text_of(std::size_t n) const {
  return join(std::span(tokens).first(std::min(n, tokens.size())));
}

StableSplit Transcript::split_stable(float duration, float margin) const {
  const float limit = duration - margin;
  std::size_t i = tokens.size();
  for (std::size_t j = 0; j < tokens.size(); ++j) {
    if (tokens[j].time > limit) {
      i = j;
      break;
    }
  }
  while (i > 0 && i < tokens.size()) {
    char32_t first = 0;
    if (!first_char(tokens[i].text, first) || text::is_white_space(first)) break;
    char32_t last = 0;
    if (!last_char(tokens[i - 1].text, last)) break;
    if (is_unspaced(first) || is_unspaced(last)) break;
    --i;
  }
  const std::span<const Token> all(tokens);
  return {join(all.first(i)), join(all.subspan(i))};
}

std::vector<std::string> Transcript::unsure_words(std::size_t n, float threshold) const {
  const std::span<const Token> considered = std::span(tokens).first(std::min(n, tokens.size()));
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < considered.size()) {
    std::size_t end = start + 1;
    while (end < considered.size() && !considered[end].text.starts_with(' ')) ++end;
    const std::span<const Token> word = considered.subspan(start, end - start);
    start = end;

    bool scored = false;
    bool unscored = false;
    float m = std::numeric_limits<float>::infinity();
    for (const Token& t : word) {
      if (!has_alphanumeric(t.text)) continue;
      scored = true;
      if (!t.logprob) {
        unscored = true;
        break;
      }
      if (!std::isnan(*t.logprob) && *t.logprob < m) m = *t.logprob;
    }
    if (!scored || unscored) continue;
    const std::string joined = join(word);
    const std::string w(strip_non_alphanumeric(joined));
    if (m < threshold && !w.empty() && std::find(out.begin(), out.end(), w) == out.end()) {
      out.push_back(w);
    }
  }
  return out;
}

std::optional<SentenceEnd> Transcript::sentence_end(float duration, float shortest,
                                                    float margin) const {
  static const data::WordList& units = data::list("sentence_units.txt");
  if (duration < shortest || tokens.size() < 2) return std::nullopt;
  const float latest = duration - margin;
  for (std::size_t j = tokens.size() - 1; j-- > 0;) {
    const Token& t = tokens[j];
    const Token& u = tokens[j + 1];
    const std::string_view trimmed = text::trim(t.text);
    const bool full_width = ends_with_full_width_end(trimmed);
    if (!full_width && !(ends_with_ascii_end(trimmed) && !has_alphanumeric(trimmed))) continue;
    if (!(t.time <= latest)) continue;
    if (!u.text.starts_with(' ') && !ends_with_full_width_end(text::trim_end(t.text))) continue;
    const std::span<const Token> rest = std::span(tokens).subspan(j + 1);
    if (!starts_word(rest)) continue;

    std::string next(text::trim_start(u.text));
    for (std::size_t k = j + 2; k < tokens.size(); ++k) {
      if (tokens[k].text.starts_with(' ') && !next.empty()) break;
      next += text::trim_start(tokens[k].text);
    }
    const std::string lowered = text::lower(next);
    const std::string_view word = strip_non_alphanumeric(lowered);
    if (word == "than") continue;
    if (units.contains(word)) {
      char32_t last = 0;
      bool digit = false;
      for (std::size_t k = j; k-- > 0;) {
        const std::string_view before = text::trim_end(tokens[k].text);
        if (last_char(before, last)) {
          digit = is_ascii_digit(last);
          break;
        }
      }
      if (digit) continue;
    }
    const double cut = (static_cast<double>(t.time) + static_cast<double>(u.time)) / 2.0;
    return SentenceEnd{j + 1, static_cast<float>(cut)};
  }
  return std::nullopt;
}

bool Transcript::drop_cut_tail(std::string_view previous) {
  return drop_tail(tokens, previous, true);
}

bool Transcript::drop_repeated_tail(std::string_view previous) {
  return drop_tail(tokens, previous, false);
}

}  // namespace lumra::asr
