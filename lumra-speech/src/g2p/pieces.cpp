#include <optional>
#include <utility>

#include "g2p/common.hpp"
#include "lumra/base/text.hpp"
#include "lumra/speech/g2p/g2p.hpp"

namespace lumra::speech::g2p {

namespace text = base::text;

namespace {

bool is_alphabetic(char32_t c) { return is_ascii_letter(c) || text::is_alphabetic(c); }

// The kept punctuation in its mapped form; nothing for a character that is dropped.
std::optional<char32_t> kept(char32_t c) {
  switch (c) {
    case U'!':
    case U'"':
    case U'(':
    case U')':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U'\u2014':  // —
    case U'\u201C':  // “
    case U'\u201D':  // ”
    case U'\u2026':  // …
      return c;
    case U'\u2013':  // –
      return U'\u2014';
    case U'\u3001':  // 、
    case U'\uFF0C':  // ，
      return U',';
    case U'\u3002':  // 。
      return U'.';
    case U'\uFF01':  // ！
      return U'!';
    case U'\uFF1F':  // ？
      return U'?';
    default:
      return std::nullopt;
  }
}

}  // namespace

std::vector<Piece> pieces(std::string_view input) {
  std::u32string chars = text::to_u32(input);
  for (char32_t& c : chars)
    if (c == U'\u2019') c = U'\'';
  auto at = [&](std::size_t i) -> char32_t { return i < chars.size() ? chars[i] : 0; };

  std::vector<Piece> out;
  std::string word;
  auto end_word = [&] {
    if (!word.empty()) out.push_back(Piece::word(std::exchange(word, {})));
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    const char32_t prev = i > 0 ? chars[i - 1] : 0;
    const char32_t next = at(i + 1);
    const bool digit_before = is_ascii_digit(prev);
    const bool digit_after = is_ascii_digit(next);
    if (text::is_alphanumeric(c) || (c == U'%' && digit_before) ||
        ((c == U'.' || c == U',') && digit_before && digit_after) || (c == U'$' && digit_after) ||
        (c == U'\'' && is_alphabetic(prev) && is_alphabetic(next))) {
      text::append_utf8(word, c);
      continue;
    }
    // "$-5" is written "-$5" here, so the amount keeps its sign and its currency.
    if (c == U'$' && is_minus(next) && is_ascii_digit(at(i + 2))) {
      end_word();
      word = "-$";
      ++i;
      continue;
    }
    // A minus sign starts a number of its own, so the sign is read with it.
    if (is_minus(c) && (prev == 0 || !text::is_alphanumeric(prev)) &&
        (digit_after || (next == U'$' && is_ascii_digit(at(i + 2))))) {
      end_word();
      word.push_back('-');  // the buffer is empty here
      continue;
    }
    end_word();
    if (auto mark = kept(c)) out.push_back(Piece::punctuation(text::to_utf8(*mark)));
  }
  end_word();
  return out;
}

std::string join(std::vector<Piece>&& pieces) {
  std::string out;
  auto space = [&] {
    if (!out.empty() && !out.ends_with(' ')) out += ' ';
  };
  for (Piece& p : pieces) {
    if (p.is_word()) {
      if (p.text.empty()) continue;
      if (!out.ends_with('(') && !out.ends_with("\u201C")) space();
    } else if (p.text == "(" || p.text == "\u201C") {
      space();
    }
    out += p.text;
  }
  return std::string(text::trim(out));
}

}  // namespace lumra::speech::g2p
