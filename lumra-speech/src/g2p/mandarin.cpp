#include "lumra/speech/g2p/mandarin.hpp"

#include <array>
#include <cmath>
#include <unordered_set>

#include "g2p/common.hpp"
#include "g2p/mandarin_detail.hpp"
#include "lumra/base/saturating.hpp"
#include "lumra/base/text.hpp"

namespace lumra::speech::g2p {

namespace text = base::text;

namespace {

constexpr std::string_view kData = "zh.tsv";
constexpr std::size_t kLongestWord = 8;

struct Tables {
  std::unordered_map<std::string, std::string> whole, finals, initials;
  std::string apical;  // the final i after z c s r zh ch sh
  std::unordered_map<char32_t, std::pair<std::string, std::uint8_t>> tone_marks;
  std::unordered_map<char32_t, std::uint8_t> tone_combining;
  std::array<std::string, 5> arrows;  // by tone; none for the neutral tone
  std::vector<Row> overrides;
  std::unordered_set<char32_t> measure_words;
  std::array<char32_t, 10> numerals{};
  std::array<std::u32string, 4> groups;  // by group of four digits, lowest first
  std::array<char32_t, 4> places{};      // by digit place in a group
  char32_t minus = 0;
};

const Tables& tables() {
  static const Tables t = [] {
    Tables t;
    for (const Row& r : rows(kData, "whole")) t.whole.emplace(r.key, r.value);
    for (const Row& r : rows(kData, "final")) t.finals.emplace(r.key, r.value);
    for (const Row& r : rows(kData, "initial")) t.initials.emplace(r.key, r.value);
    t.apical = rows(kData, "final_apical").at(0).value;
    for (const Row& r : rows(kData, "tone_mark"))
      t.tone_marks.emplace(first_char(r.key),
                           std::pair{r.value.substr(0, r.value.size() - 1),
                                     static_cast<std::uint8_t>(r.value.back() - '0')});
    for (const Row& r : rows(kData, "tone_combining"))
      t.tone_combining.emplace(first_char(r.key), static_cast<std::uint8_t>(r.value[0] - '0'));
    for (const Row& r : rows(kData, "tone_arrow")) t.arrows.at(*parse_u64(r.key)) = r.value;
    t.overrides = rows(kData, "override");
    for (const Row& r : rows(kData, "measure")) t.measure_words.insert(first_char(r.key));
    for (const Row& r : rows(kData, "numeral"))
      t.numerals.at(*parse_u64(r.key)) = first_char(r.value);
    for (const Row& r : rows(kData, "group"))
      t.groups.at(*parse_u64(r.key)) = text::to_u32(r.value);
    for (const Row& r : rows(kData, "place")) t.places.at(*parse_u64(r.key)) = first_char(r.value);
    t.minus = first_char(rows(kData, "sign").at(0).value);
    return t;
  }();
  return t;
}

bool is_chinese(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0xF900 && c <= 0xFAFF) || c == 0x3007;
}

// A line's key and value around its first ":", after the comment is cut off.
std::optional<std::pair<std::string_view, std::string_view>> key_value(std::string_view line) {
  line = line.substr(0, line.find('#'));
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{text::trim(line.substr(0, colon)), line.substr(colon + 1)};
}

// "U+" and hexadecimal digits naming a Unicode scalar value.
std::optional<char32_t> code_point(std::string_view key) {
  if (!key.starts_with("U+") || key.size() == 2) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : key.substr(2)) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0 || v > 0x10FFFF) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(v);
}

std::u32string digit_numerals(std::u32string_view digits) {
  std::u32string out;
  for (char32_t d : digits)
    if (is_ascii_digit(d)) out += tables().numerals[d - U'0'];
  return out;
}

