#include "lang/ko_detail.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lumra/base/text.hpp"
#include "util.hpp"

namespace lumra::numguard::lang::ko {

namespace {

using detail::is_digit;
using detail::is_hangul;
using detail::single;

constexpr std::string_view kFile = "numguard_ko.tsv";

struct Word {
  std::u32string word;
  double value = 0;
};

struct Approximate {
  std::u32string word;
  double first = 0;
  double second = 0;
};

struct Tables {
  std::vector<Word> sino_digits, small_units, big_units, native_tens, native_units, day_words;
  std::vector<Word> time_units;  // value holds the kind
  std::vector<std::u32string> counters, attached_counters, money_counters, pause_tens;
  std::u32string followers;
  std::vector<Word> spoken_digits;
  std::vector<Approximate> approximate;
  std::u32string sino_chars;
  detail::CharSet sino_set, follower_set;
  // Native numerals as the source side reads them, and as the translation side does
  // (there with every unit word and the day words; `value` < 0 marks nothing).
  std::vector<Word> native_candidates;
  struct Candidate {
    std::u32string word;
    double value = 0;
    bool day = false;
  };
  std::vector<Candidate> word_candidates;
};

std::vector<Word> words(std::string_view name) {
  std::vector<Word> out;
  for (const detail::Entry& e : detail::table(kFile, name)) out.push_back(Word{e.chars, e.value});
  return out;
}

std::vector<std::u32string> plain(std::string_view name) {
  return detail::table_chars(kFile, name);
}

const Tables& tables() {
  static const Tables t = [] {
    Tables t;
    t.sino_digits = words("SINO_DIGITS");
    t.small_units = words("SMALL_UNITS");
    t.big_units = words("BIG_UNITS");
    t.native_tens = words("NATIVE_TENS");
    t.native_units = words("NATIVE_UNITS");
    t.day_words = words("DAY_WORDS");
    t.time_units = words("TIME_UNITS");
    t.counters = plain("COUNTERS");
    t.attached_counters = plain("ATTACHED_COUNTERS");
    t.money_counters = plain("MONEY_COUNTERS");
    t.pause_tens = plain("PAUSE_TENS");
    for (const std::u32string& f : plain("FOLLOWERS")) t.followers += f;
    t.spoken_digits = words("SPOKEN_DIGITS");
    for (const detail::Entry& e : detail::table(kFile, "APPROXIMATE")) {
      Approximate a;
      a.word = e.chars;
      std::vector<std::string_view> parts = base::text::split_whitespace(e.tag);
      if (parts.size() == 2) {
        a.first = detail::parse_decimal(parts[0]).value_or(0);
        a.second = detail::parse_decimal(parts[1]).value_or(0);
      }
      t.approximate.push_back(std::move(a));
    }
    for (const auto* list : {&t.sino_digits, &t.small_units, &t.big_units}) {
      for (const Word& w : *list) t.sino_chars += w.word;
    }
    for (const Word& tens : t.native_tens) {
      for (const Word& unit : t.native_units) {
        t.native_candidates.push_back(Word{tens.word + unit.word, tens.value + unit.value});
        t.word_candidates.push_back({tens.word + unit.word, tens.value + unit.value, false});
      }
    }
    for (const Word& unit : t.native_units) {
      t.word_candidates.push_back({unit.word, unit.value, false});
      if (unit.word == U"한" || unit.word == U"하나" || unit.word == U"둘" || unit.word == U"셋" ||
          unit.word == U"넷") {
        continue;
      }
      t.native_candidates.push_back(unit);
    }
    for (const Word& tens : t.native_tens) {
      t.native_candidates.push_back(tens);
      t.word_candidates.push_back({tens.word, tens.value, false});
    }
    for (const Word& d : t.day_words) t.word_candidates.push_back({d.word, d.value, true});
    t.sino_set = detail::CharSet(t.sino_chars);
    t.follower_set = detail::CharSet(t.followers);
    return t;
  }();
  return t;
}

bool is_follower(char32_t c) { return tables().follower_set.contains(c); }

bool starts(std::u32string_view s, std::u32string_view prefix) { return s.starts_with(prefix); }

bool ends_alnum(std::u32string_view w) { return !w.empty() && detail::is_alnum(w.back()); }

bool is_big_unit(char32_t c) { return single(tables().big_units, c) != nullptr; }

double inf() { return std::numeric_limits<double>::infinity(); }

// The number after a half, as both the digit pass and the native numerals read it.
void apply_half(std::optional<HalfReading> half, SourceNumber& n) {
  if (!half) return;
  switch (half->kind) {
    case SECONDS:
    case YEARS:
      n.value = half->value;
      n.kind = half->kind;
      break;
    case MINUTES:
    case HOURS:
      n.value = half->value;
      n.kind = half->kind;
      n.alternatives = {half->value * 60};
      break;
    case CENTURIES:
      n.value = half->value;
      n.kind = half->kind;
      n.alternatives = {half->value * 100};
      break;
    default:
      break;
  }
}

bool decided(std::optional<HalfReading> half) {
  return half && (half->kind == SECONDS || half->kind == YEARS || half->kind == MINUTES ||
                  half->kind == HOURS || half->kind == CENTURIES);
}

std::u32string lower(std::u32string_view s) {
  return detail::chars(base::text::lower(detail::utf8(s)));
}

// A decimal run from `k`: digits, and "." only when a digit follows.
std::size_t decimal_run_end(std::u32string_view c, std::size_t k) {
  std::size_t j = k;
  while (j < c.size() &&
         (is_digit(c[j]) || (c[j] == U'.' && j + 1 < c.size() && is_digit(c[j + 1])))) {
    ++j;
  }
  return j;
}

}  // namespace

const std::vector<std::u32string>& counters() { return tables().counters; }
const std::vector<std::u32string>& attached_counters() { return tables().attached_counters; }
const std::vector<std::u32string>& money_counters() { return tables().money_counters; }

// --- word functions ----------------------------------------------------------------------

std::u32string_view core(std::u32string_view w) {
  while (!w.empty() && !detail::is_alnum(w.front())) w.remove_prefix(1);
  while (!w.empty() && !detail::is_alnum(w.back())) w.remove_suffix(1);
  return w;
}

bool is_sino(char32_t c) { return tables().sino_set.contains(c); }

bool word_at(std::u32string_view chars, std::size_t at, std::u32string_view word) {
  const std::size_t m = word.size();
  if (at > chars.size() || m > chars.size() - at) return false;
  if (chars.compare(at, m, word) != 0) return false;
  if (at + m < chars.size() && is_hangul(chars[at + m]) && !is_follower(chars[at + m]))
    return false;
  return true;
}

bool counted(std::u32string_view word, const std::vector<std::u32string>& list) {
  for (const std::u32string& counter : list) {
    if (!starts(word, counter)) continue;
    std::u32string_view rest = word.substr(counter.size());
    if (rest.size() > 4) continue;
    if (!std::all_of(rest.begin(), rest.end(), [](char32_t c) { return is_hangul(c); })) continue;
    if (rest.empty() || is_follower(rest.front())) return true;
  }
  return false;
}

std::optional<double> sino_value(std::u32string_view text) {
  if (text.empty()) return std::nullopt;
  const Tables& t = tables();
  double total = 0;
  double section = 0;
  double pending = 0;
  bool has_pending = false;
  double last_big = inf();
  double last_small = inf();
  for (char32_t c : text) {
    if (const Word* d = single(t.sino_digits, c)) {
      if (has_pending) return std::nullopt;
      pending = d->value;
      has_pending = true;
    } else if (const Word* u = single(t.small_units, c)) {
      if (u->value >= last_small) return std::nullopt;
      section += has_pending ? pending * u->value : u->value;
      last_small = u->value;
      pending = 0;
      has_pending = false;
    } else if (const Word* big = single(t.big_units, c)) {
      if (big->value >= last_big) return std::nullopt;
      double s = section + pending;
      if (s == 0) s = 1;
      total += s * big->value;
      section = 0;
      last_small = inf();
      last_big = big->value;
      pending = 0;
      has_pending = false;
    } else {
      return std::nullopt;
    }
  }
  return total + section + pending;
}

std::u32string spoken_amount(std::u32string_view word) {
  std::size_t n = 0;
  while (n < word.size() && is_sino(word[n])) ++n;
  return std::u32string(word.substr(0, n));
}

std::optional<SourceNumber> sino_word(std::u32string_view word) {
  if (starts(word, U"천만에")) return std::nullopt;
  const std::u32string p = spoken_amount(word);
  if (p.size() < 2) return std::nullopt;
  if (p.find_first_of(U"십백천") == std::u32string::npos) return std::nullopt;
  std::optional<double> v = sino_value(p);
  if (!v || *v < 10) return std::nullopt;
  SourceNumber n;
  n.text = detail::utf8(p);
  n.value = *v;
  return n;
}

std::optional<std::pair<std::u32string, double>> native_word(std::u32string_view word) {
  const Word* best = nullptr;
  for (const Word& cand : tables().native_candidates) {
    if (starts(word, cand.word) && (!best || cand.word.size() >= best->word.size())) best = &cand;
  }
  if (!best) return std::nullopt;
  return std::make_pair(best->word, best->value);
}

std::optional<PointReading> point_digits(std::u32string_view word) {
  const Tables& t = tables();
  std::size_t n = 0;
  std::string mapped;
  while (n < word.size()) {
    const Word* d = single(t.spoken_digits, word[n]);
    if (!d) break;
    mapped.push_back(static_cast<char>('0' + static_cast<int>(d->value)));
    ++n;
  }
  std::u32string_view rest = word.substr(n);
  if (!rest.empty() && !is_follower(rest.front()) && !starts(rest, U"퍼센트") &&
      !starts(rest, U"프로") && !starts(rest, U"배") && !starts(rest, U"%")) {
    return std::nullopt;
  }
  if (n == 0) return std::nullopt;
  PointReading r;
  r.rest = rest;
  const bool final_consonant = n >= 2 && (word[n - 2] - 0xAC00) % 28 != 0 && is_hangul(word[n - 2]);
  if (n >= 2 && word[n - 1] == U'이' && final_consonant) {
    r.digits = mapped.substr(0, mapped.size() - 1);
    r.alternative = mapped;
  } else {
    r.digits = mapped;
  }
  return r;
}

std::optional<UnitReading> time_unit(std::u32string_view chars, std::size_t from) {
  for (const Word& u : tables().time_units) {
    if (!detail::at(chars, from, u.word)) continue;
    const std::size_t after = from + u.word.size();
    bool ok = false;
    if (after >= chars.size() || !is_hangul(chars[after])) {
      ok = true;
    } else if (is_follower(chars[after])) {
      ok = !(u.word == U"분" && chars[after] == U'의');
    } else if (chars[after] == U'간') {
      ok = true;
    }
    if (ok) return UnitReading{static_cast<std::uint8_t>(u.value), u.word.size()};
  }
  return std::nullopt;
}

std::optional<HalfReading> half_after(std::u32string_view chars, std::size_t at, bool attached,
                                      double x) {
  if (at < chars.size() && chars[at] == U' ') ++at;
  if (attached) {
    if (word_at(chars, at, U"반")) return HalfReading{ANY, x + 0.5};
    return std::nullopt;
  }
  std::size_t n = 0;
  while (at + n < chars.size() && is_hangul(chars[at + n])) ++n;
  if (n == 0 || chars[at] == U'반') return std::nullopt;
  std::size_t unit = 0;
  if (word_at(chars, at + 1, U"반")) {
    unit = 1;
  } else if (n >= 2 && word_at(chars, at + 2, U"반")) {
    unit = 2;
  } else if (n <= 2 && at + n < chars.size() && chars[at + n] == U' ' &&
             word_at(chars, at + n + 1, U"반")) {
    unit = n;
  } else {
    return std::nullopt;
  }
  const std::u32string_view word = chars.substr(at, unit);
  std::uint8_t kind = ANY;
  for (const Word& u : tables().time_units) {
    if (u.word == word) {
      kind = static_cast<std::uint8_t>(u.value);
      break;
    }
  }
  return HalfReading{kind, x + 0.5};
}

std::vector<double> on_the_clock(std::u32string_view text, double x) {
  if (starts(text, U"시") && !starts(text, U"시간") && x == std::floor(x) && x >= 1 && x <= 12) {
    return {x == 12 ? 0 : x + 12};
  }
  return {};
}

// --- source side -------------------------------------------------------------------------

namespace {

// Reads numbers written with digits and the unit characters after them ("3만 5천",
// "2억3천만 원"), left to right; versions are kept as written.
class DigitReader {
 public:
  DigitReader(std::u32string_view chars, SourceNumbers& out)
      : t_(tables()), c_(chars), n_(chars.size()), out_(out) {}

