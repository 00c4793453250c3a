#include "lang/es_detail.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "lumra/base/text.hpp"
#include "util.hpp"

namespace lumra::numguard::lang::es {

namespace {

using detail::is_digit;

constexpr std::string_view kFile = "numguard_es.tsv";

using detail::find;
using detail::ValueMap;

struct Tables {
  ValueMap number, scale, translation_word;
  std::vector<std::string> units, version_words;
};

ValueMap value_map(std::string_view name) { return detail::table_values(kFile, name); }

const Tables& tables() {
  static const Tables t = [] {
    Tables t;
    t.number = value_map("number");
    t.scale = value_map("scale");
    t.translation_word = value_map("translation_word");
    t.units = detail::table_words(kFile, "unit");
    t.version_words = detail::table_words(kFile, "version_word");
    return t;
  }();
  return t;
}

bool one_of(const std::vector<std::string>& list, const std::string& w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

bool starts_with_digit(const std::string& s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

std::optional<double> whole_reading(const std::string& tok) {
  std::string digits;
  for (char ch : tok) {
    if (ch >= '0' && ch <= '9') digits.push_back(ch);
  }
  return detail::parse_decimal(digits);
}

// Integer part: the digits before the last separator; fraction: what follows it.
std::optional<double> decimal_reading(const std::string& tok, std::size_t last_sep) {
  std::string digits;
  for (std::size_t k = 0; k < last_sep; ++k) {
    if (tok[k] >= '0' && tok[k] <= '9') digits.push_back(tok[k]);
  }
  return detail::parse_decimal(digits + "." + tok.substr(last_sep + 1));
}

std::size_t last_separator(const std::string& tok) { return tok.find_last_of(".,"); }

std::size_t separator_count(const std::string& tok) {
  return static_cast<std::size_t>(
      std::count_if(tok.begin(), tok.end(), [](char ch) { return ch == '.' || ch == ','; }));
}

void push(std::vector<double>& out, std::optional<double> v) {
  if (v) out.push_back(*v);
}

}  // namespace

std::vector<std::string> tokens(std::string_view text) {
  const std::u32string c = detail::chars(base::text::lower(text));
  const std::size_t n = c.size();
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < n) {
    if (detail::is_alpha(c[i])) {
      std::size_t j = i;
      while (j < n && detail::is_alpha(c[j])) ++j;
      out.push_back(detail::utf8(c.substr(i, j - i)));
      i = j;
      continue;
    }
    if (!is_digit(c[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    std::size_t digits = 0;
    while (j < n) {
      if (is_digit(c[j])) {
        ++digits;
        ++j;
      } else if ((c[j] == U'.' || c[j] == U',') && j + 1 < n && is_digit(c[j + 1])) {
        ++j;
      } else {
        break;
      }
    }
    std::u32string tok(c.substr(i, j - i));
    // "10 000": groups of three after a short run.
    if (digits <= 3) {
      while (j + 3 < n && c[j] == U' ' && is_digit(c[j + 1]) && is_digit(c[j + 2]) &&
             is_digit(c[j + 3]) && (j + 4 >= n || !is_digit(c[j + 4]))) {
        tok.append(c.substr(j + 1, 3));
        j += 4;
      }
    }
    out.push_back(detail::utf8(tok));
    i = j;
  }
  return out;
}

namespace {

// Reads the source side token by token: number tokens (versions and dotted codes kept
// as written) and numbers in words.
class NumberReader {
 public:
  explicit NumberReader(std::string_view sentence)
      : t_(tables()), toks_(tokens(sentence)), n_(toks_.size()) {}

  SourceNumbers read() {
    std::size_t i = 0;
    while (i < n_) {
      if (starts_with_digit(toks_[i])) {
        i = kept_as_written(i) ? i + 1 : digits(i);
      } else if (starts_words(i)) {
        i = words(i);
      } else {
        ++i;
      }
    }
    detail::drop_non_finite(out_.numbers);
    return std::move(out_);
  }

 private:
  std::optional<double> number_word(std::size_t k) const {
    return k < n_ ? find(t_.number, toks_[k]) : std::nullopt;
  }
  std::optional<double> scale(std::size_t k) const {
    return k < n_ ? find(t_.scale, toks_[k]) : std::nullopt;
  }

  // A dotted token after "v" or a version word, or of three or more groups not all of
  // three digits: kept as written.
  bool kept_as_written(std::size_t i) {
    const std::string& tok = toks_[i];
    if (tok.find('.') == std::string::npos) return false;
    const std::string* before = i > 0 ? &toks_[i - 1] : nullptr;
    if (before && *before == "v") {
      out_.verbatim.push_back("v" + tok);
      return true;
    }
    if (before && one_of(t_.version_words, *before)) {
      out_.verbatim.push_back(tok);
      return true;
    }
    std::vector<std::string_view> pieces;
    std::string_view rest = tok;
    for (std::size_t dot; (dot = rest.find('.')) != std::string_view::npos;) {
      pieces.push_back(rest.substr(0, dot));
      rest.remove_prefix(dot + 1);
    }
    pieces.push_back(rest);
    bool odd = false;
    for (std::size_t k = 1; k < pieces.size(); ++k) odd = odd || pieces[k].size() != 3;
    if (pieces.size() < 3 || !odd) return false;
    out_.verbatim.push_back(tok);
    return true;
  }

  // A number token, read whole, as a decimal, or both when its one separator has three
  // digits after it; a scale word after it multiplies ("3 millones").
  std::size_t digits(std::size_t i) {
    const std::string& tok = toks_[i];
    std::vector<double> readings;
    const std::size_t sep = last_separator(tok);
    if (sep == std::string::npos) {
      push(readings, whole_reading(tok));
    } else if (tok.size() - sep - 1 != 3) {
      push(readings, decimal_reading(tok, sep));
    } else if (separator_count(tok) == 1) {
      push(readings, whole_reading(tok));
      push(readings, decimal_reading(tok, sep));
    } else {
      push(readings, whole_reading(tok));
    }
    std::string text = tok;
    std::size_t used = 1;
    if (std::optional<double> s = scale(i + 1)) {
      for (double& r : readings) r *= *s;
      text += " " + toks_[i + 1];
      used = 2;
    }
    if (!readings.empty()) {
      SourceNumber num;
      num.text = std::move(text);
      num.value = readings[0];
      num.alternatives.assign(readings.begin() + 1, readings.end());
      out_.numbers.push_back(std::move(num));
    }
    return i + used;
  }

  // A number word or "mil"; "un", "uno", "una" only before a scale word; not the
  // "ciento" of "por ciento".
  bool starts_words(std::size_t i) const {
    const std::string& tok = toks_[i];
    const std::string* before = i > 0 ? &toks_[i - 1] : nullptr;
    return (number_word(i) || tok == "mil") &&
           !((tok == "un" || tok == "uno" || tok == "una") && !scale(i + 1)) &&
           !(tok == "ciento" && before && *before == "por");
  }

  // Number words joined by "y" (before a unit), multiplied by "mil" and the scales.
  std::size_t words(std::size_t i) {
    double total = 0;
    double group = 0;
    std::size_t j = i;
    while (j < n_) {
      if (std::optional<double> v = number_word(j)) {
        group += *v;
      } else if (toks_[j] == "y") {
        std::optional<double> next = number_word(j + 1);
        if (!next || *next >= 10) break;
      } else if (toks_[j] == "mil") {
        total += (group == 0 ? 1 : group) * 1000;
        group = 0;
      } else if (std::optional<double> s = scale(j)) {
        total = (total + group == 0 ? 1 : total + group) * *s;
        group = 0;
      } else {
        break;
      }
      ++j;
    }
    SourceNumber num;
    for (std::size_t k = i; k < j; ++k) {
      if (k > i) num.text.push_back(' ');
      num.text += toks_[k];
    }
    num.value = total + group;
    out_.numbers.push_back(std::move(num));
    return j;
  }

  const Tables& t_;
  const std::vector<std::string> toks_;
  const std::size_t n_;
  SourceNumbers out_;
};

// Reads every value the target side may say: translation words, number tokens and
// words with their scales, the halves and quarters after them, and fixed phrases.
class ValueReader {
 public:
  explicit ValueReader(std::string_view text)
      : t_(tables()), toks_(tokens(text)), n_(toks_.size()) {}

  std::vector<double> read() {
    std::size_t i = 0;
    while (i < n_) {
      const std::string& tok = toks_[i];
      if (std::optional<double> v = find(t_.translation_word, tok)) out_.push_back(*v);
      const bool digit_start = starts_with_digit(tok);
      const bool word_start = !digit_start && (number_word(i) || tok == "mil" || scale(i));
      i = digit_start || word_start ? std::max(number(i, digit_start), i + 1) : i + 1;
    }
    fixed_phrases();
    detail::drop_non_finite(out_);
    return std::move(out_);
  }

 private:
  // A number being read: its group, the total above it, the last scale word.
  struct Count {
    std::vector<double> readings;  // of the leading number token
    double group = 0;
    double total = 0;
    double last_scale = 1;
    bool word_seen = false;
  };

  std::optional<double> number_word(std::size_t k) const {
    return k < n_ ? find(t_.number, toks_[k]) : std::nullopt;
  }
  std::optional<double> scale(std::size_t k) const {
    return k < n_ ? find(t_.scale, toks_[k]) : std::nullopt;
  }

  // One number from token `i` on; gives the token after it.
  std::size_t number(std::size_t i, bool digit_start) {
    Count n;
    if (digit_start) {
      push(n.readings, whole_reading(toks_[i]));
      const std::size_t sep = last_separator(toks_[i]);
      if (sep != std::string::npos) push(n.readings, decimal_reading(toks_[i], sep));
    } else {
      n.readings.push_back(0);
    }
    std::size_t j = digit_start ? i + 1 : i;
    while (j < n_ && take(n, j, digit_start)) ++j;
    double v = 0;
    if (!digit_start || n.word_seen) {
      for (double r : n.readings) {
        if (r != 0) out_.push_back(r);
      }
      out_.push_back(n.total + n.group);
      v = n.total + n.group;
    } else {
      out_.insert(out_.end(), n.readings.begin(), n.readings.end());
      v = n.readings.empty() ? 0 : n.readings[0];
    }
    half_or_quarter(j, n, v, digit_start);
    return j;
  }

  // One more word of the number; every number word is a value of its own. False when
  // the word ends the number.
  bool take(Count& n, std::size_t j, bool digit_start) {
    if (std::optional<double> v = number_word(j)) {
      out_.push_back(*v);
      n.group += *v;
      n.word_seen = true;
      return true;
    }
    if (toks_[j] == "y") {
      std::optional<double> next = number_word(j + 1);
      return next && *next < 10;
    }
    std::optional<double> s = scale(j);
    if (!s) return false;
    n.last_scale = *s;
    if (digit_start && !n.word_seen) {
      for (double& r : n.readings) r *= *s;
    } else if (toks_[j] == "mil") {
      n.total += (n.group == 0 ? 1 : n.group) * 1000;
      n.group = 0;
    } else {
      n.total = (n.total + n.group == 0 ? 1 : n.total + n.group) * *s;
      n.group = 0;
    }
    return true;
  }

  // "las tres y cuarto", "dos horas y media": after the number (and a unit).
  void half_or_quarter(std::size_t k, const Count& n, double v, bool digit_start) {
    if (k < n_ && one_of(t_.units, toks_[k])) ++k;
    if (k + 1 >= n_ || toks_[k] != "y") return;
    if (toks_[k + 1] == "cuarto") {
      out_.push_back(15);
    } else if (toks_[k + 1] == "media" || toks_[k + 1] == "medio") {
      const double h = (n.last_scale <= 1 ? 1 : n.last_scale) * 0.5;
      if (digit_start) {
        for (double r : n.readings) out_.push_back(h + r);
      } else {
        out_.push_back(h);
      }
      out_.push_back(h + v);
      out_.push_back(30);
    }
  }

  // "media hora", "un par".
  void fixed_phrases() {
    for (std::size_t k = 0; k + 1 < n_; ++k) {
      if ((toks_[k] == "media" || toks_[k] == "medio") && toks_[k + 1] == "hora") {
        out_.push_back(0.5);
        out_.push_back(30);
      }
      if (toks_[k] == "un" && toks_[k + 1] == "par") out_.push_back(2);
    }
  }

  const Tables& t_;
  const std::vector<std::string> toks_;
  const std::size_t n_;
  std::vector<double> out_;
};

}  // namespace

SourceNumbers Spanish::numbers(std::string_view sentence) const {
  return NumberReader(sentence).read();
}

std::vector<double> Spanish::values(std::string_view text) const {
  return ValueReader(text).read();
}

}  // namespace lumra::numguard::lang::es
