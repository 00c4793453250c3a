#include "lumra/translate/checks/grounding.hpp"

#include <algorithm>

#include "checks/lists.hpp"
#include "checks/util.hpp"
#include "lumra/base/phrases.hpp"
#include "lumra/translate/checks/negation.hpp"

namespace lumra::translate::checks::grounding {
namespace {

constexpr std::string_view kFile = "checks-grounding.json";

struct Lists {
  List english_stop_words = string_list(kFile, "english_stop_words");
  List spanish_stop_words = string_list(kFile, "spanish_stop_words");
  List particles = string_list(kFile, "korean_particles");
  List endings = string_list(kFile, "korean_endings");
  List derivations = string_list(kFile, "korean_derivations");
  List korean_stop_words = string_list(kFile, "korean_stop_words");
  // Auxiliary endings of giving and asking, longest first.
  List aux = concat({string_list(kFile, "korean_aux_3"), string_list(kFile, "korean_aux_2"),
                     string_list(kFile, "korean_aux_1")});

  static List concat(std::initializer_list<List> lists) {
    List out;
    for (const auto& l : lists) out.insert(out.end(), l.begin(), l.end());
    return out;
  }
};

const Lists& lists() {
  static const Lists l;
  return l;
}

enum class Class { None, Hangul, Digit, Letter, Separator };

Class class_of(char32_t c, Class prev) {
  if (text::is_hangul_syllable(c)) return Class::Hangul;
  if (c >= '0' && c <= '9') return Class::Digit;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return Class::Letter;
  if (c >= 0xAA && text::is_alphabetic(c)) return Class::Letter;
  if (c == U'\'' && prev == Class::Letter) return Class::Letter;
  return Class::Separator;
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Word> english_rule(std::string_view run) {
  std::string lowered = text::lower(run);
  std::string_view w = lowered;
  while (!w.empty() && w.front() == '\'') w.remove_prefix(1);
  while (!w.empty() && w.back() == '\'') w.remove_suffix(1);
  if (!all_ascii_digits(w)) {
    if (text::char_count(w) < 2 || one_of(w, lists().english_stop_words)) return std::nullopt;
  }
  return Word{std::string(run), {normalize(w)}};
}

std::optional<Word> spanish_rule(std::string_view run) {
  std::string w = text::lower(run);
  if (!all_ascii_digits(w)) {
    if (text::char_count(w) < 2 || one_of(w, lists().spanish_stop_words)) return std::nullopt;
  }
  Word word{std::string(run), {normalize(w)}};
  std::string_view v = w;
  if (v.ends_with("es") && text::char_count(v.substr(0, v.size() - 2)) >= 3)
    word.forms.push_back(normalize(v.substr(0, v.size() - 2)));
  if (v.ends_with("s") && text::char_count(v.substr(0, v.size() - 1)) >= 3)
    word.forms.push_back(normalize(v.substr(0, v.size() - 1)));
  return word;
}

// The first entry that x ends with and is longer than, taken off x.
std::optional<std::string> strip_one(std::string_view x, const List& list) {
  for (const auto& e : list)
    if (x.size() > e.size() && x.ends_with(e)) return std::string(x.substr(0, x.size() - e.size()));
  return std::nullopt;
}

bool is_hangul_run(std::string_view r) { return text::is_hangul_syllable(first_char(r)); }

// Alternations of a final vowel jamo that conjugation and contraction produce.
char32_t alternate(char32_t v) {
  switch (v) {
    case 0x1167:
      return 0x1175;
    case 0x1175:
      return 0x1167;
    case 0x1169:
      return 0x116A;
    case 0x116A:
      return 0x1169;
    case 0x116B:
      return 0x116C;
    case 0x116C:
      return 0x116B;
    case 0x116E:
      return 0x116F;
    case 0x116F:
      return 0x116E;
    case 0x1173:
      return 0x1165;
    default:
      return 0;
  }
}

std::string join_lines(std::span<const std::string_view> lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

void append_jamo(std::string& out, char32_t syllable) {
  const char32_t i = syllable - 0xAC00;
  text::append_utf8(out, 0x1100 + i / 588);
  text::append_utf8(out, 0x1161 + (i % 588) / 28);
  if (i % 28) text::append_utf8(out, 0x11A7 + i % 28);
}

// Latin-1's lower case is one step: the capitals of U+00C0 to U+00DE (but ×) move by 32.
char32_t latin1_lower(char32_t c) { return c >= 0xC0 && c <= 0xDE && c != 0xD7 ? c + 32 : c; }

}  // namespace

// Each character is lower-cased on its own: the characters that need the case library
// are handed to it in runs, which lower as their characters one by one would, since in
// the root locale only a capital sigma lowers by its neighbours and it is never in a run.
std::string normalize(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  std::string run;
  const auto flush = [&] {
    if (run.empty()) return;
    out += text::lower(run);
    run.clear();
  };
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    if (byte < 0x80) {
      flush();
      out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
      ++pos;
      continue;
    }
    const char32_t c = text::next_char(s, pos);
    if (c < 0x100) {
      flush();
      text::append_utf8(out, latin1_lower(c));
    } else if (text::is_hangul_syllable(c)) {
      flush();
      append_jamo(out, c);
    } else if (c == 0x03A3) {
      flush();
      text::append_utf8(out, 0x03C3);  // alone, a capital sigma is never the final form
    } else {
      text::append_utf8(run, c);
    }
  }
  flush();
  return out;
}

std::vector<std::string> runs(std::string_view s) {
  std::vector<std::string> out;
  std::string current;
  Class prev = Class::None;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t at = pos;
    char32_t c = text::next_char(s, pos);
    Class k = class_of(c, prev);
    if (k == prev && k != Class::Separator) {
      current.append(s.substr(at, pos - at));
    } else {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
      if (k != Class::Separator) current.append(s.substr(at, pos - at));
    }
    prev = k;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

std::optional<std::string> without_final(std::string_view x) {
  if (x.empty()) return std::nullopt;
  std::size_t pos = x.size();
  char32_t c = text::prev_char(x, pos);
  if (!text::is_hangul_syllable(c) || (c - 0xAC00) % 28 == 0) return std::nullopt;
  char32_t i = c - 0xAC00;
  std::string out = normalize(x.substr(0, pos));
  text::append_utf8(out, 0x1100 + i / 588);
  text::append_utf8(out, 0x1161 + (i % 588) / 28);
  return out;
}

bool says_a_negation(std::string_view line) {
  for (CountFn f : {&negation::english, &negation::korean, &negation::japanese, &negation::chinese,
                    &negation::spanish}) {
    Counts c = f(line);
    if (c.plain != 0 || c.soft != 0) return true;
  }
  return false;
}

std::optional<Word> korean_word(std::string_view run) {
  if (!is_hangul_run(run)) return english_rule(run);
  if (negation::korean(run).plain != 0 && !run.ends_with("없이"))
    return Word{std::string(run), {std::string(kNegationMarker)}};
  const Lists& l = lists();
  std::vector<std::string> bases{std::string(run)};
  std::vector<std::string> stems;
  auto add = [](std::vector<std::string>& to, std::optional<std::string> v) {
    if (v) to.push_back(std::move(*v));
  };
  add(stems, strip_one(run, l.particles));
  if (auto b = strip_one(run, l.endings)) {
    bases.push_back(*b);
    add(stems, strip_one(*b, l.particles));
    add(stems, strip_one(*b, l.derivations));
  }
  add(stems, strip_one(run, l.derivations));
  std::vector<std::string> plural_from{std::string(run)};
  plural_from.insert(plural_from.end(), stems.begin(), stems.end());
  for (const auto& x : plural_from) {
    std::string_view v = x;
    if (v.ends_with("들") && text::char_count(v.substr(0, v.size() - 3)) >= 2)
      stems.emplace_back(v.substr(0, v.size() - 3));
  }

  std::size_t shortest = SIZE_MAX;
  for (const auto* list : {&bases, &stems}) {
    for (const auto& x : *list) {
      if (one_of(x, l.korean_stop_words)) return std::nullopt;
      shortest = std::min(shortest, text::char_count(x));
    }
  }
  if (shortest < 2) return std::nullopt;

  std::vector<std::string> forms;
  for (const auto* list : {&bases, &stems})
    for (const auto& x : *list) forms.push_back(normalize(x));
  for (const auto& b : bases) add(forms, without_final(b));
  for (const auto* list : {&bases, &stems}) {
    for (const auto& x : *list) {
      for (const auto& e : l.aux) {
        if (x.size() <= e.size() || !std::string_view(x).ends_with(e)) continue;
        std::string_view rest = std::string_view(x).substr(0, x.size() - e.size());
        if (text::char_count(rest) >= 2) {
          forms.push_back(normalize(rest));
          add(forms, without_final(rest));
        }
        break;
      }
    }
  }
  std::size_t made = forms.size();
  for (std::size_t i = 0; i < made; ++i) {
    std::u32string f = text::to_u32(forms[i]);
    if (f.size() < 4) continue;
    if (char32_t v = alternate(f.back())) {
      f.back() = v;
      forms.push_back(text::to_utf8(f));
    }
  }
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return Word{std::string(run), std::move(forms)};
}

std::vector<Word> english(std::string_view text) {
  std::vector<Word> out;
  for (const auto& r : runs(text))
    if (auto w = english_rule(r)) out.push_back(std::move(*w));
  return out;
}

std::vector<Word> spanish(std::string_view text) {
  std::vector<Word> out;
  for (const auto& r : runs(text))
    if (auto w = spanish_rule(r)) out.push_back(std::move(*w));
  return out;
}

std::vector<Word> chinese(std::string_view text) {
  std::string latin;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t at = pos;
    char32_t c = text::next_char(text, pos);
    bool keep = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (keep)
      latin.append(text.substr(at, pos - at));
    else
      latin += ' ';
  }
  return english(latin);
}

std::vector<Word> japanese(std::string_view text) {
  enum class K { Other, Kanji, Katakana };
  auto class_of = [](char32_t c) {
    if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xF900 && c <= 0xFAFF) || c == 0x3005)
      return K::Kanji;
    if ((c >= 0x30A0 && c <= 0x30FF && c != 0x30FB) || (c >= 0x31F0 && c <= 0x31FF))
      return K::Katakana;
    return K::Other;
  };
  std::vector<Word> out;
  std::string run;
  std::size_t run_chars = 0;
  K prev = K::Other;
  auto close = [&] {
    if (prev != K::Other && run_chars >= 2) out.push_back(Word{run, {normalize(run)}});
    run.clear();
    run_chars = 0;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t at = pos;
    K k = class_of(text::next_char(text, pos));
    if (k != prev) close();
    if (k != K::Other) {
      run.append(text.substr(at, pos - at));
      ++run_chars;
    }
    prev = k;
  }
  close();
  for (auto& w : chinese(text)) out.push_back(std::move(w));
  return out;
}

