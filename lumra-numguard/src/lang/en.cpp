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

SourceNumbers digits(std::string_view text) {
  SourceNumbers out;
  const Tables& t = tables();
  const std::u32string c = detail::chars(text);
  const std::size_t n = c.size();
  auto lower_slice = [&](std::size_t from, std::size_t to) {
    std::u32string s(c.substr(from, to - from));
    for (char32_t& x : s) x = detail::ascii_lower(x);
    return s;
  };
  std::size_t i = 0;
  while (i < n) {
    if (!is_digit(c[i])) {
      ++i;
      continue;
    }
    bool v_prefixed = false;
    if (i > 0) {
      const char32_t b = c[i - 1];
      const bool free = !detail::is_alnum(b) && b != U'.';
      if ((b == U'v' || b == U'V') && (i == 1 || !detail::is_alnum(c[i - 2]))) {
        v_prefixed = true;
      } else if (!free) {
        ++i;
        continue;
      }
    }
    const std::size_t start = v_prefixed ? i - 1 : i;
    // The run: digits, thousands commas, dotted groups.
    std::size_t j = detail::grouped_digits_end(c, i);
    std::size_t groups = 0;
    std::size_t last_group = 0;
    while (j + 1 < n && c[j] == U'.' && (is_digit(c[j + 1]) || c[j + 1] == U'x')) {
      std::size_t g = j + 1;
      while (g < n && (is_digit(c[g]) || c[g] == U'x')) ++g;
      ++groups;
      last_group = g - j - 1;
      j = g;
    }
    const bool short_run = groups == 0 || last_group < 3;
    const std::size_t run_end = j;

    // Suffix: "3rd", "10k".
    std::size_t s = run_end;
    while (s < n && is_ascii_letter(c[s])) ++s;
    double multiplier = 1;
    bool suffixed = s > run_end;
    bool half = false;
    bool percent_sign = false;
    std::string following;
    std::size_t text_end = run_end;
    if (suffixed) {
      const std::u32string suffix = lower_slice(run_end, s);
      if (suffix == U"st" || suffix == U"nd" || suffix == U"rd" || suffix == U"th") {
        multiplier = 1;
      } else if (suffix == U"k") {
        multiplier = 1e3;
      } else if (suffix == U"m") {
        multiplier = 1e6;
      } else if (suffix == U"b") {
        multiplier = 1e9;
      } else {
        i = s;
        continue;
      }
      text_end = s;
    } else {
      std::size_t p = run_end;
      if (n - run_end >= 11 && lower_slice(run_end, run_end + 11) == U" and a half" &&
          (run_end + 11 == n || !is_ascii_letter(c[run_end + 11]))) {
        half = true;
        p = run_end + 11;
      }
      bool has_following = false;
      std::size_t word_end = p;
      if (p < n && c[p] == U' ') {
        has_following = true;
        word_end = p + 1;
        while (word_end < n && (is_ascii_letter(c[word_end]) || c[word_end] == U'%')) ++word_end;
        following = detail::utf8(lower_slice(p + 1, word_end));
      }
      if (run_end < n && c[run_end] == U'%') {
        percent_sign = true;
        text_end = run_end + 1;
        following.clear();
        has_following = false;
      } else if (has_following && find(t.scale, following)) {
        multiplier = *find(t.scale, following);
        text_end = word_end;
      } else if (has_following && following == "percent") {
        text_end = word_end;
      } else {
        text_end = p;
      }
    }

    bool d = false;
    if (!percent_sign && !has(t.decimal_keeper, following)) d = !suffixed && short_run;
    std::u32string before = lower_slice(start >= 12 ? start - 12 : 0, start);
    while (!before.empty() && detail::is_ws(before.back())) before.pop_back();
    const std::string p_text = detail::utf8(before);
    bool verbatim = false;
    if (ends_with(p_text, "version")) {
      verbatim = groups >= 1 || v_prefixed;
    } else {
      if (ends_with(p_text, "release")) d = true;
      verbatim = v_prefixed || groups >= 2 || (groups == 1 && d);
    }
    if (verbatim) {
      out.verbatim.push_back(detail::utf8(c.substr(
          v_prefixed ? start : i, (v_prefixed ? text_end : run_end) - (v_prefixed ? start : i))));
    } else {
      std::u32string plain;
      for (std::size_t k = i; k < run_end; ++k) {
        if (c[k] != U',') plain.push_back(c[k]);
      }
      if (std::optional<double> v = detail::parse_decimal(plain)) {
        SourceNumber num = counted(following, multiplier * (*v + (half ? 0.5 : 0)));
        num.text = std::string(base::text::trim(detail::utf8(c.substr(start, text_end - start))));
        out.numbers.push_back(std::move(num));
      }
    }
    i = std::max(text_end, i + 1);
  }
  return out;
}

