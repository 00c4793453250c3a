#pragma once

// Clock times, halves of day and money amounts that a translation states and its
// source does not. Works on the raw texts of all five languages at once. Tokens keep
// byte offsets into the text as written; character positions count scalar values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumra::numguard::added {

enum class Half : std::uint8_t { Am = 0, Pm = 1, Either = 2 };

enum class Currency : std::uint8_t {
  Dollar = 0,
  Won = 1,
  Yen = 2,
  Yuan = 3,
  YenOrYuan = 4,  // the ¥ sign
  Euro = 5,
  Pound = 6,
  Peso = 7,
  Cent = 8,
};

enum class Kind : std::uint8_t { Time = 0, Money = 1 };

struct Added {
  Kind kind = Kind::Time;
  std::string text;  // the translation's words for the item

  bool operator==(const Added&) const = default;
};

struct Token {
  std::string text;  // lower-cased
  std::size_t start = 0;
  std::size_t end = 0;

  bool operator==(const Token&) const = default;
};

struct Hour {
  unsigned hour = 0;
  std::size_t length = 0;  // in characters

  bool operator==(const Hour&) const = default;
};

using TimeItem = std::pair<Half, std::string>;
using MoneyItem = std::pair<Currency, std::string>;

std::vector<Token> tokens(std::string_view text);
bool digit_time(std::string_view word);
std::optional<unsigned> clock_hour(std::string_view word);
// Start index of the time expression that ends right before token `index`.
std::optional<std::size_t> time_before(const std::vector<Token>& tokens, std::size_t index);
std::optional<Hour> hour_at(std::u32string_view chars, bool korean);
std::vector<TimeItem> latin_times(std::string_view text, const std::vector<Token>& tokens);
std::vector<TimeItem> target_times(std::string_view text);

std::vector<Added> added(std::string_view source, std::string_view target);
std::vector<Currency> source_currencies(std::string_view text);
std::vector<MoneyItem> target_amounts(std::string_view text);
bool amount_before(std::u32string_view chars, std::size_t i, bool korean);
void push_new(std::vector<Added>& items, Added item);

}  // namespace lumra::numguard::added