  void read() {
    std::size_t i = 0;
    while (i < n_) {
      const std::optional<bool> v_prefixed = run_start(i);
      if (!v_prefixed) {
        ++i;
        continue;
      }
      const Run run = run_at(i, *v_prefixed);
      if (run.glued) {
        i = run.end;
        continue;
      }
      if (version(run)) {
        out_.verbatim.push_back(detail::utf8(c_.substr(run.start, run.end - run.start)));
        i = run.end;
        continue;
      }
      std::u32string plain;
      for (std::size_t k = run.digits; k < run.end; ++k) {
        if (c_[k] != U',') plain.push_back(c_[k]);
      }
      std::optional<double> first = detail::parse_decimal(plain);
      if (!first) {
        i = std::max(run.end, i + 1);
        continue;
      }
      i = std::max(add(run, units_after(*first, run.end)), i + 1);
    }
  }

 private:
  struct Run {
    std::size_t start = 0;   // at a "v" prefix
    std::size_t digits = 0;  // the first digit
    std::size_t end = 0;
    std::size_t groups = 0;  // dotted groups after the first
    bool v_prefixed = false;
    bool glued = false;  // letters follow: a code, skipped whole
  };

  // The number so far: digits not yet multiplied, the section below 만 and the total.
  struct Units {
    double num = 0;
    bool pending = true;
    double total = 0;
    double section = 0;
    std::size_t end = 0;
  };

