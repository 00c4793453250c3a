#pragma once

// UTF-8 text helpers over ICU. "Characters" are Unicode scalar values; byte offsets
// stay byte offsets. Invalid UTF-8 reads as U+FFFD for each bad sequence.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::base::text {

// --- code points -------------------------------------------------------------

inline constexpr char32_t kReplacement = U'\uFFFD';

// Decodes one scalar at `pos` and moves `pos` past it (one byte for a bad byte).
char32_t next_char(std::string_view s, std::size_t& pos);
// The scalar that ends at `pos` and moves `pos` to its start.
char32_t prev_char(std::string_view s, std::size_t& pos);
std::u32string to_u32(std::string_view s);
std::string to_utf8(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);
std::string to_utf8(char32_t c);

bool is_valid_utf8(std::string_view s);
// Bad sequences replaced by U+FFFD.
std::string make_valid_utf8(std::string_view s);

// Number of scalars.
std::size_t char_count(std::string_view s);
// At most `n` scalars, never splitting a sequence.
std::string_view cut_chars(std::string_view s, std::size_t n);
// Largest byte index <= i on a character boundary.
std::size_t floor_char_boundary(std::string_view s, std::size_t i);
bool is_char_boundary(std::string_view s, std::size_t i);
// Length in UTF-16 code units (as JavaScript counts).
std::size_t utf16_len(std::string_view s);

// --- properties ----------------------------------------------------------------

bool is_alphabetic(char32_t c);    // Alphabetic property
bool is_numeric(char32_t c);       // general category Nd, Nl or No
bool is_alphanumeric(char32_t c);  // is_alphabetic || is_numeric
bool is_white_space(char32_t c);   // White_Space property
bool is_uppercase(char32_t c);     // Uppercase property
bool is_lowercase(char32_t c);     // Lowercase property
bool is_punctuation(char32_t c);   // general category P*
bool is_control(char32_t c);       // general category Cc
bool is_mark(char32_t c);          // general category M*

// Two-letter general category name: "Lu", "Nd", "Mn", "Zs", ...
std::string_view general_category(char32_t c);

enum class Script {
  Common,
  Inherited,
  Latin,
  Hangul,
  Han,
  Hiragana,
  Katakana,
  Cyrillic,
  Greek,
  Arabic,
  Hebrew,
  Thai,
  Devanagari,
  Other,
};
Script script(char32_t c);
// ISO 15924 code of the character's script: "Latn", "Hang", "Hani", "Zyyy", ...
std::string script_code(char32_t c);

inline bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

// --- case and normalisation ------------------------------------------------------

// Full case mapping, no locale (final sigma in context).
std::string lower(std::string_view s);
std::string upper(std::string_view s);
// Full mapping of one character (may give several).
std::u32string lower_char(char32_t c);
std::u32string upper_char(char32_t c);
// Simple one-to-one mapping of one character.
char32_t simple_lower(char32_t c);
char32_t simple_upper(char32_t c);

std::string nfc(std::string_view s);
std::string nfd(std::string_view s);
std::string nfkc(std::string_view s);
std::string nfkd(std::string_view s);

// --- simple splitting --------------------------------------------------------------

// Leading and trailing White_Space removed.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Pieces separated by runs of White_Space; no empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view s);

// Every "%XX" of an address's path as its byte; nothing when a "%" is not followed by two
// hexadecimal digits.
std::optional<std::string> percent_decoded(std::string_view s);

// --- ASCII and Base64 ------------------------------------------------------------------

// A-Z to a-z; every other byte, UTF-8 sequences among them, as it is.
char ascii_lower(char c);
std::string ascii_lower(std::string_view s);

// Standard: "+" and "/", padded with "=" to whole groups of four. Url: "-" and "_", unpadded.
enum class Base64 { Standard, Url };
// Zero: the bits the last character has over a whole byte must be zero, so that each value
// has one text. Any: they are dropped.
enum class Base64Tail { Zero, Any };

struct Base64Fault {
  enum class Kind { Length, Byte, Tail };
  Kind kind = Kind::Length;
  std::size_t offset = 0;  // of the byte that cannot stand there (Byte and Tail)
  unsigned char byte = 0;
};

std::string to_base64(std::string_view bytes, Base64 form = Base64::Standard);
std::expected<std::string, Base64Fault> from_base64(std::string_view text,
                                                    Base64 form = Base64::Standard,
                                                    Base64Tail tail = Base64Tail::Zero);

}  // namespace lumra::base::text
