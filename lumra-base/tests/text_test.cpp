#include "lumra/base/text.hpp"

#include <gtest/gtest.h>

namespace lumra::base::text {
namespace {

TEST(TextCase, FullMappingWithoutLocale) {
  struct Case {
    const char* in;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"İstanbul", "i̇stanbul", "İSTANBUL"},  // dotted capital I lowers to i + U+0307
      {"ıI", "ıi", "II"},                    // no Turkish rules without a locale
      {"\u212A", "k", "\u212A"},             // Kelvin sign
      {"straße", "straße", "STRASSE"},       // one to two
      {"ΟΔΟΣ", "οδος", "ΟΔΟΣ"},              // final sigma in context
      {"한국어 ABC", "한국어 abc", "한국어 ABC"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lower(c.in), c.lower) << c.in;
    EXPECT_EQ(upper(c.in), c.upper) << c.in;
  }
  EXPECT_EQ(lower_char(U'İ'), U"i\u0307");
  EXPECT_EQ(simple_lower(U'\u212A'), U'k');
}

TEST(TextNormalisation, ComposesAndFoldsCompatibility) {
  EXPECT_EQ(nfc("e\u0301"), "é");
  EXPECT_EQ(nfd("é"), "e\u0301");
  EXPECT_EQ(nfc("\u1112\u1161\u11AB"), "한");  // conjoining jamo compose to a syllable
  EXPECT_EQ(nfd("한"), "\u1112\u1161\u11AB");
  EXPECT_EQ(nfkc("\u212A"), "K");
  EXPECT_EQ(nfkc("ＡＢＣ１２"), "ABC12");
  EXPECT_EQ(nfkc("ｶﾞ"), "ガ");
}

TEST(TextProperties, AlphabeticNumericWhiteSpaceCategoryScript) {
  EXPECT_TRUE(is_alphabetic(U'한'));
  EXPECT_TRUE(is_alphabetic(U'a'));
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_FALSE(is_alphabetic(U'\u0301'));  // a combining acute is not Alphabetic
  EXPECT_TRUE(is_numeric(U'٣'));           // Arabic-Indic digit
  EXPECT_TRUE(is_numeric(U'Ⅻ'));           // letter number
  EXPECT_TRUE(is_numeric(U'½'));
  EXPECT_FALSE(is_numeric(U'一'));  // Han numerals are letters
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_FALSE(is_white_space(U'\u200B'));
  EXPECT_EQ(general_category(U'\u0301'), "Mn");
  EXPECT_EQ(general_category(U'A'), "Lu");
  EXPECT_EQ(general_category(U'。'), "Po");
  EXPECT_EQ(script(U'한'), Script::Hangul);
  EXPECT_EQ(script(U'漢'), Script::Han);
  EXPECT_EQ(script(U'ひ'), Script::Hiragana);
  EXPECT_EQ(script(U'カ'), Script::Katakana);
  EXPECT_EQ(script(U'ー'), Script::Common);  // the prolonged sound mark is shared
  EXPECT_EQ(script(U'\u0301'), Script::Inherited);
  EXPECT_EQ(script_code(U'a'), "Latn");
  EXPECT_EQ(script_code(U'1'), "Zyyy");
}

TEST(TextUtf8, CountsCutsAndBoundaries) {
  std::string s = "a한😀e\u0301";  // 1 + 3 + 4 + 1 + 2 bytes, 5 scalars
  EXPECT_EQ(char_count(s), 5u);
  EXPECT_EQ(utf16_len(s), 6u);  // the emoji takes two units
  EXPECT_EQ(cut_chars(s, 2), "a한");
  EXPECT_EQ(cut_chars(s, 3), "a한😀");
  EXPECT_EQ(cut_chars(s, 99), s);
  EXPECT_EQ(floor_char_boundary(s, 6), 4u);  // inside the emoji
  EXPECT_EQ(floor_char_boundary(s, 100), s.size());
  EXPECT_TRUE(is_char_boundary(s, 4));
  EXPECT_FALSE(is_char_boundary(s, 5));
  // The two ends are boundaries; past the end is not.
  EXPECT_TRUE(is_char_boundary(s, 0));
  EXPECT_TRUE(is_char_boundary(s, s.size()));
  EXPECT_FALSE(is_char_boundary(s, s.size() + 1));
  EXPECT_TRUE(is_char_boundary("", 0));
  EXPECT_TRUE(is_char_boundary("\x80" "a", 0));  // the start, even of broken text
  EXPECT_EQ(floor_char_boundary(s, 0), 0u);
  EXPECT_EQ(floor_char_boundary(s, s.size()), s.size());
  std::size_t end = s.size();
  EXPECT_EQ(next_char(s, end), 0u);
  EXPECT_EQ(end, s.size());
  std::size_t start = 0;
  EXPECT_EQ(prev_char(s, start), 0u);
  EXPECT_EQ(start, 0u);
  std::size_t pos = s.size();
  EXPECT_EQ(prev_char(s, pos), U'\u0301');
  EXPECT_EQ(prev_char(s, pos), U'e');
  EXPECT_EQ(prev_char(s, pos), U'😀');
  EXPECT_EQ(pos, 4u);
}

TEST(TextUtf8, InvalidBytesBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"ab\xFF"
       "c",
       "ab\uFFFD"
       "c"},
      {"\xE2\x82", "\uFFFD"},                  // truncated sequence: one replacement
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate: each byte
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xF4\x8F\xBF\xBF", "\U0010FFFF"},                   // the last scalar value
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF: each byte
      {"ok \uFFFD", "ok \uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_valid_utf8(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8(make_valid_utf8(c.in)));
  }
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));
  EXPECT_EQ(lower("A\xFF"), "a\uFFFD");
  EXPECT_EQ(char_count("\xE2\x82"), 1u);
}

