#include "lang/en_detail.hpp"

#include <cmath>
#include <optional>
#include <unordered_map>

#include "lumra/base/text.hpp"
#include "util.hpp"

namespace lumra::numguard::lang::en {

namespace {

using detail::is_ascii_letter;
using detail::is_digit;

constexpr std::string_view kFile = "numguard_en.tsv";

using detail::find;
using detail::ValueMap;

struct Tables {
  ValueMap scale, cardinal, unit, ordinal, decade, target_word, month;
  std::unordered_map<std::string, bool> counted_noun, year_context, decimal_keeper;
};

ValueMap value_map(std::string_view name) { return detail::table_values(kFile, name); }

std::unordered_map<std::string, bool> word_set(std::string_view name) {
  std::unordered_map<std::string, bool> m;
  for (const detail::Entry& e : detail::table(kFile, name)) m.emplace(e.word, true);
  return m;
}

const Tables& tables() {
  static const Tables t = [] {
    Tables t;
    t.scale = value_map("scale");
    t.cardinal = value_map("cardinal");
    t.unit = value_map("unit");
    t.ordinal = value_map("ordinal");
    t.decade = value_map("decade");
    t.target_word = value_map("target_word");
    t.month = value_map("month");
    t.counted_noun = word_set("counted_noun");
    t.year_context = word_set("year_context");
    t.decimal_keeper = word_set("decimal_keeper");
    return t;
  }();
  return t;
}

bool has(const std::unordered_map<std::string, bool>& m, const std::string& w) {
  return m.find(w) != m.end();
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = base::text::next_char(text, pos);
    if (is_ascii_letter(c)) {
      word.push_back(static_cast<char>(c));
      continue;
    }
    if (!word.empty()) out.push_back(std::move(word));
    word.clear();
    if (detail::is_ws(c)) continue;
    out.emplace_back(text.substr(start, pos - start));
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

SourceNumber counted(std::string_view word, double x) {
  SourceNumber n;
  n.value = x;
  const std::string w(word);
  if (std::optional<double> k = find(tables().unit, w)) n.kind = static_cast<std::uint8_t>(*k);
  if (w == "minute" || w == "minutes" || w == "hour" || w == "hours") {
    n.alternatives.push_back(x * 60);
  } else if (w == "decade" || w == "decades") {
    n.alternatives.push_back(x * 10);
  } else if (w == "century" || w == "centuries") {
    n.alternatives.push_back(x * 100);
  }
  return n;
}

namespace {

// Reads the numbers written with digits, left to right: a run of digits, then what
// follows it, then whether it counts as a number or is kept as written.
class DigitReader {
 public:
  explicit DigitReader(std::string_view text)
      : t_(tables()), c_(detail::chars(text)), n_(c_.size()) {}

  SourceNumbers read() {
    std::size_t i = 0;
    while (i < n_) {
      const std::optional<bool> v_prefixed = run_start(i);
      if (!v_prefixed) {
        ++i;
        continue;
      }
      const Run run = run_at(i, *v_prefixed);
      const std::size_t letters = letters_end(run.end);
      std::optional<Tail> tail = letters > run.end ? suffix(run, letters) : words_after(run);
      if (!tail) {
        i = letters;
        continue;
      }
      add(run, *tail);
      i = std::max(tail->text_end, i + 1);
    }
    return std::move(out_);
  }

 private:
  struct Run {
    std::size_t start = 0;   // where the text of the number begins (at a "v" prefix)
    std::size_t digits = 0;  // the first digit
    std::size_t end = 0;
    std::size_t groups = 0;  // dotted groups after the first
    bool short_run = false;  // no group, or a last group of fewer than three digits
    bool v_prefixed = false;
  };

  struct Tail {
    double multiplier = 1;
    bool suffixed = false;
    bool half = false;
    bool percent_sign = false;
    std::string following;  // the lower-cased word after the run
    std::size_t text_end = 0;
  };

  std::u32string lower_slice(std::size_t from, std::size_t to) const {
    std::u32string s(c_.substr(from, to - from));
    for (char32_t& x : s) x = detail::ascii_lower(x);
    return s;
  }

  std::size_t letters_end(std::size_t from) const {
    while (from < n_ && is_ascii_letter(c_[from])) ++from;
    return from;
  }

  // A digit that starts a run: not glued to a word or a dot, unless a lone "v" leads
  // it. Nothing otherwise; else whether the "v" is there.
  std::optional<bool> run_start(std::size_t i) const {
    if (!is_digit(c_[i])) return std::nullopt;
    if (i == 0) return false;
    const char32_t before = c_[i - 1];
    if ((before == U'v' || before == U'V') && (i == 1 || !detail::is_alnum(c_[i - 2]))) return true;
    if (detail::is_alnum(before) || before == U'.') return std::nullopt;
    return false;
  }

  // The run: digits, thousands commas, dotted groups (an "x" may stand for a digit).
  Run run_at(std::size_t i, bool v_prefixed) const {
    Run run;
    run.v_prefixed = v_prefixed;
    run.digits = i;
    run.start = v_prefixed ? i - 1 : i;
    std::size_t j = detail::grouped_digits_end(c_, i);
    std::size_t last_group = 0;
    while (j + 1 < n_ && c_[j] == U'.' && (is_digit(c_[j + 1]) || c_[j + 1] == U'x')) {
      std::size_t g = j + 1;
      while (g < n_ && (is_digit(c_[g]) || c_[g] == U'x')) ++g;
      ++run.groups;
      last_group = g - j - 1;
      j = g;
    }
    run.short_run = run.groups == 0 || last_group < 3;
    run.end = j;
    return run;
  }

  // Letters glued to the run: an ordinal ending ("3rd") or k, m, b ("10k"); nothing
  // for any other letters.
  std::optional<Tail> suffix(const Run& run, std::size_t letters) const {
    Tail tail;
    tail.suffixed = true;
    tail.text_end = letters;
    const std::u32string suffix = lower_slice(run.end, letters);
    if (suffix == U"st" || suffix == U"nd" || suffix == U"rd" || suffix == U"th") {
      tail.multiplier = 1;
    } else if (suffix == U"k") {
      tail.multiplier = 1e3;
    } else if (suffix == U"m") {
      tail.multiplier = 1e6;
    } else if (suffix == U"b") {
      tail.multiplier = 1e9;
    } else {
      return std::nullopt;
    }
    return tail;
  }

  // After a bare run: " and a half", then a "%" sign, a scale word ("3 million") or
  // "percent"; the next word is kept for the unit.
  Tail words_after(const Run& run) const {
    Tail tail;
    std::size_t p = run.end;
    if (n_ - run.end >= 11 && lower_slice(run.end, run.end + 11) == U" and a half" &&
        (run.end + 11 == n_ || !is_ascii_letter(c_[run.end + 11]))) {
      tail.half = true;
      p = run.end + 11;
    }
    bool has_following = false;
    std::size_t word_end = p;
    if (p < n_ && c_[p] == U' ') {
      has_following = true;
      word_end = p + 1;
      while (word_end < n_ && (is_ascii_letter(c_[word_end]) || c_[word_end] == U'%')) ++word_end;
      tail.following = detail::utf8(lower_slice(p + 1, word_end));
    }
    if (run.end < n_ && c_[run.end] == U'%') {
      tail.percent_sign = true;
      tail.text_end = run.end + 1;
      tail.following.clear();
    } else if (has_following && find(t_.scale, tail.following)) {
      tail.multiplier = *find(t_.scale, tail.following);
      tail.text_end = word_end;
    } else if (has_following && tail.following == "percent") {
      tail.text_end = word_end;
    } else {
      tail.text_end = p;
    }
    return tail;
  }

  // Versions ("version 2.1", "v3") and dotted codes are kept as written; a short
  // dotted number is a decimal unless a release or a keeping word says otherwise.
  bool verbatim(const Run& run, const Tail& tail) const {
    bool decimal = false;
    if (!tail.percent_sign && !has(t_.decimal_keeper, tail.following))
      decimal = !tail.suffixed && run.short_run;
    std::u32string before = lower_slice(run.start >= 12 ? run.start - 12 : 0, run.start);
    while (!before.empty() && detail::is_ws(before.back())) before.pop_back();
    const std::string before_text = detail::utf8(before);
    if (ends_with(before_text, "version")) return run.groups >= 1 || run.v_prefixed;
    if (ends_with(before_text, "release")) decimal = true;
    return run.v_prefixed || run.groups >= 2 || (run.groups == 1 && decimal);
  }

  // The run and its tail as one number, or as a verbatim item.
  void add(const Run& run, const Tail& tail) {
    if (verbatim(run, tail)) {
      const std::size_t from = run.v_prefixed ? run.start : run.digits;
      const std::size_t to = run.v_prefixed ? tail.text_end : run.end;
      out_.verbatim.push_back(detail::utf8(c_.substr(from, to - from)));
      return;
    }
    std::u32string plain;
    for (std::size_t k = run.digits; k < run.end; ++k) {
      if (c_[k] != U',') plain.push_back(c_[k]);
    }
    if (std::optional<double> v = detail::parse_decimal(plain)) {
      SourceNumber num = counted(tail.following, tail.multiplier * (*v + (tail.half ? 0.5 : 0)));
      num.text = std::string(
          base::text::trim(detail::utf8(c_.substr(run.start, tail.text_end - run.start))));
      out_.numbers.push_back(std::move(num));
    }
  }

  const Tables& t_;
  const std::u32string c_;
  const std::size_t n_;
  SourceNumbers out_;
};

// Reads the numbers said in words, left to right, over lower-cased tokens with dashes
// made spaces: halves of a unit, years, then the general reading of a number.
class SpokenReader {
 public:
  explicit SpokenReader(std::string_view text) : t_(tables()) {
    std::string dashless(text);
    for (char& ch : dashless) {
      if (ch == '-') ch = ' ';
    }
    toks_ = tokens(dashless);
    w_.reserve(toks_.size());
    for (const std::string& tk : toks_) w_.push_back(detail::ascii_lower(tk));
  }

  std::vector<SourceNumber> read() {
    std::size_t i = 0;
    while (i < w_.size()) {
      if (std::optional<std::size_t> next = unit_and_a_half(i)) {
        i = *next;
      } else if (std::optional<std::size_t> next = half_a_unit(i)) {
        i = *next;
      } else if (!starts_number(i)) {
        ++i;
      } else if (std::optional<std::size_t> next = year(i)) {
        i = *next;
      } else {
        i = general(i);
      }
    }
    return std::move(out_);
  }

 private:
  // A number in words being read: the group below the scale words, the total above.
  struct Count {
    double group = 0;
    double total = 0;
    std::size_t at = 0;
  };

  const std::string& word(std::size_t k) const {
    static const std::string kNone;
    return k < w_.size() ? w_[k] : kNone;
  }
  std::optional<double> cardinal(std::size_t k) const { return find(t_.cardinal, word(k)); }
  bool is_scale(std::size_t k) const { return find(t_.scale, word(k)).has_value(); }
  bool is_unit(std::size_t k) const { return find(t_.unit, word(k)).has_value(); }
  bool and_a_half(std::size_t k) const {
    return word(k) == "and" && word(k + 1) == "a" && word(k + 2) == "half";
  }
  std::string joined(std::size_t from, std::size_t count) const {
    std::string s;
    for (std::size_t k = from; k < from + count && k < w_.size(); ++k) {
      if (!s.empty()) s.push_back(' ');
      s += toks_[k];
    }
    return s;
  }
  void add(std::string_view unit, double value, std::string text) {
    SourceNumber num = counted(unit, value);
    num.text = std::move(text);
    out_.push_back(std::move(num));
  }

  // "an hour and a half", "one minute and a half"
  std::optional<std::size_t> unit_and_a_half(std::size_t i) {
    const std::string& wi = w_[i];
    if (!((wi == "a" || wi == "an" || wi == "one") && is_unit(i + 1) && and_a_half(i + 2)))
      return std::nullopt;
    add(w_[i + 1], 1.5, joined(i, 5));
    return i + 5;
  }

  // "half an hour"
  std::optional<std::size_t> half_a_unit(std::size_t i) {
    if (!(w_[i] == "half" && (word(i + 1) == "a" || word(i + 1) == "an") && is_unit(i + 2)))
      return std::nullopt;
    add(w_[i + 2], 0.5, joined(i, 3));
    return i + 3;
  }

  // A cardinal word; a lone "one" only before a scale word or "and a half".
  bool starts_number(std::size_t i) const {
    if (!cardinal(i)) return false;
    return w_[i] != "one" || is_scale(i + 1) || and_a_half(i + 1);
  }

  // "nineteen eighty four", "twenty twenty", "nineteen oh five": a year where the words
  // and their context say so.
  std::optional<std::size_t> year(std::size_t i) {
    const double y = *cardinal(i);
    if (y < 11 || y > 20) return std::nullopt;
    std::optional<double> m2;
    std::size_t len = 0;
    bool tens = false;
    bool oh = false;
    std::optional<double> next = cardinal(i + 1);
    if (next && *next >= 10 && *next <= 19) {
      m2 = *next;
      len = 2;
    } else if (next && *next >= 20 && *next <= 90) {
      tens = true;
      std::optional<double> unit = cardinal(i + 2);
      if (unit && *unit >= 1 && *unit <= 9) {
        m2 = *next + *unit;
        len = 3;
      } else {
        m2 = *next;
        len = 2;
      }
    } else if (word(i + 1) == "oh") {
      std::optional<double> unit = cardinal(i + 2);
      if (unit && *unit >= 1 && *unit <= 9) {
        m2 = *unit;
        len = 3;
        oh = true;
      }
    }
    bool is_year = false;
    if (m2 && !is_scale(i + len)) {
      if (y == 19 || y == 20) {
        is_year = true;
      } else if (!is_unit(i + len) && !has(t_.counted_noun, word(i + len))) {
        const bool context = i > 0 && has(t_.year_context, w_[i - 1]);
        if (context || (len == 3 && tens && !oh)) is_year = !(y <= 12 && *m2 < 60);
      }
    }
    if (!is_year) return std::nullopt;
    SourceNumber num;
    num.value = y * 100 + *m2;
    num.text = toks_[i];
    out_.push_back(std::move(num));
    return i + len;
  }

  // A cardinal after the group's hundreds or in its tens slot ("forty two").
  bool take_cardinal(Count& n, double v) const {
    const double r = std::fmod(n.group, 100);
    const bool tens_slot = r >= 20 && r <= 90 && std::fmod(r, 10) == 0 && v <= 9;
    if (r != 0 && !tens_slot) return false;
    n.group += v;
    ++n.at;
    return true;
  }

  // "point" and single digits after it ("two point five").
  bool take_point(Count& n) const {
    if (!cardinal(n.at + 1)) return false;
    std::string digits;
    std::size_t q = n.at + 1;
    for (; q < w_.size(); ++q) {
      std::optional<double> dv = cardinal(q);
      if (!dv || *dv > 9) break;
      digits.push_back(static_cast<char>('0' + static_cast<int>(*dv)));
    }
    if (!digits.empty()) {
      if (std::optional<double> v = detail::parse_decimal(detail::shortest(n.group) + "." + digits))
        n.group = *v;
    }
    n.at = q;
    return true;
  }

  // One more word of the number; false when the word ends it.
  bool take(Count& n) const {
    const std::string& wk = w_[n.at];
    if (std::optional<double> v = find(t_.cardinal, wk)) return take_cardinal(n, *v);
    if (std::optional<double> v = find(t_.ordinal, wk)) {
      // "twenty first"
      if (n.group == 0 || std::fmod(n.group, 10) != 0) return false;
      n.group += *v;
      ++n.at;
      return true;
    }
    if (std::optional<double> d = find(t_.decade, wk)) {
      // "nineteen eighties", which ends the number
      if (n.group > 10 && n.group < 100) {
        n.group = n.group * 100 + *d;
        ++n.at;
      }
      return false;
    }
    if (wk == "hundred") {
      if (n.group == 0) return false;
      n.group *= 100;
      ++n.at;
      return true;
    }
    if (std::optional<double> s = find(t_.scale, wk)) {
      if (n.group == 0) return false;
      n.total += n.group * *s;
      n.group = 0;
      ++n.at;
      return true;
    }
    if (wk == "and") {
      // "two hundred and five"
      if (!cardinal(n.at + 1) || (n.group == 0 && n.total == 0)) return false;
      ++n.at;
      return true;
    }
    if (wk == "point") return take_point(n);
    return false;
  }

  // The general reading: the words of one number, then "and a half", a scale word and
  // the unit after it.
  std::size_t general(std::size_t i) {
    Count n;
    n.at = i;
    if (w_[i] == "one" && and_a_half(i + 1)) {
      n.group = 1;
      n.at = i + 1;
    }
    while (n.at < w_.size() && take(n)) {
    }
    double value = n.group + n.total;
    std::size_t s = n.at;
    if (n.total == 0 && and_a_half(s)) {
      value += 0.5;
      s += 3;
    }
    if (std::optional<double> sc = find(t_.scale, word(s))) {
      value *= *sc;
      ++s;
    }
    add(word(s), value, toks_[i]);
    return std::max(s, i + 1);
  }

  const Tables& t_;
  std::vector<std::string> toks_;
  std::vector<std::string> w_;
  std::vector<SourceNumber> out_;
};

}  // namespace

SourceNumbers digits(std::string_view text) { return DigitReader(text).read(); }

std::vector<SourceNumber> spoken(std::string_view text) { return SpokenReader(text).read(); }

SourceNumbers English::numbers(std::string_view sentence) const {
  SourceNumbers out = digits(sentence);
  for (SourceNumber& n : spoken(sentence)) out.numbers.push_back(std::move(n));
  detail::drop_non_finite(out.numbers);
  return out;
}

std::vector<double> English::values(std::string_view text) const {
  std::vector<double> out;
  const SourceNumbers read = numbers(text);
  for (const SourceNumber& n : read.numbers) {
    out.push_back(n.value);
    out.insert(out.end(), n.alternatives.begin(), n.alternatives.end());
  }
  for (const std::string& item : read.verbatim) {
    std::string_view rest = item;
    while (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
    if (std::optional<double> v = detail::parse_decimal(rest)) out.push_back(*v);
    std::size_t from = 0;
    while (from <= rest.size()) {
      std::size_t dot = rest.find('.', from);
      std::string_view piece =
          rest.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
      if (std::optional<double> v = detail::parse_decimal(piece)) out.push_back(*v);
      if (dot == std::string_view::npos) break;
      from = dot + 1;
    }
  }
  std::string dashless(text);
  for (char& ch : dashless) {
    if (ch == '-') ch = ' ';
  }
  const Tables& t = tables();
  std::vector<std::string> w = tokens(dashless);
  for (std::string& tk : w) tk = detail::ascii_lower(tk);
  for (std::size_t k = 0; k < w.size(); ++k) {
    if (std::optional<double> v = find(t.target_word, w[k])) {
      out.push_back(*v);
    } else if (std::optional<double> mo = find(t.month, w[k])) {
      out.push_back(*mo);
    } else if (std::optional<double> o = find(t.ordinal, w[k])) {
      out.push_back(*o);
    } else if ((w[k] == "a" || w[k] == "an") && k + 1 < w.size()) {
      if (std::optional<double> s = find(t.scale, w[k + 1])) out.push_back(*s);
    }
  }
  return out;
}

}  // namespace lumra::numguard::lang::en