std::vector<SourceNumber> spoken(std::string_view text) {
  std::string dashless(text);
  for (char& ch : dashless) {
    if (ch == '-') ch = ' ';
  }
  const std::vector<std::string> toks = tokens(dashless);
  std::vector<std::string> w;
  w.reserve(toks.size());
  for (const std::string& tk : toks) w.push_back(detail::ascii_lower(tk));
  const Tables& t = tables();
  const std::size_t m = w.size();
  static const std::string kNone;
  auto word = [&](std::size_t k) -> const std::string& { return k < m ? w[k] : kNone; };
  auto cardinal = [&](std::size_t k) { return find(t.cardinal, word(k)); };
  auto is_scale = [&](std::size_t k) { return find(t.scale, word(k)).has_value(); };
  auto is_unit = [&](std::size_t k) { return find(t.unit, word(k)).has_value(); };
  auto joined = [&](std::size_t from, std::size_t count) {
    std::string s;
    for (std::size_t k = from; k < from + count && k < m; ++k) {
      if (!s.empty()) s.push_back(' ');
      s += toks[k];
    }
    return s;
  };
  auto and_a_half = [&](std::size_t k) {
    return word(k) == "and" && word(k + 1) == "a" && word(k + 2) == "half";
  };

  std::vector<SourceNumber> out;
  std::size_t i = 0;
  while (i < m) {
    const std::string& wi = w[i];
    // "an hour and a half"
    if ((wi == "a" || wi == "an" || wi == "one") && is_unit(i + 1) && and_a_half(i + 2)) {
      SourceNumber num = counted(w[i + 1], 1.5);
      num.text = joined(i, 5);
      out.push_back(std::move(num));
      i += 5;
      continue;
    }
    // "half an hour"
    if (wi == "half" && (word(i + 1) == "a" || word(i + 1) == "an") && is_unit(i + 2)) {
      SourceNumber num = counted(w[i + 2], 0.5);
      num.text = joined(i, 3);
      out.push_back(std::move(num));
      i += 3;
      continue;
    }
    std::optional<double> first = cardinal(i);
    if (!first) {
      ++i;
      continue;
    }
    const bool one_and_a_half = wi == "one" && and_a_half(i + 1);
    if (wi == "one" && !is_scale(i + 1) && !one_and_a_half) {
      ++i;
      continue;
    }

    // Years: "nineteen eighty four", "twenty twenty", "nineteen oh five".
    const double y = *first;
    if (y >= 11 && y <= 20) {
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
      bool year = false;
      if (m2 && !is_scale(i + len)) {
        if (y == 19 || y == 20) {
          year = true;
        } else if (!is_unit(i + len) && !has(t.counted_noun, word(i + len))) {
          const bool context = i > 0 && has(t.year_context, w[i - 1]);
          if (context || (len == 3 && tens && !oh)) year = !(y <= 12 && *m2 < 60);
        }
      }
      if (year) {
        SourceNumber num;
        num.value = y * 100 + *m2;
        num.text = toks[i];
        out.push_back(std::move(num));
        i += len;
        continue;
      }
    }

    // General reading.
    double c = 0;
    double total = 0;
    std::size_t k = i;
    if (one_and_a_half) {
      c = 1;
      k = i + 1;
    }
    while (k < m) {
      const std::string& wk = w[k];
      if (std::optional<double> v = find(t.cardinal, wk)) {
        const double r = std::fmod(c, 100);
        const bool tens_slot = r >= 20 && r <= 90 && std::fmod(r, 10) == 0 && *v <= 9;
        if (r == 0 || tens_slot) {
          c += *v;
          ++k;
          continue;
        }
        break;
      }
      if (std::optional<double> v = find(t.ordinal, wk)) {
        if (c != 0 && std::fmod(c, 10) == 0) {
          c += *v;
          ++k;
          continue;
        }
        break;
      }
      if (std::optional<double> d = find(t.decade, wk)) {
        if (c > 10 && c < 100) {
          c = c * 100 + *d;
          ++k;
        }
        break;
      }
      if (wk == "hundred") {
        if (c == 0) break;
        c *= 100;
        ++k;
        continue;
      }
      if (std::optional<double> s = find(t.scale, wk)) {
        if (c == 0) break;
        total += c * *s;
        c = 0;
        ++k;
        continue;
      }
      if (wk == "and") {
        if (cardinal(k + 1) && (c != 0 || total != 0)) {
          ++k;
          continue;
        }
        break;
      }
      if (wk == "point") {
        if (!cardinal(k + 1)) break;
        std::string digits;
        std::size_t q = k + 1;
        for (; q < m; ++q) {
          std::optional<double> dv = cardinal(q);
          if (!dv || *dv > 9) break;
          digits.push_back(static_cast<char>('0' + static_cast<int>(*dv)));
        }
        if (!digits.empty()) {
          if (std::optional<double> v = detail::parse_decimal(detail::shortest(c) + "." + digits)) {
            c = *v;
          }
        }
        k = q;
        continue;
      }
      break;
    }
    double value = c + total;
    std::size_t s = k;
    if (total == 0 && and_a_half(s)) {
      value += 0.5;
      s += 3;
    }
    if (std::optional<double> sc = find(t.scale, word(s))) {
      value *= *sc;
      ++s;
    }
    SourceNumber num = counted(word(s), value);
    num.text = toks[i];
    out.push_back(std::move(num));
    i = std::max(s, i + 1);
  }
  return out;
}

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
