#include "lumra/translate/translator/tone.hpp"

#include "lumra/base/text.hpp"
#include "lumra/numguard/lang/en.hpp"
#include "lumra/numguard/lang/ko.hpp"
#include "lumra/numguard/numguard.hpp"
#include "lumra/translate/checks/negation.hpp"
#include "scripts.hpp"
#include "texts.hpp"

namespace lumra::translate::translator {
namespace {

namespace text = base::text;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// A finding about a number the other text lacks or gives otherwise.
bool any_lost(const std::vector<numguard::Flag>& flags) {
  for (const auto& f : flags) {
    if (numguard::is_lost(f.kind)) return true;
  }
  return false;
}

}  // namespace

Tone tone_from_setting(std::string_view setting) {
  return setting == "casual" ? Tone::Casual : Tone::Polite;
}

std::string_view tone_rule(Tone tone) {
  return texts::text(tone == Tone::Casual ? "tone_casual" : "tone_polite");
}

namespace polish {

std::optional<std::string_view> language(std::string_view s) {
  bool letters = false;
  bool hangul = false;
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = text::next_char(s, pos);
    if (!scripts::is_ascii_letter(c) && !text::is_alphabetic(c)) continue;
    letters = true;
    if (scripts::is_hangul(c)) {
      hangul = true;
    } else if (!scripts::is_ascii_letter(c) && !scripts::is_latin_extended(c)) {
      return std::nullopt;
    }
  }
  if (!letters) return std::nullopt;
  return hangul ? std::string_view("ko") : std::string_view("en");
}

std::optional<std::string> instruction(std::string_view language, std::optional<Tone> tone) {
  if (language != "en" && language != "ko") return std::nullopt;
  std::string out(texts::text(language == "en" ? "polish_en" : "polish_ko"));
  if (tone) {
    out += "\n\n";
    out += tone_rule(*tone);
  }
  return out;
}

std::string clock_spaced(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  // Whole characters, so that a blank never lands inside one.
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t at = pos;
    text::next_char(s, pos);
    out.append(s.substr(at, pos - at));
    if (!(s[at] >= '0' && s[at] <= '9')) continue;
    std::string ahead;  // the next four characters, ASCII lower-cased
    std::vector<std::string_view> chars;
    for (std::size_t p = pos; p < s.size() && chars.size() < 5;) {
      const std::size_t from = p;
      text::next_char(s, p);
      chars.push_back(s.substr(from, p - from));
    }
    for (std::size_t i = 0; i < chars.size() && i < 4; ++i) {
      for (char c : chars[i]) ahead += ascii_lower(c);
    }
    auto letter_at = [&](std::size_t i) {
      if (i >= chars.size()) return false;
      std::size_t p = 0;
      return text::is_alphabetic(text::next_char(chars[i], p));
    };
    if (ahead.starts_with("a.m.") || ahead.starts_with("p.m.")) {
      if (!letter_at(4)) out += ' ';
    } else if (ahead.starts_with("am") || ahead.starts_with("pm")) {
      if (!letter_at(2)) out += ' ';
    }
  }
  return out;
}

Warnings check(std::string_view language, std::string_view original, std::string_view rewrite) {
  static const numguard::lang::en::English kEnglish;
  static const numguard::lang::ko::Korean kKorean;
  const std::string o = clock_spaced(original);
  const std::string r = clock_spaced(rewrite);
  const bool korean = language == "ko";
  const numguard::SourceReader& source_reader =
      korean ? static_cast<const numguard::SourceReader&>(kKorean) : kEnglish;
  const numguard::TargetReader& target_reader =
      korean ? static_cast<const numguard::TargetReader&>(kKorean) : kEnglish;
  auto count = korean ? &checks::negation::korean : &checks::negation::english;

  Warnings w;
  w.numbers_changed = any_lost(numguard::check(o, r, source_reader, target_reader)) ||
                      any_lost(numguard::check(r, o, source_reader, target_reader));
  const checks::Counts before = count(original);
  const checks::Counts after = count(rewrite);
  w.negation_flipped = before.plain > 0 ? (after.plain == 0 && after.soft == 0)
                                        : (after.plain > 0 && before.soft == 0);
  return w;
}

}  // namespace polish
}  // namespace lumra::translate::translator
