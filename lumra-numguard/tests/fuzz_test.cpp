// Outside text of any shape gives an answer: no crash, no hang, no read out of bounds.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lumra/base/text.hpp"
#include "lumra/numguard/added.hpp"
#include "lumra/numguard/lang/en.hpp"
#include "lumra/numguard/lang/es.hpp"
#include "lumra/numguard/lang/han.hpp"
#include "lumra/numguard/lang/ko.hpp"
#include "lumra/numguard/numguard.hpp"
#include "lumra/numguard/shown.hpp"
#include "util.hpp"

namespace lumra::numguard {
namespace {

struct Reader {
  const SourceReader& source;
  const TargetReader& target;
};

const lang::en::English kEnglish;
const lang::ko::Korean kKorean;
const lang::es::Spanish kSpanish;
const lang::zh::Chinese kChinese;
const lang::ja::Japanese kJapanese;
const Reader kReaders[] = {{kEnglish, kEnglish},
                           {kKorean, kKorean},
                           {kSpanish, kSpanish},
                           {kChinese, kChinese},
                           {kJapanese, kJapanese}};

std::vector<std::string> vocabulary() {
  std::vector<std::string> v = {"점",
                                "반",
                                "시",
                                "시간",
                                "분",
                                "v",
                                "V",
                                ".",
                                ",",
                                ":",
                                "%",
                                "$",
                                "¥",
                                "€",
                                "百分之",
                                "１２",
                                "，",
                                "．",
                                "％",
                                " ",
                                "  ",
                                "\n",
                                "\t",
                                "-",
                                "'",
                                "’",
                                "A",
                                "x",
                                "9",
                                "0",
                                "15",
                                "3:30",
                                "1.2.3",
                                "1,000",
                                "2.5",
                                "99999999999999999999999999999999999999999999999999",
                                std::string(400, '9'),
                                "\xff",
                                "\xe3\x80",
                                "\xc0\xaf",
                                "\xed\xa0\x80",
                                "\xf4\x90\x80\x80",
                                "and a half",
                                "in the",
                                "de la",
                                "y media",
                                "un par",
                                "a.m",
                                "P.M",
                                "o'clock",
                                "版",
                                "버전",
                                "version",
                                "點",
                                "半",
                                "个半"};
  const std::pair<const char*, const char*> tables[] = {
      {"numguard_added.tsv", "half_ko"},
      {"numguard_added.tsv", "half_cjk"},
      {"numguard_added.tsv", "half_latin"},
      {"numguard_added.tsv", "currency_latin"},
      {"numguard_added.tsv", "currency_ko"},
      {"numguard_added.tsv", "currency_cjk"},
      {"numguard_added.tsv", "time_word"},
      {"numguard_added.tsv", "money_number_word"},
      {"numguard_en.tsv", "cardinal"},
      {"numguard_en.tsv", "scale"},
      {"numguard_en.tsv", "unit"},
      {"numguard_en.tsv", "ordinal"},
      {"numguard_en.tsv", "decade"},
      {"numguard_en.tsv", "target_word"},
      {"numguard_es.tsv", "number"},
      {"numguard_es.tsv", "scale"},
      {"numguard_es.tsv", "translation_word"},
      {"numguard_han.tsv", "digit"},
      {"numguard_han.tsv", "small_unit"},
      {"numguard_han.tsv", "large_unit"},
      {"numguard_han.tsv", "counter"},
      {"numguard_han.tsv", "ja_target"},
      {"numguard_ko.tsv", "SINO_DIGITS"},
      {"numguard_ko.tsv", "SMALL_UNITS"},
      {"numguard_ko.tsv", "BIG_UNITS"},
      {"numguard_ko.tsv", "NATIVE_TENS"},
      {"numguard_ko.tsv", "NATIVE_UNITS"},
      {"numguard_ko.tsv", "DAY_WORDS"},
      {"numguard_ko.tsv", "COUNTERS"},
      {"numguard_ko.tsv", "FOLLOWERS"},
      {"numguard_ko.tsv", "SPOKEN_DIGITS"},
  };
  for (const auto& [file, name] : tables) {
    for (const detail::Entry& e : detail::table(file, name)) v.push_back(e.word);
  }
  return v;
}

std::string random_text(std::mt19937_64& rng, const std::vector<std::string>& vocab) {
  std::string out;
  const int pieces = std::uniform_int_distribution<int>(0, 24)(rng);
  for (int i = 0; i < pieces; ++i) {
    const int what = std::uniform_int_distribution<int>(0, 9)(rng);
    if (what == 0) {
      out.push_back(static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng)));
    } else if (what == 1) {
      out.push_back(' ');
    } else {
      out += vocab[std::uniform_int_distribution<std::size_t>(0, vocab.size() - 1)(rng)];
    }
  }
  return out;
}

void exercise(std::string_view source, std::string_view target, const Reader& s, const Reader& t) {
  for (const Flag& f : check(source, target, s.source, t.target)) {
    ASSERT_LE(static_cast<int>(f.kind), 3);
    ASSERT_TRUE(base::text::is_valid_utf8(f.text)) << f.text;
  }
  for (const std::string& stretch : shown::checked(source, target, s.source, t.target)) {
    ASSERT_NE(target.find(stretch), std::string_view::npos);
  }
  for (const SourceNumber& n : s.source.numbers(source).numbers) {
    ASSERT_TRUE(std::isfinite(n.value)) << n.text;
  }
  for (const Amount& a : t.target.amounts(target)) ASSERT_TRUE(std::isfinite(a.value));
  (void)added::added(source, target);
  (void)names_currency(source);
}