  const Word* small(std::size_t q) const {
    return q < n_ ? single(t_.small_units, c_[q]) : nullptr;
  }
  const Word* big(std::size_t q) const { return q < n_ ? single(t_.big_units, c_[q]) : nullptr; }

  // A digit that starts a run: not after a letter, digit or dot, unless a lone "v"
  // leads it. Nothing otherwise; else whether the "v" is there.
  std::optional<bool> run_start(std::size_t i) const {
    if (!is_digit(c_[i])) return std::nullopt;
    const bool v = i > 0 && (c_[i - 1] == U'v' || c_[i - 1] == U'V') &&
                   (i == 1 || !detail::is_alnum(c_[i - 2]));
    const bool may_start = i == 0 || (detail::is_ascii_alnum(c_[i - 1]) && v) ||
                           (!detail::is_ascii_alnum(c_[i - 1]) && c_[i - 1] != U'.');
    if (!may_start) return std::nullopt;
    return v;
  }

  // The run: digits, thousands commas and dotted groups; with letters after it, the
  // whole alphanumeric code.
  Run run_at(std::size_t i, bool v_prefixed) const {
    Run run;
    run.v_prefixed = v_prefixed;
    run.digits = i;
    run.start = v_prefixed ? i - 1 : i;
    std::size_t j = detail::grouped_digits_end(c_, i);
    while (j + 1 < n_ && c_[j] == U'.' && is_digit(c_[j + 1])) {
      ++run.groups;
      ++j;
      while (j < n_ && is_digit(c_[j])) ++j;
    }
    if (j < n_ && detail::is_ascii_letter(c_[j])) {
      while (j < n_ && detail::is_ascii_alnum(c_[j])) ++j;
      run.glued = true;
    }
    run.end = j;
    return run;
  }