std::u32string number(std::uint64_t v) {
  const Tables& t = tables();
  std::array<std::uint64_t, 5> groups{};
  std::size_t count = 0;
  for (; v > 0; v /= 10000) groups[count++] = v % 10000;
  std::u32string out;
  bool written = false;
  for (std::size_t g = count; g-- > 0;) {
    const std::uint64_t value = groups[g];
    if (value == 0) continue;
    if (g + 1 < count && (value < 1000 || groups[g + 1] == 0)) out += t.numerals[0];
    if (!written && value == 2 && g != 0) {
      out += U'两';
    } else {
      const std::array<std::uint64_t, 4> digits{value % 10, value / 10 % 10, value / 100 % 10,
                                                value / 1000};
      bool any = false, gap = false;
      for (std::size_t p = 4; p-- > 0;) {
        const std::uint64_t d = digits[p];
        if (d == 0) {
          gap = any;
          continue;
        }
        if (gap) out += t.numerals[0];
        gap = false;
        if (p == 3 && d == 2)
          out += U'两';
        else if (!(p == 1 && d == 1 && !written && !any))
          out += t.numerals[d];
        if (p > 0) out += t.places[p];
        any = true;
      }
    }
    out += t.groups.at(g);
    written = true;
  }
  return out;
}

}  // namespace

namespace mandarin {

std::optional<Syllable> syllable(std::string_view written) {
  const Tables& t = tables();
  written = text::trim(written);
  Syllable out;
  for (std::size_t pos = 0; pos < written.size();) {
    const char32_t c = text::next_char(written, pos);
    if (c >= U'a' && c <= U'z') {
      out.letters += c == U'v' ? std::string("ü") : std::string(1, static_cast<char>(c));
    } else if (c == U'ü' || c == U'ê') {
      text::append_utf8(out.letters, c);
    } else if (auto mark = t.tone_marks.find(c); mark != t.tone_marks.end()) {
      out.letters += mark->second.first;
      out.tone = mark->second.second;
    } else if (auto comb = t.tone_combining.find(c); comb != t.tone_combining.end()) {
      out.tone = comb->second;
    } else {
      return std::nullopt;
    }
  }
  if (out.letters.empty()) return std::nullopt;
  return out;
}

std::string ipa(const Syllable& syl) {
  const Tables& t = tables();
  const std::string& s = syl.letters;
  if (s.empty()) return {};
  const std::string& arrow = syl.tone < t.arrows.size() ? t.arrows[syl.tone] : t.arrows[0];
  auto fill = [&](std::string_view form) {
    std::string out;
    for (char c : form)
      if (c == '0')
        out += arrow;
      else
        out += c;
    return out;
  };
  if (auto it = t.whole.find(s); it != t.whole.end()) return fill(it->second);

  std::string initial, final_part;
  if (s.starts_with("zh") || s.starts_with("ch") || s.starts_with("sh")) {
    initial = s.substr(0, 2);
  } else if (std::string_view("bcdfghjklmnpqrstxz").find(s[0]) != std::string_view::npos) {
    initial = s.substr(0, 1);
  }
  if (!initial.empty()) {
    final_part = s.substr(initial.size());
    if ((initial == "j" || initial == "q" || initial == "x") && final_part.starts_with('u'))
      final_part = "ü" + final_part.substr(1);
    if (final_part == "iu") final_part = "iou";
    if (final_part == "ui") final_part = "uei";
    if (final_part == "un") final_part = "uen";
  } else if (s.starts_with("yu")) {
    final_part = "ü" + s.substr(2);
  } else if (s.starts_with("yi") || s.starts_with("wu")) {
    final_part = s.substr(1);
  } else if (s.starts_with('y')) {
    final_part = "i" + s.substr(1);
  } else if (s.starts_with('w')) {
    final_part = "u" + s.substr(1);
  } else {
    final_part = s;
  }
  if (final_part.empty()) return {};
  const bool apical =
      final_part == "i" && (initial == "z" || initial == "c" || initial == "s" || initial == "r" ||
                            initial == "zh" || initial == "ch" || initial == "sh");
  std::string form;
  if (apical) {
    form = t.apical;
  } else if (auto it = t.finals.find(final_part); it != t.finals.end()) {
    form = it->second;
  } else {
    return {};
  }
  return (initial.empty() ? std::string() : t.initials.at(initial)) + fill(form);
}

std::u32string normalize(std::u32string_view in) {
  std::u32string out(in);
  for (char32_t& c : out) c = narrow(c);
  return out;
}

std::u32string numbers(std::u32string_view s) {
  const Tables& t = tables();
  std::u32string out;
  auto ascii_alnum = [](char32_t c) { return is_ascii_digit(c) || is_ascii_letter(c); };
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = s[i];
    // A minus sign before a number that no letter or digit precedes is read with it.
    if (is_minus(c) && i + 1 < s.size() && is_ascii_digit(s[i + 1]) &&
        (i == 0 || !ascii_alnum(s[i - 1]))) {
      out += t.minus;
      ++i;
      continue;
    }
    if (!is_ascii_digit(c)) {
      out += c;
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < s.size() &&
           (is_ascii_digit(s[end]) || ((s[end] == U',' || s[end] == U'.') && end + 1 < s.size() &&
                                       is_ascii_digit(s[end + 1]))))
      ++end;
    const char32_t after = end < s.size() ? s[end] : 0;
    std::u32string run;
    for (char32_t d : s.substr(i, end - i))
      if (d != U',') run += d;
    const std::size_t dot = run.find(U'.');
    const std::u32string_view whole = std::u32string_view(run).substr(0, dot);
    const std::u32string_view fraction = dot == std::u32string::npos
                                             ? std::u32string_view()
                                             : std::u32string_view(run).substr(dot + 1);

    std::u32string said;
    if (whole.size() > 12 || (after == U'年' && whole.size() == 4)) {
      said = digit_numerals(whole);
    } else if (whole == U"2" && after && t.measure_words.contains(after) && fraction.empty()) {
      said = U"两";
    } else {
      const auto value = parse_u64(text::to_utf8(whole));
      said = !value || *value == 0 ? std::u32string(1, t.numerals[0]) : number(*value);
    }
    if (!fraction.empty()) said += U'点' + digit_numerals(fraction);
    i = end;
    if (after == U'%') {
      out += U"百分之" + said;
      ++i;
    } else {
      out += said;
    }
  }
  return out;
}

}  // namespace mandarin

