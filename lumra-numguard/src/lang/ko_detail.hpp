#pragma once

// The steps of the Korean reader, shared by its sides and its tests.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumra/numguard/lang/ko.hpp"

namespace lumra::numguard::lang::ko {

// --- word functions shared by both sides -----------------------------------------------

struct PointReading {
  std::string digits;
  std::optional<std::string> alternative;
  std::u32string_view rest;
};

struct UnitReading {
  std::uint8_t kind = ANY;
  std::size_t length = 0;

  bool operator==(const UnitReading&) const = default;
};

struct HalfReading {
  std::uint8_t kind = ANY;
  double value = 0;

  bool operator==(const HalfReading&) const = default;
};

std::u32string_view core(std::u32string_view word);
bool is_sino(char32_t c);
bool word_at(std::u32string_view chars, std::size_t at, std::u32string_view word);
bool counted(std::u32string_view word, const std::vector<std::u32string>& counters);
std::optional<double> sino_value(std::u32string_view text);
std::u32string spoken_amount(std::u32string_view word);
std::optional<SourceNumber> sino_word(std::u32string_view word);
std::optional<std::pair<std::u32string, double>> native_word(std::u32string_view word);
std::optional<PointReading> point_digits(std::u32string_view word);
std::optional<UnitReading> time_unit(std::u32string_view chars, std::size_t from);
std::optional<HalfReading> half_after(std::u32string_view chars, std::size_t at, bool attached,
                                      double x);
std::vector<double> on_the_clock(std::u32string_view text, double x);

// The word lists of the vocabulary, in search order.
const std::vector<std::u32string>& counters();           // COUNTERS
const std::vector<std::u32string>& attached_counters();  // ATTACHED_COUNTERS
const std::vector<std::u32string>& money_counters();     // MONEY_COUNTERS

// --- the two sides ---------------------------------------------------------------------

void source_digits(std::u32string_view chars, SourceNumbers& out);
void source_words(std::string_view sentence, SourceNumbers& out);

}  // namespace lumra::numguard::lang::ko
