#include "lang/han_detail.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "lumra/base/text.hpp"
#include "util.hpp"

namespace lumra::numguard::lang::han {

namespace {

using detail::is_ascii_alnum;
using detail::is_ascii_letter;
using detail::is_digit;
using detail::single;

constexpr std::string_view kFile = "numguard_han.tsv";

struct Word {
  std::u32string word;
  double value = 0;
  bool half_minutes = false;
};

struct Tables {
  std::vector<Word> digits, small_units, large_units;
  std::vector<std::u32string> counters, idioms, idiom_exceptions;
  std::vector<std::string> version_words;
  std::vector<Word> unit_words, zh_words, ja_target, ja_source;
};

std::vector<Word> words(std::string_view name) {
  std::vector<Word> out;
  for (const detail::Entry& e : detail::table(kFile, name)) {
    out.push_back(Word{e.chars, e.value, e.value == 1});
  }
  return out;
}

std::vector<std::u32string> plain(std::string_view name) {
  return detail::table_chars(kFile, name);
}

const Tables& tables() {
  static const Tables t = [] {
    Tables t;
    t.digits = words("digit");
    t.small_units = words("small_unit");
    t.large_units = words("large_unit");
    t.counters = plain("counter");
    t.idioms = plain("idiom");
    t.idiom_exceptions = plain("idiom_exception");
    t.version_words = detail::table_words(kFile, "version_word");
    t.unit_words = words("unit_word");
    t.zh_words = words("zh_word");
    t.ja_target = words("ja_target");
    t.ja_source = words("ja_source");
    return t;
  }();
  return t;
}

bool is_number_start(char32_t c) {
  const Tables& t = tables();
  return is_digit(c) || single(t.digits, c) || single(t.small_units, c) || single(t.large_units, c);
}

struct Reading {
  double value = 0;
  std::size_t end = 0;
  bool has_digits = false;
  std::size_t most_dots = 0;
  std::vector<double> run_values;
};

// One number from `p`: digit runs, Han digits, small and large units.
Reading read_number(std::u32string_view chars, std::size_t at) {
  const Tables& t = tables();
  Reading r;
  double total = 0;
  double section = 0;
  double pending = 0;
  bool has_pending = false;
  bool after_han_digit = false;
  std::size_t i = at;
  while (i < chars.size()) {
    const char32_t x = chars[i];
    if (is_digit(x)) {
      std::size_t j = i;
      std::size_t dots = 0;
      while (j < chars.size() && (is_digit(chars[j]) || (chars[j] == U'.' && j + 1 < chars.size() &&
                                                         is_digit(chars[j + 1])))) {
        if (chars[j] == U'.') ++dots;
        ++j;
      }
      const double v = detail::parse_decimal(chars.substr(i, j - i)).value_or(0);
      pending = v;
      has_pending = true;
      r.run_values.push_back(v);
      r.has_digits = true;
      r.most_dots = std::max(r.most_dots, dots);
      after_han_digit = false;
      i = j;
      continue;
    }
    if (const Word* d = single(t.digits, x)) {
      pending = after_han_digit && has_pending ? pending * 10 + d->value : d->value;
      has_pending = true;
      after_han_digit = true;
    } else if (const Word* u = single(t.small_units, x)) {
      section += has_pending ? pending * u->value : u->value;
      pending = 0;
      has_pending = false;
      after_han_digit = false;
    } else if (const Word* big = single(t.large_units, x)) {
      double s = section + pending;
      if (s == 0) s = 1;
      total += s * big->value;
      section = 0;
      pending = 0;
      has_pending = false;
      after_han_digit = false;
    } else {
      break;
    }
    ++i;
  }
  r.value = total + section + pending;
  r.end = i;
  return r;
}

bool begins(std::u32string_view c, std::size_t p, const std::u32string& w) {
  return detail::at(c, p, w);
}

}  // namespace

std::u32string normalized(std::string_view text) {
  std::u32string c = detail::chars(text);
  for (char32_t& x : c) {
    if (detail::is_wide_digit(x)) {
      x = U'0' + (x - 0xFF10);
    } else if (x == 0xFF05) {
      x = U'%';
    } else if (x == 0xFF0E) {
      x = U'.';
    }
  }
  std::u32string out;
  out.reserve(c.size());
  for (std::size_t i = 0; i < c.size(); ++i) {
    if ((c[i] == U',' || c[i] == U'，') && i > 0 && i + 1 < c.size() && is_digit(c[i - 1]) &&
        is_digit(c[i + 1])) {
      continue;
    }
    out.push_back(c[i]);
  }
  return out;
}

SourceNumbers source(std::string_view sentence, bool japanese) {
  const Tables& t = tables();
  const std::u32string c = normalized(sentence);
  SourceNumbers out;
  std::size_t p = 0;
  while (p < c.size()) {
    if (!is_number_start(c[p])) {
      ++p;
      continue;
    }
    bool v_prefixed = false;
    if (p > 0) {
      const char32_t b = c[p - 1];
      if ((b == U'v' || b == U'V') && (p == 1 || !is_ascii_alnum(c[p - 2]))) {
        v_prefixed = true;
      } else if (is_ascii_alnum(b) || b == U'.') {
        ++p;
        continue;
      }
    }
    std::size_t from = p;
    bool percentage = false;
    if (begins(c, p, U"百分之")) {
      if (p + 3 >= c.size() || !is_number_start(c[p + 3])) {
        ++p;
        continue;
      }
      percentage = true;
      from = p + 3;
    }
    const Reading r = read_number(c, from);
    const std::u32string_view text = std::u32string_view(c).substr(p, r.end - p);

    if (r.has_digits) {
      std::u32string before(c.substr(p >= 10 ? p - 10 : 0, std::min<std::size_t>(p, 10)));
      std::string lowered = base::text::lower(detail::utf8(before));
      while (!lowered.empty() && (lowered.back() == ' ' || lowered.back() == '\t' ||
                                  lowered.back() == '\n' || lowered.back() == '\r')) {
        lowered.pop_back();
      }
      lowered = std::string(base::text::trim_end(lowered));
      bool version_word = false;
      for (const std::string& w : t.version_words) {
        version_word =
            version_word || (lowered.size() >= w.size() &&
                             lowered.compare(lowered.size() - w.size(), w.size(), w) == 0);
      }
      bool version = false;
      if (version_word) {
        version = r.most_dots > 0 || v_prefixed;
      } else {
        version = v_prefixed || r.most_dots >= 2 ||
                  (r.most_dots == 1 && r.end < c.size() && c[r.end] == U'版');
      }
      if (version) {
        std::string item = v_prefixed ? "v" : "";
        item += detail::utf8(c.substr(from, r.end - from));
        out.verbatim.push_back(std::move(item));
        p = std::max(r.end, p + 1);
        continue;
      }
    }

    bool counts = r.has_digits || percentage;
    if (!counts) {
      bool idiom = false;
      for (const std::u32string& w : t.idioms) idiom = idiom || begins(c, p, w);
      for (const std::u32string& w : t.idiom_exceptions) idiom = idiom && !begins(c, p, w);
      bool counter = false;
      for (const std::u32string& w : t.counters) counter = counter || begins(c, r.end, w);
      counts = !idiom && counter && std::abs(r.value - 1) > 2.22e-16;
    }
    if (counts) {
      SourceNumber num;
      num.text = detail::utf8(text);
      num.value = r.value;
      const bool clock = (begins(c, r.end, U"時") && !begins(c, r.end, U"時間")) ||
                         begins(c, r.end, U"点") || begins(c, r.end, U"點");
      if (clock && r.value == std::floor(r.value)) {
        if (r.value >= 1 && r.value < 12) num.alternatives.push_back(r.value + 12);
        if (r.value >= 12 && r.value <= 24) num.alternatives.push_back(r.value - 12);
      }
      out.numbers.push_back(std::move(num));
    }
    p = std::max(r.end, p + 1);
  }
  if (japanese) {
    for (const Word& w : t.ja_source) {
      if (detail::contains(c, w.word)) {
        SourceNumber num;
        num.text = detail::utf8(w.word);
        num.value = w.value;
        out.numbers.push_back(std::move(num));
      }
    }
  }
  detail::drop_non_finite(out.numbers);
  return out;
}

std::vector<double> values(std::string_view text) {
  const Tables& t = tables();
  const std::u32string c = normalized(text);
  std::vector<double> out;
  std::size_t p = 0;
  while (p < c.size()) {
    if (!is_number_start(c[p])) {
      ++p;
      continue;
    }
    const Reading r = read_number(c, p);
    out.insert(out.end(), r.run_values.begin(), r.run_values.end());
    out.push_back(r.value);
    const std::u32string_view window =
        std::u32string_view(c).substr(r.end, std::min<std::size_t>(4, c.size() - r.end));
    for (const Word& w : t.unit_words) {
      if (window.starts_with(w.word)) {
        if (window.size() > w.word.size() && window[w.word.size()] == U'半') {
          out.push_back(r.value + 0.5);
          if (w.half_minutes) out.push_back(30);
        }
        break;
      }
    }
    if (window.starts_with(U"个半") || window.starts_with(U"個半")) out.push_back(r.value + 0.5);
    p = std::max(r.end, p + 1);
  }
  detail::drop_non_finite(out);
  return out;
}

}  // namespace lumra::numguard::lang::han