  // Two dots or a "v" make a version; one dot does when 버전 or "version" stands
  // right before or after.
  bool version(const Run& run) const {
    if (run.groups >= 2 || run.v_prefixed) return true;
    if (run.groups != 1) return false;
    const std::size_t s = run.start;
    std::u32string before = lower(c_.substr(s >= 10 ? s - 10 : 0, std::min<std::size_t>(s, 10)));
    while (!before.empty() && detail::is_ws(before.back())) before.pop_back();
    std::u32string after = lower(c_.substr(run.end, std::min<std::size_t>(10, n_ - run.end)));
    std::size_t lead = 0;
    while (lead < after.size() && detail::is_ws(after[lead])) ++lead;
    const std::u32string_view a = std::u32string_view(after).substr(lead);
    return before.ends_with(U"버전") || before.ends_with(U"version") || a.starts_with(U"버전") ||
           a.starts_with(U"version");
  }

  // Unit characters at `q` (a space before them allowed by the caller): 십, 백, 천
  // multiply the pending digits into the section, 만, 억, 조 the section into the
  // total; a big unit may follow another (천만). False when there is none.
  bool take_units(Units& u, std::size_t& q) const {
    bool unit_read = false;
    while (true) {
      if (const Word* s = small(q)) {
        u.section += u.pending ? u.num * s->value : s->value;
      } else if (const Word* b = big(q)) {
        double sum = u.section + (u.pending ? u.num : 0);
        if (sum == 0) sum = 1;
        u.total += sum * b->value;
        u.section = 0;
      } else {
        break;
      }
      u.pending = false;
      unit_read = true;
      u.end = q + 1;
      if (big(q + 1)) {
        ++q;
        continue;
      }
      break;
    }
    return unit_read;
  }

  // Units and further digits after the run ("3만 5천"), as far as they go.
  Units units_after(double first, std::size_t p) const {
    Units u;
    u.num = first;
    u.end = p;
    while (true) {
      std::size_t q = p < n_ && c_[p] == U' ' ? p + 1 : p;
      if (!take_units(u, q)) {
        u.end = p;
        break;
      }
      std::size_t r = q + 1;
      if (r < n_ && c_[r] == U' ') ++r;
      if (r < n_ && is_digit(c_[r])) {
        const std::size_t e = decimal_run_end(c_, r);
        u.num = detail::parse_decimal(c_.substr(r, e - r)).value_or(0);
        u.pending = true;
        p = e;
        continue;
      }
      u.end = q + 1;
      break;
    }
    return u;
  }

  // The number with a "%" sign, a half after it ("3시간 반") or its readings on the
  // clock; gives where its text ends.
  std::size_t add(const Run& run, Units u) {
    bool percent = false;
    if (u.end < n_ && c_[u.end] == U'%') {
      ++u.end;
      percent = true;
    }
    SourceNumber number;
    number.value = u.total + u.section + (u.pending ? u.num : 0);
    number.text =
        std::string(base::text::trim(detail::utf8(c_.substr(run.digits, u.end - run.digits))));
    std::optional<HalfReading> half;
    if (u.total == 0 && u.section == 0 && !percent)
      half = half_after(c_, u.end, false, number.value);
    if (decided(half)) {
      apply_half(half, number);
    } else {
      std::u32string_view next = c_.substr(u.end, std::min<std::size_t>(3, n_ - u.end));
      while (!next.empty() && detail::is_ws(next.front())) next.remove_prefix(1);
      number.alternatives = on_the_clock(next, number.value);
    }
    out_.numbers.push_back(std::move(number));
    return u.end;
  }

