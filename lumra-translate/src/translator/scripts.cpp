#include <string_view>

#include "lumra/base/text.hpp"
#include "lumra/translate/translator/pairs.hpp"
#include "scripts.hpp"

namespace lumra::translate::translator {
namespace {

namespace text = base::text;
using namespace scripts;

// The ordinal indicators "ª" and "º" write Spanish ordinals ("el 3.º día").
bool non_latin_letter(char32_t c) {
  return text::is_alphabetic(c) && !is_ascii_letter(c) && !is_latin_extended(c) && c != 0xAA &&
         c != 0xBA;
}

template <class Pred>
bool any_char(std::string_view s, Pred pred) {
  for (std::size_t pos = 0; pos < s.size();) {
    if (pred(text::next_char(s, pos))) return true;
  }
  return false;
}

std::size_t lettered_words(std::string_view s) {
  std::size_t n = 0;
  for (auto word : text::split_whitespace(s)) {
    if (any_char(word, [](char32_t c) { return text::is_alphabetic(c); })) ++n;
  }
  return n;
}

// Kana that rules out Chinese; the prolonged sound mark and the middle dot are shared.
bool rules_out_chinese(char32_t c) {
  return (c >= 0x3040 && c <= 0x309F) || (c >= 0x30A1 && c <= 0x30FA) ||
         (c >= 0x31F0 && c <= 0x31FF);
}

constexpr std::u32string_view kChineseOnly =
    U"们这说发么吗呢吧还对时过让问动现开关进运话语认识听见车东门长书买卖难应该经实种样给谢请谁为从"
    U"电气亿个员";

}  // namespace

bool latin_script(std::string_view s) { return !any_char(s, non_latin_letter); }

bool few_latin_words_only(std::string_view s) {
  return lettered_words(s) < 3 && !any_char(s, non_latin_letter);
}

bool korean_script(std::string_view s) {
  if (any_char(s, is_hangul)) return true;
  if (any_char(s, non_latin_letter)) return false;
  return lettered_words(s) < 3;
}

bool chinese_script(std::string_view s) {
  if (any_char(s, [](char32_t c) { return is_hangul(c) || rules_out_chinese(c); })) return false;
  if (any_char(s, is_cjk)) return true;
  return few_latin_words_only(s);
}

bool japanese_script(std::string_view s) {
  if (any_char(s, is_hangul)) return false;
  if (any_char(s, is_kana)) return true;
  if (!any_char(s, is_cjk)) return few_latin_words_only(s);
  return !any_char(s, [](char32_t c) { return kChineseOnly.find(c) != std::u32string_view::npos; });
}

}  // namespace lumra::translate::translator
