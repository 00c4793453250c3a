#pragma once

// What the converters share besides pieces and join: their tables, file reading and
// the small character tests of their number rules.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/error.hpp"
#include "lumra/speech/g2p/g2p.hpp"

namespace lumra::speech::g2p {

struct Row {
  std::string key;
  std::string value;
};

// The rows of table `table` in the embedded file `file` ("table<TAB>key<TAB>value"
// lines), in file order.
std::vector<Row> rows(std::string_view file, std::string_view table);

// A converter's data file as text; errors read "<path>: <why>".
[[nodiscard]] std::expected<std::string, Error> read_text(const std::filesystem::path& path);

inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool is_ascii_letter(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
// Hyphen-minus, the minus sign and its full-width form: read as a minus before a digit
// that no letter or digit precedes (so "COVID-19" and "10-20" keep their hyphen silent).
inline bool is_minus(char32_t c) { return c == U'-' || c == U'\u2212' || c == U'\uFF0D'; }

char32_t first_char(std::string_view s);
char32_t last_char(std::string_view s);

// The file's lines, without their "\n" or "\r\n".
std::vector<std::string_view> lines(std::string_view file);

// A word read as a number: it begins with a digit, "$", or a minus sign before either
// (pieces writes every minus sign as "-").
bool starts_number(std::string_view word);

// A number word as both number readings cut it: a leading "$" (an amount), a final "%"
// (a percentage), the numeric part (digits, "." and ","; trailing marks dropped) and
// the rest as written.
struct NumberWord {
  bool amount = false;
  bool percent = false;
  std::string_view numeric;
  std::string_view suffix;
};
NumberWord number_word(std::string_view word);

// Each digit's word from `words` (indexed by digit), separated by spaces: numbers too
// long to say as one.
std::string digit_words(std::string_view digits, std::span<const std::string> words);

// Full-width letters, digits, "％" and "．" as ASCII, the ideographic space as a space.
char32_t narrow(char32_t c);

// A space wherever an ASCII digit meets another character ("mp3" gives "mp 3").
std::string split_digits(std::string_view word);

// The value of ASCII digits that fit an unsigned 64-bit number.
std::optional<std::uint64_t> parse_u64(std::string_view digits);

// Drops `suffix` from the end of `s` when it is there.
bool strip_suffix(std::string_view& s, std::string_view suffix);

}  // namespace lumra::speech::g2p