std::vector<Word> korean(std::string_view text) {
  std::vector<Word> out;
  for (const auto& r : runs(text))
    if (auto w = korean_word(r)) out.push_back(std::move(*w));
  return out;
}

std::vector<std::string> unsupported(std::string_view text, std::span<const std::string_view> lines,
                                     WordFn word_function) {
  std::vector<std::string> out;
  if (!word_function) return out;
  const std::vector<Word> words = word_function(text);
  // Every form of every word looked for in the support at once, in one pass over it.
  base::PhraseFinder finder;
  std::vector<std::vector<std::size_t>> form_ids(words.size());
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (const auto& f : words[w].forms) form_ids[w].push_back(finder.add(f));
  }
  const std::vector<bool> found = finder.find_in(normalize(join_lines(lines)));
  std::optional<bool> negated;
  for (std::size_t w = 0; w < words.size(); ++w) {
    bool supported = false;
    for (std::size_t i = 0; i < words[w].forms.size(); ++i) {
      if (words[w].forms[i] == kNegationMarker) {
        if (!negated)
          negated = std::any_of(lines.begin(), lines.end(),
                                [](std::string_view l) { return says_a_negation(l); });
        if (*negated) {
          supported = true;
          break;
        }
      }
      if (found[form_ids[w][i]]) {
        supported = true;
        break;
      }
    }
    if (!supported) out.push_back(words[w].text);
  }
  return out;
}

std::vector<std::string> unsupported(std::string_view text, const std::vector<std::string>& lines,
                                     WordFn word_function) {
  std::vector<std::string_view> views(lines.begin(), lines.end());
  return unsupported(text, views, word_function);
}

std::vector<std::string_view> glossary_in(std::string_view glossary,
                                          std::span<const std::string_view> lines) {
  std::string hay = text::lower(join_lines(lines));
  std::vector<std::string_view> out;
  for (auto piece :
       cut(glossary, [](char32_t c) { return c == U',' || c == U';' || c == U'\n'; })) {
    std::string_view entry = text::trim(piece);
    std::string_view term = entry.substr(0, entry.find_first_of("(:="));
    std::string t = text::lower(text::trim(term));
    if (!t.empty() && contains(hay, t)) out.push_back(entry);
  }
  return out;
}

}  // namespace lumra::translate::checks::grounding
