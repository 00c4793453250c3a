#include "lumra/base/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <memory>

namespace lumra::base::text {
namespace {

bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes at pos following the "maximal subpart" rule: an ill-formed sequence's
// longest valid prefix becomes one U+FFFD.
char32_t decode(std::string_view s, std::size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  unsigned char b0 = p[pos];
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return kReplacement;
  }
  std::size_t i = 1;
  for (; i < len; ++i) {
    if (pos + i >= n) break;
    unsigned char b = p[pos + i];
    if (i == 1 ? (b < lo || b > hi) : !cont(b)) break;
    c = (c << 6) | (b & 0x3F);
  }
  if (i < len) {
    pos += i;
    return kReplacement;
  }
  pos += len;
  return c;
}

const icu::Normalizer2* normalizer(UNormalization2Mode mode, bool compat) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* n =
      icu::Normalizer2::getInstance(nullptr, compat ? "nfkc" : "nfc", mode, err);
  return U_SUCCESS(err) ? n : nullptr;
}

std::string normalize(std::string_view s, UNormalization2Mode mode, bool compat) {
  std::string valid = make_valid_utf8(s);
  const icu::Normalizer2* n = normalizer(mode, compat);
  if (!n) return valid;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(valid.size()));
  UErrorCode err = U_ZERO_ERROR;
  n->normalizeUTF8(0, icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())), sink,
                   nullptr, err);
  return U_SUCCESS(err) ? out : valid;
}

struct CaseMapDeleter {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

std::string change_case(std::string_view s, bool to_lower) {
  std::string valid = make_valid_utf8(s);
  thread_local std::unique_ptr<UCaseMap, CaseMapDeleter> map = [] {
    UErrorCode err = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, CaseMapDeleter>(ucasemap_open("", 0, &err));
  }();
  if (!map || valid.empty()) return valid;
  std::string out(valid.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    auto fn = to_lower ? ucasemap_utf8ToLower : ucasemap_utf8ToUpper;
    int32_t len = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), valid.data(),
                     static_cast<int32_t>(valid.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(len) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) return valid;
    out.resize(static_cast<std::size_t>(len));
    return out;
  }
  return valid;
}

std::u32string full_char_case(char32_t c, bool to_lower) {
  std::string one = change_case(to_utf8(c), to_lower);
  return to_u32(one);
}

}  // namespace

char32_t next_char(std::string_view s, std::size_t& pos) {
  if (pos >= s.size()) return 0;
  return decode(s, pos);
}

char32_t prev_char(std::string_view s, std::size_t& pos) {
  if (pos == 0) return 0;
  // Walk back over at most three continuation bytes, then decode forward and check
  // that the decoded character ends exactly at pos.
  std::size_t end = pos;
  std::size_t start = pos - 1;
  std::size_t limit = pos >= 4 ? pos - 4 : 0;
  while (start > limit && cont(static_cast<unsigned char>(s[start]))) --start;
  std::size_t q = start;
  char32_t c = decode(s, q);
  if (q == end) {
    pos = start;
    return c;
  }
  pos = end - 1;
  return kReplacement;
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(decode(s, pos));
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

std::string to_utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t before = pos;
    char32_t c = decode(s, pos);
    if (c == kReplacement) {
      // A real U+FFFD is three bytes EF BF BD.
      if (pos - before != 3 || static_cast<unsigned char>(s[before]) != 0xEF) return false;
    }
  }
  return true;
}

std::string make_valid_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t pos = 0;
  while (pos < s.size()) append_utf8(out, decode(s, pos));
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0, pos = 0;
  while (pos < s.size()) {
    decode(s, pos);
    ++n;
  }
  return n;
}

std::string_view cut_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) decode(s, pos);
  return s.substr(0, pos);
}

bool is_char_boundary(std::string_view s, std::size_t i) {
  if (i == 0 || i >= s.size()) return i <= s.size();
  return !cont(static_cast<unsigned char>(s[i]));
}

std::size_t floor_char_boundary(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  while (i > 0 && !is_char_boundary(s, i)) --i;
  return i;
}