TEST(Fuzz, RandomTextsGiveAnswers) {
  const std::vector<std::string> vocab = vocabulary();
  std::mt19937_64 rng(9);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int rounds = 0;
  while (rounds < 1500 && std::chrono::steady_clock::now() < deadline) {
    const std::string source = random_text(rng, vocab);
    const std::string target = random_text(rng, vocab);
    const Reader& s = kReaders[rounds % 5];
    const Reader& t = kReaders[(rounds / 5) % 5];
    exercise(source, target, s, t);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "source: " << source << "\ntarget: " << target;
      return;
    }
    ++rounds;
  }
  EXPECT_GT(rounds, 0);
}

// Words of one language's numbers: its number tables, digits in its forms, counters
// and a few ordinary words between them.
std::vector<std::string> number_words(std::size_t language) {
  using Tables = std::vector<std::pair<const char*, const char*>>;
  const Tables tables[] = {
      {{"numguard_en.tsv", "cardinal"},
       {"numguard_en.tsv", "scale"},
       {"numguard_en.tsv", "unit"},
       {"numguard_en.tsv", "ordinal"},
       {"numguard_en.tsv", "decade"}},
      {{"numguard_ko.tsv", "SINO_DIGITS"},
       {"numguard_ko.tsv", "SMALL_UNITS"},
       {"numguard_ko.tsv", "BIG_UNITS"},
       {"numguard_ko.tsv", "NATIVE_TENS"},
       {"numguard_ko.tsv", "NATIVE_UNITS"},
       {"numguard_ko.tsv", "DAY_WORDS"},
       {"numguard_ko.tsv", "COUNTERS"},
       {"numguard_ko.tsv", "SPOKEN_DIGITS"}},
      {{"numguard_es.tsv", "number"}, {"numguard_es.tsv", "scale"}},
      {{"numguard_han.tsv", "digit"},
       {"numguard_han.tsv", "small_unit"},
       {"numguard_han.tsv", "large_unit"},
       {"numguard_han.tsv", "counter"}},
      {{"numguard_han.tsv", "digit"},
       {"numguard_han.tsv", "small_unit"},
       {"numguard_han.tsv", "large_unit"},
       {"numguard_han.tsv", "counter"},
       {"numguard_han.tsv", "ja_target"}},
  };
  const std::vector<std::string> others[] = {
      {"and", "a", "half", "point", "percent", "dollars", "at", "the", "people", "version", "."},
      {"점", "반", "퍼센트", "명", "원", "시", "분", "버전", "에", "이", "."},
      {"y", "media", "punto", "por", "ciento", "dólares", "a", "las", "de", "la", "versión", "."},
      {"点", "半", "百分之", "元", "个", "岁", "年", "版", "的", "。"},
      {"時", "半", "円", "人", "歳", "年", "版", "の", "に", "。"},
  };
  std::vector<std::string> v = others[language];
  for (const auto& [file, name] : tables[language]) {
    for (const detail::Entry& e : detail::table(file, name)) v.push_back(e.word);
  }
  for (const char* digits : {"3", "15", "2,500", "3.5", "1.2.3", "12:30", "v2", "2024"}) {
    v.push_back(digits);
  }
  return v;
}

// Reading a text as a source and the same text as its translation never loses a number.
TEST(Fuzz, ATextCheckedAgainstItselfLosesNothing) {
  std::mt19937_64 rng(14);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (std::size_t language = 0; language < 5; ++language) {
    const std::vector<std::string> words = number_words(language);
    const Reader& r = kReaders[language];
    for (int round = 0; round < 1500 && std::chrono::steady_clock::now() < deadline; ++round) {
      std::string text;
      const int count = std::uniform_int_distribution<int>(1, 12)(rng);
      for (int i = 0; i < count; ++i) {
        // Korean, Chinese and Japanese numbers are written with and without spaces.
        if (i > 0 && (language == 0 || language == 2 || rng() % 2 == 0)) text += ' ';
        text += words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(rng)];
      }
      for (const Flag& f : check(text, text, r.source, r.target)) {
        ASSERT_FALSE(is_lost(f.kind))
            << "language " << language << ": " << text << " lost " << f.text;
      }
    }
  }
}

TEST(Fuzz, LongTextsFinish) {
  const std::vector<std::string> vocab = vocabulary();
  std::mt19937_64 rng(99);
  std::string text;
  while (text.size() < 8000) text += random_text(rng, vocab) + " ";
  for (const Reader& r : kReaders) exercise(text, text, r, r);
  // Long runs of one kind.
  for (const std::string& run : {std::string(8000, '7'), std::string(4000, '.'),
                                 std::string(8000, ' '), std::string(4000, '\xff')}) {
    for (const Reader& r : kReaders) exercise(run, run, r, r);
  }
  std::string words;
  for (int i = 0; i < 300; ++i) words += "세 시간 반 이십오 점 오 ";
  for (const Reader& r : kReaders) exercise(words, words, r, r);
  // About 100 KB of translation, thousands of distinct amounts and times the source lacks.
  std::string added;
  for (int i = 0; added.size() < 100000; ++i) {
    added += "$" + std::to_string(i) + (i % 2 == 0 ? " " : " at " + std::to_string(i % 24) + " pm ");
  }
  for (const Reader& r : kReaders) EXPECT_FALSE(check("the price", added, r.source, r.target).empty());
}

}  // namespace
}  // namespace lumra::numguard