  const Tables& t_;
  const std::u32string_view c_;
  const std::size_t n_;
  SourceNumbers& out_;
};

}  // namespace

void source_digits(std::u32string_view chars, SourceNumbers& out) {
  DigitReader(chars, out).read();
}

namespace {

// The words from `from` on, joined by single spaces, long enough for a half to be read.
std::u32string words_from(const std::vector<std::u32string>& w, std::size_t from) {
  std::u32string out;
  for (std::size_t k = from; k < w.size() && out.size() < 24; ++k) {
    if (!out.empty()) out.push_back(U' ');
    out += w[k];
  }
  return out;
}

std::optional<double> sino_only_value(std::u32string_view w) {
  if (w.empty() || !std::all_of(w.begin(), w.end(), [](char32_t c) { return is_sino(c); })) {
    return std::nullopt;
  }
  return sino_value(w);
}

}  // namespace

namespace {

// Reads numbers said in words, word by word: spoken decimals, amounts over several
// words, Sino-Korean numerals, native numerals with counters and day counts.
class WordReader {
 public:
  WordReader(std::string_view sentence, SourceNumbers& out) : t_(tables()), out_(out) {
    for (std::string_view piece : base::text::split_whitespace(sentence)) {
      w_.push_back(detail::chars(piece));
    }
  }

  void read() {
    std::size_t i = 0;
    while (i < w_.size()) {
      if (std::optional<std::size_t> next = spoken_decimal(i)) {
        i = *next;
      } else if (std::optional<std::size_t> next = amount(i)) {
        i = *next;
      } else {
        (void)(sino(i) || native(i) || day_count(i));
        ++i;
      }
    }
  }

 private:
  // 영 점 오 퍼센트, 버전 이 점 오: a decimal with a mark after it, or a version.
  std::optional<std::size_t> spoken_decimal(std::size_t i) {
    const std::size_t m = w_.size();
    const std::u32string_view W = core(w_[i]);
    std::optional<double> base_value;
    if (W == U"영" || W == U"공") {
      base_value = 0;
    } else {
      base_value = sino_only_value(W);
    }
    std::optional<PointReading> r;
    if (base_value && ends_alnum(w_[i]) && i + 2 < m && w_[i + 1] == U"점") {
      r = point_digits(core(w_[i + 2]));
    }
    if (!r) return std::nullopt;
    std::vector<std::string> groups = {r->digits};
    const std::u32string_view word2 = core(w_[i + 2]);
    std::u32string text = std::u32string(W) + U" 점 " +
                          std::u32string(word2.substr(0, word2.size() - r->rest.size()));
    std::size_t used = 3;
    std::u32string following;
    PointReading last = *r;
    while (true) {
      if (!last.rest.empty()) {
        following = std::u32string(last.rest);
        break;
      }
      if (!ends_alnum(w_[i + used - 1])) break;
      if (i + used >= m) break;
      if (w_[i + used] != U"점") {
        following = std::u32string(core(w_[i + used]));
        break;
      }
      std::optional<PointReading> more;
      if (i + used + 1 < m) more = point_digits(core(w_[i + used + 1]));
      if (!more) {
        following = U"점";
        break;
      }
      groups.push_back(more->digits);
      const std::u32string_view wd = core(w_[i + used + 1]);
      text += U" 점 " + std::u32string(wd.substr(0, wd.size() - more->rest.size()));
      used += 2;
      last = *more;
    }
    if (says_version(i, following)) {
      std::string item = detail::shortest(*base_value);
      for (const std::string& g : groups) item += "." + g;
      out_.verbatim.push_back(std::move(item));
      return i + used;
    }
    const bool marked = following.starts_with(U"퍼센트") || following.starts_with(U"프로") ||
                        following.starts_with(U"배") || following.starts_with(U"%");
    if (groups.size() != 1 || !marked) return std::nullopt;
    const std::string head = detail::shortest(*base_value) + ".";
    std::optional<double> value = detail::parse_decimal(head + r->digits);
    if (!value) return std::nullopt;
    SourceNumber num;
    num.text = detail::utf8(text);
    num.value = *value;
    if (r->alternative) {
      if (std::optional<double> alt = detail::parse_decimal(head + *r->alternative)) {
        num.alternatives.push_back(*alt);
      }
    }
    out_.numbers.push_back(std::move(num));
    return i + 3;
  }

