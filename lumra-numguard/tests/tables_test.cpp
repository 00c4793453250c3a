// The word tables are data; their sizes guard against a row lost or doubled in editing.

#include <gtest/gtest.h>

#include <set>

#include "util.hpp"

namespace lumra::numguard::detail {
namespace {

TEST(Tables, Sizes) {
  struct Case {
    const char* file;
    const char* table;
    std::size_t size;
  };
  const Case cases[] = {
      {"numguard_added.tsv", "half_ko", 7},
      {"numguard_added.tsv", "half_cjk", 18},
      {"numguard_added.tsv", "half_source", 19},
      {"numguard_added.tsv", "half_latin", 30},
      {"numguard_added.tsv", "day_part", 4},
      {"numguard_added.tsv", "day_part_article", 5},
      {"numguard_added.tsv", "half_phrase", 8},
      {"numguard_added.tsv", "time_word", 39},
      {"numguard_added.tsv", "han_numeral", 14},
      {"numguard_added.tsv", "ko_hour", 12},
      {"numguard_added.tsv", "han_magnitude", 7},
      {"numguard_added.tsv", "ko_magnitude", 6},
      {"numguard_added.tsv", "currency_sign", 8},
      {"numguard_added.tsv", "currency_latin", 37},
      {"numguard_added.tsv", "currency_code", 8},
      {"numguard_added.tsv", "currency_ko", 9},
      {"numguard_added.tsv", "currency_cjk", 25},
      {"numguard_added.tsv", "money_number_word", 53},
      {"numguard_han.tsv", "digit", 13},
      {"numguard_han.tsv", "small_unit", 3},
      {"numguard_han.tsv", "large_unit", 5},
      {"numguard_han.tsv", "counter", 56},
      {"numguard_han.tsv", "idiom", 6},
      {"numguard_han.tsv", "unit_word", 13},
      {"numguard_han.tsv", "ja_target", 22},
      {"numguard_han.tsv", "ja_source", 9},
      {"numguard_ko.tsv", "SINO_DIGITS", 9},
      {"numguard_ko.tsv", "NATIVE_TENS", 10},
      {"numguard_ko.tsv", "NATIVE_UNITS", 13},
      {"numguard_ko.tsv", "DAY_WORDS", 8},
      {"numguard_ko.tsv", "TIME_UNITS", 5},
      {"numguard_ko.tsv", "COUNTERS", 23},
      {"numguard_ko.tsv", "ATTACHED_COUNTERS", 10},
      {"numguard_ko.tsv", "FOLLOWERS", 24},
      {"numguard_ko.tsv", "SPOKEN_DIGITS", 11},
      {"numguard_ko.tsv", "APPROXIMATE", 8},
      {"numguard_en.tsv", "cardinal", 28},
      {"numguard_en.tsv", "ordinal", 14},
      {"numguard_en.tsv", "decade", 8},
      {"numguard_en.tsv", "counted_noun", 28},
      {"numguard_en.tsv", "year_context", 9},
      {"numguard_en.tsv", "decimal_keeper", 18},
      {"numguard_en.tsv", "target_word", 14},
      {"numguard_en.tsv", "month", 12},
      {"numguard_es.tsv", "number", 64},
      {"numguard_es.tsv", "scale", 7},
      {"numguard_es.tsv", "translation_word", 18},
      {"numguard_es.tsv", "unit", 18},
  };
  for (const Case& c : cases) {
    const Table t = table(c.file, c.table);
    EXPECT_EQ(t.size(), c.size) << c.table;
    std::set<std::string> words;
    for (const Entry& e : t) words.insert(e.word);
    EXPECT_EQ(words.size(), t.size()) << c.table << " holds a word twice";
  }
  EXPECT_TRUE(table("numguard_en.tsv", "no such table").empty());
  EXPECT_TRUE(table("no such file", "cardinal").empty());
}

TEST(Tables, Decimals) {
  EXPECT_EQ(parse_decimal(std::string_view("0123")), 123);
  EXPECT_EQ(parse_decimal(std::string_view("2.5")), 2.5);
  for (const char* bad : {"", ".", "1.", ".5", "1.2.3", "1.x", "1,000", "-1", "1e5"}) {
    EXPECT_EQ(parse_decimal(std::string_view(bad)), std::nullopt) << bad;
  }
  EXPECT_EQ(parse_decimal(std::string(400, '9')), std::nullopt);
  EXPECT_EQ(shortest(2.0), "2");
  EXPECT_EQ(shortest(0.5), "0.5");
}

}  // namespace
}  // namespace lumra::numguard::detail
