#pragma once

// The number guard: reads the numbers of a source sentence and of its translation and
// reports the numbers that the translation lost, changed or added. Everything here is a
// pure function of its text arguments; the readers hold no state and never fail.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::numguard {

// Unit kind codes of a number. Only the numbers are stored; codes 6 to 254 never occur
// and count like ANY.
inline constexpr std::uint8_t SECONDS = 0;
inline constexpr std::uint8_t MINUTES = 1;
inline constexpr std::uint8_t HOURS = 2;
inline constexpr std::uint8_t YEARS = 3;
inline constexpr std::uint8_t DECADES = 4;
inline constexpr std::uint8_t CENTURIES = 5;
inline constexpr std::uint8_t ANY = 255;

struct SourceNumber {
  std::string text;                  // as written in the source
  std::vector<double> alternatives;  // other values that count as this number
  double value = 0;
  std::uint8_t kind = ANY;

  bool operator==(const SourceNumber&) const = default;
};

struct SourceNumbers {
  std::vector<SourceNumber> numbers;
  // Items the translation must repeat as written (version numbers); a leading "v" or
  // "V" need not appear there.
  std::vector<std::string> verbatim;

  bool operator==(const SourceNumbers&) const = default;
};

struct Amount {
  double value = 0;
  std::uint8_t kind = ANY;

  bool operator==(const Amount&) const = default;
};

// Kinds 0 and 1 are numbers the translation lost; 2 and 3 are numbers it added.
enum class FlagKind : std::uint8_t { Missing = 0, Lost = 1, Time = 2, Money = 3 };

struct Flag {
  FlagKind kind = FlagKind::Lost;
  std::string text;

  bool operator==(const Flag&) const = default;
};

inline bool is_lost(FlagKind kind) { return kind == FlagKind::Missing || kind == FlagKind::Lost; }

class SourceReader {
 public:
  virtual SourceNumbers numbers(std::string_view sentence) const = 0;

 protected:
  ~SourceReader() = default;
};

class TargetReader {
 public:
  // Every value the text states, in the reader's order, repeats included.
  virtual std::vector<double> values(std::string_view text) const = 0;
  // The values with their unit kinds; by default every value with kind ANY.
  virtual std::vector<Amount> amounts(std::string_view text) const;

 protected:
  ~TargetReader() = default;
};

// Whether a value read from a translation matches a value of the source: the tolerance
// is taken from the source value, and NaN matches nothing.
bool matches(double source_value, double target_value);

// The findings for a translation: Missing, then Lost, then added items, each group in
// text order. Empty when nothing was lost or added.
std::vector<Flag> check(std::string_view source, std::string_view target,
                        const SourceReader& source_reader, const TargetReader& target_reader);

// Whether the text names a currency (a currency word, name or sign).
bool names_currency(std::string_view text);

// The text of the source number that one of `values` stands for; for a time the
// 12-hour counterparts count too.
std::optional<std::string> said_as(std::span<const double> values,
                                   std::span<const SourceNumber> numbers, bool time);

}  // namespace lumra::numguard