  // 버전 after the decimal, or "version" / 버전 before it.
  bool says_version(std::size_t i, const std::u32string& following) const {
    if (following.starts_with(U"버전")) return true;
    if (i == 0 || !ends_alnum(w_[i - 1])) return false;
    const std::u32string p = lower(core(w_[i - 1]));
    return p == U"version" || p.ends_with(U"버전") || (p.starts_with(U"버전") && p.size() <= 4);
  }

  // 삼억 오천만 원: an amount over several words, or one word with a money counter.
  std::optional<std::size_t> amount(std::size_t i) {
    const std::size_t m = w_.size();
    const std::u32string_view W = core(w_[i]);
    if (!(W.size() >= 2 && std::all_of(W.begin(), W.end(), [](char32_t c) { return is_sino(c); }) &&
          (W.back() == U'만' || W.back() == U'억' || W.back() == U'조') && ends_alnum(w_[i])))
      return std::nullopt;
    std::vector<std::u32string> parts = {std::u32string(W)};
    std::u32string joined(W);
    while (i + parts.size() < m) {
      const std::size_t j = i + parts.size();
      const std::u32string_view next = core(w_[j]);
      const std::u32string p = spoken_amount(next);
      const std::u32string_view rest = next.substr(p.size());
      const bool has_unit = p.find_first_of(U"십백천만억조") != std::u32string::npos;
      const bool rest_ok = rest.empty() || is_follower(rest.front()) || rest.starts_with(U"원") ||
                           rest.starts_with(U"달러");
      if (!has_unit || !rest_ok || !sino_value(joined + p)) break;
      joined += p;
      parts.push_back(p);
      if (!(rest.empty() && ends_alnum(w_[j]) &&
            (p.back() == U'만' || p.back() == U'억' || p.back() == U'조'))) {
        break;
      }
    }
    bool applies = parts.size() > 1;
    if (!applies) {
      applies = i + 1 < m && counted(core(w_[i + 1]), t_.money_counters) && !sino_word(W);
    }
    if (!applies) return std::nullopt;
    std::optional<double> v = sino_value(joined);
    if (!v || *v < 10) return std::nullopt;
    SourceNumber num;
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (k) num.text.push_back(' ');
      num.text += detail::utf8(parts[k]);
    }
    num.value = *v;
    out_.numbers.push_back(std::move(num));
    return i + parts.size();
  }

  // 이십오: a Sino-Korean numeral.
  bool sino(std::size_t i) {
    std::optional<SourceNumber> num = sino_word(core(w_[i]));
    if (!num) return false;
    out_.numbers.push_back(std::move(*num));
    return true;
  }

  // 스물다섯 살, 세 시간 반, 세시: a native numeral with its counter, here or in the
  // next word.
  bool native(std::size_t i) {
    const std::u32string_view W = core(w_[i]);
    std::optional<std::pair<std::u32string, double>> nat = native_word(W);
    if (!nat) return false;
    std::u32string next;
    std::u32string after;
    if (ends_alnum(w_[i]) && i + 1 < w_.size() && !core(w_[i + 1]).empty()) {
      next = std::u32string(core(w_[i + 1]));
      after = words_from(w_, i + 1);
    }
    const double v = nat->second;
    const std::u32string_view tail = W.substr(nat->first.size());
    std::u32string counter;
    std::u32string context;
    bool ok = false;
    if (tail.empty()) {
      ok = counted(next, t_.counters);
      counter = next;
      context = after;
    } else {
      ok = counted(tail, t_.attached_counters);
      counter = std::u32string(tail);
      context = std::u32string(tail) + (after.empty() ? U"" : U" " + after);
    }
    if (!ok) return false;
    SourceNumber num;
    num.text = detail::utf8(W);
    num.value = v;
    std::optional<HalfReading> half = half_after(context, 0, false, v);
    if (decided(half)) {
      apply_half(half, num);
    } else {
      num.alternatives = on_the_clock(counter, v);
    }
    out_.numbers.push_back(std::move(num));
    return true;
  }

  // 이틀, 열흘간: a day count.
  bool day_count(std::size_t i) {
    const std::u32string_view W = core(w_[i]);
    if (W.size() < 2) return false;
    for (const Word& d : t_.day_words) {
      if (d.value > 1 && W.starts_with(d.word)) {
        SourceNumber num;
        num.text = detail::utf8(W);
        num.value = d.value;
        out_.numbers.push_back(std::move(num));
        return true;
      }
    }
    return false;
  }

  const Tables& t_;
  std::vector<std::u32string> w_;
  SourceNumbers& out_;
};

}  // namespace

void source_words(std::string_view sentence, SourceNumbers& out) {
  WordReader(sentence, out).read();
}

SourceNumbers Korean::numbers(std::string_view sentence) const {
  SourceNumbers out;
  source_digits(detail::chars(sentence), out);
  source_words(sentence, out);
  detail::drop_non_finite(out.numbers);
  return out;
}