std::expected<Mandarin, Error> Mandarin::load(const std::filesystem::path& folder) {
  using mandarin::syllable;
  Mandarin m;
  LUMRA_TRY(chars, read_text(folder / kCharReadings));
  for (std::string_view line : lines(*chars)) {
    const auto kv = key_value(line);
    const auto c = kv ? code_point(kv->first) : std::nullopt;
    if (!c || m.char_readings_.contains(*c)) continue;
    std::string_view rest = kv->second;
    while (!rest.empty()) {
      const std::size_t cut = rest.find_first_of(", ");
      const std::string_view piece = rest.substr(0, cut);
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      if (auto s = syllable(piece)) {
        m.char_readings_.emplace(*c, std::move(*s));
        break;
      }
    }
  }
  for (const Row& r : tables().overrides)
    m.char_readings_.insert_or_assign(first_char(r.key), *syllable(r.value));

  LUMRA_TRY(words, read_text(folder / kWordReadings));
  for (std::string_view line : lines(*words)) {
    const auto kv = key_value(line);
    if (!kv) continue;
    const std::size_t chars_in_key = text::char_count(kv->first);
    if (chars_in_key < 2 || m.word_readings_.contains(kv->first)) continue;
    std::vector<Syllable> syllables;
    for (std::string_view piece : text::split_whitespace(kv->second))
      if (auto s = syllable(piece)) syllables.push_back(std::move(*s));
    if (syllables.size() == chars_in_key)
      m.word_readings_.emplace(std::string(kv->first), std::move(syllables));
  }

  LUMRA_TRY(dict, read_text(folder / kFrequencies));
  for (std::string_view line : lines(*dict)) {
    const auto fields = text::split_whitespace(line);
    if (fields.size() < 2) continue;
    std::string_view digits = fields[1];
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const auto count = parse_u64(digits);
    if (!count) continue;
    auto [it, _] = m.frequencies_.try_emplace(std::string(fields[0]), 0);
    it->second = base::sat_add(it->second, *count);
    m.total_ = base::sat_add(m.total_, *count);
  }
  return m;
}