std::size_t utf16_len(std::string_view s) {
  std::size_t n = 0, pos = 0;
  while (pos < s.size()) n += decode(s, pos) >= 0x10000 ? 2 : 1;
  return n;
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_uppercase(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_lowercase(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_punctuation(char32_t c) {
  int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_DASH_PUNCTUATION || t == U_START_PUNCTUATION || t == U_END_PUNCTUATION ||
         t == U_CONNECTOR_PUNCTUATION || t == U_OTHER_PUNCTUATION || t == U_INITIAL_PUNCTUATION ||
         t == U_FINAL_PUNCTUATION;
}

bool is_control(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR; }

bool is_mark(char32_t c) {
  int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK;
}

std::string_view general_category(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
      return "Lu";
    case U_LOWERCASE_LETTER:
      return "Ll";
    case U_TITLECASE_LETTER:
      return "Lt";
    case U_MODIFIER_LETTER:
      return "Lm";
    case U_OTHER_LETTER:
      return "Lo";
    case U_NON_SPACING_MARK:
      return "Mn";
    case U_COMBINING_SPACING_MARK:
      return "Mc";
    case U_ENCLOSING_MARK:
      return "Me";
    case U_DECIMAL_DIGIT_NUMBER:
      return "Nd";
    case U_LETTER_NUMBER:
      return "Nl";
    case U_OTHER_NUMBER:
      return "No";
    case U_CONNECTOR_PUNCTUATION:
      return "Pc";
    case U_DASH_PUNCTUATION:
      return "Pd";
    case U_START_PUNCTUATION:
      return "Ps";
    case U_END_PUNCTUATION:
      return "Pe";
    case U_INITIAL_PUNCTUATION:
      return "Pi";
    case U_FINAL_PUNCTUATION:
      return "Pf";
    case U_OTHER_PUNCTUATION:
      return "Po";
    case U_MATH_SYMBOL:
      return "Sm";
    case U_CURRENCY_SYMBOL:
      return "Sc";
    case U_MODIFIER_SYMBOL:
      return "Sk";
    case U_OTHER_SYMBOL:
      return "So";
    case U_SPACE_SEPARATOR:
      return "Zs";
    case U_LINE_SEPARATOR:
      return "Zl";
    case U_PARAGRAPH_SEPARATOR:
      return "Zp";
    case U_CONTROL_CHAR:
      return "Cc";
    case U_FORMAT_CHAR:
      return "Cf";
    case U_SURROGATE:
      return "Cs";
    case U_PRIVATE_USE_CHAR:
      return "Co";
    default:
      return "Cn";
  }
}

Script script(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode sc = uscript_getScript(static_cast<UChar32>(c), &err);
  if (U_FAILURE(err)) return Script::Other;
  switch (sc) {
    case USCRIPT_COMMON:
      return Script::Common;
    case USCRIPT_INHERITED:
      return Script::Inherited;
    case USCRIPT_LATIN:
      return Script::Latin;
    case USCRIPT_HANGUL:
      return Script::Hangul;
    case USCRIPT_HAN:
      return Script::Han;
    case USCRIPT_HIRAGANA:
      return Script::Hiragana;
    case USCRIPT_KATAKANA:
      return Script::Katakana;
    case USCRIPT_CYRILLIC:
      return Script::Cyrillic;
    case USCRIPT_GREEK:
      return Script::Greek;
    case USCRIPT_ARABIC:
      return Script::Arabic;
    case USCRIPT_HEBREW:
      return Script::Hebrew;
    case USCRIPT_THAI:
      return Script::Thai;
    case USCRIPT_DEVANAGARI:
      return Script::Devanagari;
    default:
      return Script::Other;
  }
}

std::string script_code(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  UScriptCode sc = uscript_getScript(static_cast<UChar32>(c), &err);
  if (U_FAILURE(err)) return "Zzzz";
  const char* name = uscript_getShortName(sc);
  return name ? name : "Zzzz";
}

std::string lower(std::string_view s) { return change_case(s, true); }
std::string upper(std::string_view s) { return change_case(s, false); }
std::u32string lower_char(char32_t c) { return full_char_case(c, true); }
std::u32string upper_char(char32_t c) { return full_char_case(c, false); }
char32_t simple_lower(char32_t c) {
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}
char32_t simple_upper(char32_t c) {
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

std::string nfc(std::string_view s) { return normalize(s, UNORM2_COMPOSE, false); }
std::string nfd(std::string_view s) { return normalize(s, UNORM2_DECOMPOSE, false); }
std::string nfkc(std::string_view s) { return normalize(s, UNORM2_COMPOSE, true); }
std::string nfkd(std::string_view s) { return normalize(s, UNORM2_DECOMPOSE, true); }

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t q = pos;
    if (!is_white_space(decode(s, q))) break;
    pos = q;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t q = end;
    if (!is_white_space(prev_char(s, q))) break;
    end = q;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::optional<std::string> percent_decoded(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    const int hi = i + 2 < s.size() ? hex(s[i + 1]) : -1;
    const int lo = hi >= 0 ? hex(s[i + 2]) : -1;
    if (lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

namespace {

int sextet(char c, Base64 form) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (form == Base64::Url ? '-' : '+')) return 62;
  if (c == (form == Base64::Url ? '_' : '/')) return 63;
  return -1;
}

}  // namespace

std::string to_base64(std::string_view bytes, Base64 form) {
  const std::string_view alphabet =
      form == Base64::Url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                          : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = at(i) << 16;
    if (rest == 2) v |= at(i + 1) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (form == Base64::Standard) out.append(3 - rest, '=');
  }
  return out;
}

std::expected<std::string, Base64Fault> from_base64(std::string_view text, Base64 form,
                                                    Base64Tail tail) {
  using Kind = Base64Fault::Kind;
  const bool padded = form == Base64::Standard;
  if (padded ? text.size() % 4 != 0 : text.size() % 4 == 1) {
    return std::unexpected(Base64Fault{Kind::Length, text.size(), 0});
  }
  std::size_t data = text.size();
  if (padded && text.ends_with('=')) data -= text.ends_with("==") ? 2 : 1;
  std::string out;
  out.reserve(data / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data; ++i) {
    const int v = sextet(text[i], form);
    if (v < 0)
      return std::unexpected(Base64Fault{Kind::Byte, i, static_cast<unsigned char>(text[i])});
    acc = acc << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  if (tail == Base64Tail::Zero && acc != 0) {
    return std::unexpected(
        Base64Fault{Kind::Tail, data - 1, static_cast<unsigned char>(text[data - 1])});
  }
  return out;
}

std::vector<std::string_view> split_whitespace(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    std::size_t here = pos;
    bool ws = is_white_space(decode(s, pos));
    if (ws) {
      if (start != std::string_view::npos) out.push_back(s.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

}  // namespace lumra::base::text