// --- translation side ----------------------------------------------------------------------

namespace {

struct Timed {
  double value = 0;
  std::size_t end = 0;
};

std::optional<Timed> times(std::u32string_view c, std::size_t k) {
  if (k >= c.size() || !is_digit(c[k])) return std::nullopt;
  const std::size_t e = decimal_run_end(c, k);
  std::optional<double> v = detail::parse_decimal(c.substr(k, e - k));
  if (!v) return std::nullopt;
  return Timed{*v, e};
}

std::size_t skip_space(std::u32string_view c, std::size_t p) {
  return p < c.size() && c[p] == U' ' ? p + 1 : p;
}

void digit_amounts(std::u32string_view chars, std::vector<Amount>& out) {
  const Tables& t = tables();
  const std::size_t n = chars.size();
  std::size_t k = 0;
  while (k < n) {
    if (!is_digit(chars[k])) {
      ++k;
      continue;
    }
    std::vector<double> collected;
    double total = 0;
    double section = 0;
    double last_run = 0;
    std::size_t p = k;
    std::size_t end = k;
    while (true) {
      const std::size_t e = decimal_run_end(chars, p);
      last_run = detail::parse_decimal(chars.substr(p, e - p)).value_or(0);
      collected.push_back(last_run);
      end = e;
      std::size_t q = skip_space(chars, e);
      bool unit = false;
      while (q < n) {
        if (const Word* u = single(t.small_units, chars[q])) {
          section += last_run * u->value;
        } else if (const Word* b = single(t.big_units, chars[q])) {
          double s = section + last_run;
          if (s == 0) s = 1;
          total += s * b->value;
          section = 0;
        } else {
          break;
        }
        last_run = 0;
        unit = true;
        end = q + 1;
        if (q + 1 < n && is_big_unit(chars[q + 1])) {
          ++q;
          continue;
        }
        break;
      }
      if (!unit) break;
      const std::size_t r = skip_space(chars, end);
      if (r < n && is_digit(chars[r])) {
        p = r;
        continue;
      }
      break;
    }
    collected.push_back(total + section + last_run);
    std::size_t u = end;
    if (u < n && chars[u] == U'여') ++u;
    u = skip_space(chars, u);
    std::uint8_t kind = ANY;
    if (std::optional<UnitReading> tu = time_unit(chars, u)) kind = tu->kind;
    for (double v : collected) out.push_back(Amount{v, kind});
    k = std::max(end, k + 1);
  }
}

std::optional<std::pair<std::size_t, double>> word_number(std::u32string_view c, std::size_t k,
                                                          bool& day) {
  const Tables::Candidate* best = nullptr;
  for (const Tables::Candidate& cand : tables().word_candidates) {
    if (detail::at(c, k, cand.word) && (!best || cand.word.size() >= best->word.size())) {
      best = &cand;
    }
  }
  if (!best) return std::nullopt;
  day = best->day;
  return std::make_pair(best->word.size(), best->value);
}

void halves_and_compounds(std::u32string_view chars, std::vector<Amount>& out) {
  const std::size_t n = chars.size();
  for (std::size_t k = 0; k < n; ++k) {
    const char32_t p = k > 0 ? chars[k - 1] : 0;
    if (is_digit(chars[k])) {
      if (k > 0 && (is_digit(p) || p == U'.')) continue;
      std::optional<Timed> first = times(chars, k);
      if (!first) continue;
      const double v = first->value;
      if (std::optional<HalfReading> h = half_after(chars, first->end, false, v)) {
        out.push_back(Amount{h->value, h->kind});
        continue;
      }
      std::size_t q = skip_space(chars, first->end);
      std::optional<UnitReading> u = time_unit(chars, q);
      if (!u) continue;
      q = skip_space(chars, q + u->length);
      std::optional<Timed> second = times(chars, q);
      if (!second) continue;
      const double m = second->value;
      const std::size_t f = skip_space(chars, second->end);
      std::optional<UnitReading> u2 = time_unit(chars, f);
      if (u->kind == HOURS && u2 && u2->kind == MINUTES) {
        out.push_back(Amount{v + m / 60, HOURS});
      } else if (u->kind == MINUTES && u2 && u2->kind == SECONDS) {
        out.push_back(Amount{v + m / 60, MINUTES});
      } else if (u->kind == YEARS && word_at(chars, f, U"개월")) {
        out.push_back(Amount{v + m / 12, YEARS});
      }
      continue;
    }
    if (k > 0 && (is_digit(p) || is_hangul(p))) continue;
    bool day = false;
    std::optional<std::pair<std::size_t, double>> word = word_number(chars, k, day);
    if (!word) continue;
    if (std::optional<HalfReading> h = half_after(chars, k + word->first, day, word->second)) {
      out.push_back(Amount{h->value, h->kind});
    }
  }
}

void word_values(std::u32string_view chars, std::vector<double>& out) {
  const Tables& t = tables();
  const std::size_t n = chars.size();
  // Sino-Korean runs, read loosely.
  for (std::size_t i = 0; i < n;) {
    if (!is_sino(chars[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < n && is_sino(chars[j])) ++j;
    if (j - i >= 2) {
      double total = 0;
      double section = 0;
      std::optional<double> digit;
      for (std::size_t k = i; k < j; ++k) {
        if (const Word* d = single(t.sino_digits, chars[k])) {
          digit = d->value;
        } else if (const Word* u = single(t.small_units, chars[k])) {
          section += digit.value_or(1) * u->value;
          digit.reset();
        } else if (const Word* b = single(t.big_units, chars[k])) {
          double s = section + digit.value_or(0);
          if (s == 0) s = 1;
          total += s * b->value;
          section = 0;
          digit.reset();
        }
      }
      const double v = total + section + digit.value_or(0);
      if (v >= 10) out.push_back(v);
    }
    i = j;
  }
  // Native numerals before a counter or a pause.
  auto pause = [&](std::u32string_view w) -> bool {
    std::size_t from = 0;
    while (true) {
      const std::size_t pos = chars.find(w, from);
      if (pos == std::u32string_view::npos) return false;
      from = pos + 1;
      if (pos > 0 && is_hangul(chars[pos - 1])) continue;
      std::size_t q = pos + w.size();
      std::size_t syllables = 0;
      while (q < n && is_hangul(chars[q]) && syllables <= 3) {
        ++q;
        ++syllables;
      }
      if (syllables > 3) continue;
      if (q == n || detail::is_ws(chars[q]) || chars[q] == U'.' || chars[q] == U',' ||
          chars[q] == U'?' || chars[q] == U'!') {
        return true;
      }
    }
  };
  for (const Word& u : t.native_units) {
    if (pause(u.word)) out.push_back(u.value);
  }
  for (const std::u32string& tens : t.pause_tens) {
    if (!pause(tens)) continue;
    for (const Word& w : t.native_tens) {
      if (w.word == tens) {
        out.push_back(w.value);
        break;
      }
    }
  }
  // Tens and units: 스물다섯. Every pair found in one pass over the text, then given in
  // the tables' order.
  std::vector<bool> pair_found(t.native_tens.size() * t.native_units.size(), false);
  for (std::size_t at = 0; at < n; ++at) {
    const std::u32string_view rest = chars.substr(at);
    for (std::size_t i = 0; i < t.native_tens.size(); ++i) {
      const std::u32string_view tens = t.native_tens[i].word;
      if (!rest.starts_with(tens)) continue;
      const std::u32string_view after = rest.substr(tens.size());
      for (std::size_t j = 0; j < t.native_units.size(); ++j) {
        if (after.starts_with(t.native_units[j].word))
          pair_found[i * t.native_units.size() + j] = true;
      }
    }
  }
  for (std::size_t i = 0; i < t.native_tens.size(); ++i) {
    for (std::size_t j = 0; j < t.native_units.size(); ++j) {
      if (pair_found[i * t.native_units.size() + j]) {
        out.push_back(t.native_tens[i].value + t.native_units[j].value);
      }
    }
  }
  // Approximate pairs: 두세.
  for (const Approximate& a : t.approximate) {
    if (detail::contains(chars, a.word)) {
      out.push_back(a.first);
      out.push_back(a.second);
    }
  }
  for (const Word& d : t.day_words) {
    if (detail::contains(chars, d.word)) out.push_back(d.value);
  }
}

}  // namespace

std::vector<Amount> Korean::amounts(std::string_view text) const {
  std::string clean;
  clean.reserve(text.size());
  for (char ch : text) {
    if (ch != ',') clean.push_back(ch);
  }
  const std::u32string c = detail::chars(clean);
  std::vector<Amount> out;
  digit_amounts(c, out);
  halves_and_compounds(c, out);
  std::vector<double> words;
  word_values(c, words);
  for (double v : words) out.push_back(Amount{v, ANY});
  // Spoken decimals (오 점 육 퍼센트) and amounts in spaced groups (백육십구만 육천백삼십)
  // are one number each to the source side; the passes above read them in pieces, so
  // a faithful translation into such words would lose the number.
  for (const SourceNumber& n : numbers(text).numbers) {
    const bool spaced = n.text.find(' ') != std::string::npos;
    const bool digits =
        std::any_of(n.text.begin(), n.text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    if (spaced && !digits) out.push_back(Amount{n.value, ANY});
  }
  std::erase_if(out, [](const Amount& a) { return !std::isfinite(a.value); });
  return out;
}

std::vector<double> Korean::values(std::string_view text) const {
  std::vector<double> out;
  for (const Amount& a : amounts(text)) out.push_back(a.value);
  return out;
}

}  // namespace lumra::numguard::lang::ko