namespace lumra::numguard::lang::zh {

namespace {
const std::vector<std::pair<std::u32string, double>>& words() {
  static const std::vector<std::pair<std::u32string, double>> w = [] {
    std::vector<std::pair<std::u32string, double>> out;
    for (const detail::Entry& e : detail::table("numguard_han.tsv", "zh_word")) {
      out.emplace_back(e.chars, e.value);
    }
    return out;
  }();
  return w;
}
}  // namespace

SourceNumbers Chinese::numbers(std::string_view sentence) const {
  SourceNumbers out = han::source(sentence, false);
  const std::u32string c = detail::chars(sentence);
  for (const auto& [w, v] : words()) {
    if (detail::contains(c, w)) {
      SourceNumber num;
      num.text = detail::utf8(w);
      num.value = v;
      out.numbers.push_back(std::move(num));
    }
  }
  return out;
}

std::vector<double> Chinese::values(std::string_view text) const {
  std::vector<double> out = han::values(text);
  const std::u32string c = detail::chars(text);
  for (const auto& [w, v] : words()) {
    if (detail::contains(c, w)) out.push_back(v);
  }
  return out;
}

}  // namespace lumra::numguard::lang::zh

namespace lumra::numguard::lang::ja {

SourceNumbers Japanese::numbers(std::string_view sentence) const {
  return han::source(sentence, true);
}

std::vector<double> Japanese::values(std::string_view text) const {
  static const detail::Table kNative = detail::table("numguard_han.tsv", "ja_target");
  std::vector<double> out = han::values(text);
  const std::u32string c = detail::chars(text);
  for (const detail::Entry& e : kNative) {
    if (detail::contains(c, e.chars)) out.push_back(e.value);
  }
  return out;
}

}  // namespace lumra::numguard::lang::ja