std::vector<std::string> Mandarin::segment(std::u32string_view run) const {
  const std::size_t n = run.size();
  const std::string utf8 = text::to_utf8(run);
  std::vector<std::size_t> at(n + 1, 0);  // byte offset of each character
  for (std::size_t i = 0, pos = 0; i < n; ++i) {
    at[i] = pos;
    text::next_char(utf8, pos);
    at[i + 1] = pos;
  }
  const double log_total = std::log(static_cast<double>(std::max<std::uint64_t>(total_, 1)));
  std::vector<double> score(n + 1, 0.0);
  std::vector<std::size_t> length(n + 1, 0);
  for (std::size_t i = n; i-- > 0;) {
    bool found = false;
    for (std::size_t len = 1; len <= std::min(kLongestWord, n - i); ++len) {
      const std::string_view w = std::string_view(utf8).substr(at[i], at[i + len] - at[i]);
      std::uint64_t count = 0;
      if (auto it = frequencies_.find(w); it != frequencies_.end())
        count = it->second;
      else if (len == 1 || word_readings_.contains(w))
        count = 1;
      else
        continue;
      const double s = std::log(static_cast<double>(std::max<std::uint64_t>(count, 1))) -
                       log_total + score[i + len];
      // Equal scores: the longer word wins.
      if (!found || s >= score[i]) {
        score[i] = s;
        length[i] = len;
        found = true;
      }
    }
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; i += length[i])
    out.emplace_back(std::string_view(utf8).substr(at[i], at[i + length[i]] - at[i]));
  return out;
}

std::string Mandarin::phonemes(std::string_view input) const {
  const std::u32string s =
      mandarin::numbers(mandarin::normalize(text::to_u32(text::make_valid_utf8(input))));
  std::vector<Piece> out;
  for (std::size_t i = 0; i < s.size();) {
    const bool chinese = is_chinese(s[i]);
    std::size_t end = i + 1;
    while (end < s.size() && is_chinese(s[end]) == chinese) ++end;
    const std::u32string_view run = std::u32string_view(s).substr(i, end - i);
    i = end;
    if (chinese) {
      for (const std::string& word : segment(run)) {
        std::string said;
        if (auto it = word_readings_.find(word); it != word_readings_.end()) {
          for (const Syllable& syl : it->second) said += mandarin::ipa(syl);
        } else {
          for (char32_t c : text::to_u32(word))
            if (auto r = char_readings_.find(c); r != char_readings_.end())
              said += mandarin::ipa(r->second);
        }
        out.push_back(Piece::word(std::move(said)));
      }
      continue;
    }
    std::u32string other(run);
    for (char32_t& c : other) {
      if (std::u32string_view(U"〈《「『【").find(c) != std::u32string_view::npos)
        c = U'“';
      else if (std::u32string_view(U"〉》」』】").find(c) != std::u32string_view::npos)
        c = U'”';
      else if (c == U'（')
        c = U'(';
      else if (c == U'）')
        c = U')';
      else if (c == U'：')
        c = U':';
      else if (c == U'；')
        c = U';';
    }
    for (Piece& p : pieces(text::to_utf8(other))) {
      if (p.is_word()) p.text = text::lower(p.text);
      out.push_back(std::move(p));
    }
  }
  return join(std::move(out));
}

}  // namespace lumra::speech::g2p