TEST(TextSplit, TrimAndSplitOnUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\u3000 hello\u00A0 "), "hello");
  EXPECT_EQ(trim("   "), "");
  auto parts = split_whitespace(" 안녕\u3000하세요  world ");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "안녕");
  EXPECT_EQ(parts[1], "하세요");
  EXPECT_EQ(parts[2], "world");
}

TEST(TextAddress, PercentEscapesBecomeTheirBytes) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  for (const Case& c : {Case{"/srv/my%20models", "/srv/my models"}, Case{"a%2Fb%2e", "a/b."},
                        Case{"a%2fb%cf%80", "a/bπ"}, Case{"%E2%80%A6", "\xe2\x80\xa6"},
                        Case{"plain", "plain"}, Case{"%", std::nullopt}, Case{"%2", std::nullopt},
                        Case{"%zz", std::nullopt}, Case{"a%0", std::nullopt}}) {
    EXPECT_EQ(percent_decoded(c.in), c.out) << c.in;
  }
}

TEST(TextAscii, LowerCasingTouchesOnlyAsciiCapitals) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"Box.Local:8080", "box.local:8080"},
               {"AZ@[`az{", "az@[`az{"},  // the neighbours of A-Z and a-z stay
               {"ÄÖÜ straße İ Ω", "ÄÖÜ straße İ Ω"},
               {"\xff\xc3X", "\xff\xc3x"}};
  for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.in), c.out) << c.in;
  EXPECT_EQ(ascii_lower('Q'), 'q');
  EXPECT_EQ(ascii_lower('\xc3'), '\xc3');
}

TEST(TextBase64, BothFormsReadBackAndRefuseWhatIsNot) {
  using Kind = Base64Fault::Kind;
  struct Encoded {
    std::string bytes, standard, url;
  } encoded[] = {{"", "", ""},
                 {"a", "YQ==", "YQ"},
                 {"ab", "YWI=", "YWI"},
                 {"abc", "YWJj", "YWJj"},
                 {"\xfb\xff", "+/8=", "-_8"},
                 {std::string("\0\0\0\xff", 4), "AAAA/w==", "AAAA_w"}};
  for (const auto& e : encoded) {
    EXPECT_EQ(to_base64(e.bytes), e.standard);
    EXPECT_EQ(to_base64(e.bytes, Base64::Url), e.url);
    EXPECT_EQ(from_base64(e.standard), e.bytes) << e.standard;
    EXPECT_EQ(from_base64(e.url, Base64::Url), e.bytes) << e.url;
  }
  struct Refused {
    const char* text;
    Base64 form;
    Kind kind;
    std::size_t offset;
  } refused[] = {
      {"YWJ", Base64::Standard, Kind::Length, 3},  // padding is owed
      {"YWJj=", Base64::Standard, Kind::Length, 5},
      {"***=", Base64::Standard, Kind::Byte, 0},
      {"Y=Jj", Base64::Standard, Kind::Byte, 1},  // "=" only at the end
      {"YW=j", Base64::Standard, Kind::Byte, 2},
      {"YW==YWJj", Base64::Standard, Kind::Byte, 2},
      {"Y===", Base64::Standard, Kind::Byte, 1},
      {"-_8=", Base64::Standard, Kind::Byte, 0},  // the other alphabet
      {"YR==", Base64::Standard, Kind::Tail, 1},  // left-over bits set
      {"A", Base64::Url, Kind::Length, 1},        // no whole byte
      {"AAA=", Base64::Url, Kind::Byte, 3},       // no padding
      {"+/8", Base64::Url, Kind::Byte, 0},
      {"AB", Base64::Url, Kind::Tail, 1},
      {"YW J", Base64::Url, Kind::Byte, 2},
  };
  for (const auto& r : refused) {
    auto got = from_base64(r.text, r.form);
    ASSERT_FALSE(got) << r.text;
    EXPECT_EQ(got.error().kind, r.kind) << r.text;
    EXPECT_EQ(got.error().offset, r.offset) << r.text;
  }
  EXPECT_EQ(from_base64("YR==", Base64::Standard, Base64Tail::Any), "a");
  EXPECT_EQ(from_base64("YW==YWJj").error().byte, '=');
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (Base64 form : {Base64::Standard, Base64::Url})
    EXPECT_EQ(from_base64(to_base64(all, form), form), all);
}

}  // namespace
}  // namespace lumra::base::text
