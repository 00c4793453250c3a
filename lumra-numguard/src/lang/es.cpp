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

SourceNumbers Spanish::numbers(std::string_view sentence) const {
  SourceNumbers out;
  const Tables& t = tables();
  const std::vector<std::string> toks = tokens(sentence);
  const std::size_t n = toks.size();
  auto number_word = [&](std::size_t k) { return k < n ? find(t.number, toks[k]) : std::nullopt; };
  auto scale = [&](std::size_t k) { return k < n ? find(t.scale, toks[k]) : std::nullopt; };
  std::size_t i = 0;
  while (i < n) {
    const std::string& tok = toks[i];
    const std::string* q = i > 0 ? &toks[i - 1] : nullptr;
    if (starts_with_digit(tok)) {
      if (tok.find('.') != std::string::npos) {
        if (q && *q == "v") {
          out.verbatim.push_back("v" + tok);
          ++i;
          continue;
        }
        if (q && one_of(t.version_words, *q)) {
          out.verbatim.push_back(tok);
          ++i;
          continue;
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
        if (pieces.size() >= 3 && odd) {
          out.verbatim.push_back(tok);
          ++i;
          continue;
        }
      }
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
        text += " " + toks[i + 1];
        used = 2;
      }
      if (!readings.empty()) {
        SourceNumber num;
        num.text = std::move(text);
        num.value = readings[0];
        num.alternatives.assign(readings.begin() + 1, readings.end());
        out.numbers.push_back(std::move(num));
      }
      i += used;
      continue;
    }
    const bool starts = (number_word(i) || tok == "mil") &&
                        !((tok == "un" || tok == "uno" || tok == "una") && !scale(i + 1)) &&
                        !(tok == "ciento" && q && *q == "por");
    if (!starts) {
      ++i;
      continue;
    }
    double total = 0;
    double c = 0;
    std::size_t j = i;
    while (j < n) {
      if (std::optional<double> v = number_word(j)) {
        c += *v;
      } else if (toks[j] == "y") {
        std::optional<double> next = number_word(j + 1);
        if (!next || *next >= 10) break;
      } else if (toks[j] == "mil") {
        total += (c == 0 ? 1 : c) * 1000;
        c = 0;
      } else if (std::optional<double> s = scale(j)) {
        total = (total + c == 0 ? 1 : total + c) * *s;
        c = 0;
      } else {
        break;
      }
      ++j;
    }
    SourceNumber num;
    for (std::size_t k = i; k < j; ++k) {
      if (k > i) num.text.push_back(' ');
      num.text += toks[k];
    }
    num.value = total + c;
    out.numbers.push_back(std::move(num));
    i = j;
  }
  detail::drop_non_finite(out.numbers);
  return out;
}

std::vector<double> Spanish::values(std::string_view text) const {
  std::vector<double> out;
  const Tables& t = tables();
  const std::vector<std::string> toks = tokens(text);
  const std::size_t n = toks.size();
  auto number_word = [&](std::size_t k) { return k < n ? find(t.number, toks[k]) : std::nullopt; };
  auto scale = [&](std::size_t k) { return k < n ? find(t.scale, toks[k]) : std::nullopt; };
  std::size_t i = 0;
  while (i < n) {
    const std::string& tok = toks[i];
    if (std::optional<double> v = find(t.translation_word, tok)) out.push_back(*v);
    const bool digit_start = starts_with_digit(tok);
    const bool word_start = !digit_start && (number_word(i) || tok == "mil" || scale(i));
    if (!digit_start && !word_start) {
      ++i;
      continue;
    }
    std::vector<double> readings;
    if (digit_start) {
      push(readings, whole_reading(tok));
      const std::size_t sep = last_separator(tok);
      if (sep != std::string::npos) push(readings, decimal_reading(tok, sep));
    } else {
      readings.push_back(0);
    }
    double c = 0;
    double total = 0;
    double last_scale = 1;
    bool word_seen = false;
    std::size_t j = digit_start ? i + 1 : i;
    while (j < n) {
      if (std::optional<double> v = number_word(j)) {
        out.push_back(*v);
        c += *v;
        word_seen = true;
      } else if (toks[j] == "y") {
        std::optional<double> next = number_word(j + 1);
        if (!next || *next >= 10) break;
      } else if (std::optional<double> s = scale(j)) {
        last_scale = *s;
        if (digit_start && !word_seen) {
          for (double& r : readings) r *= *s;
        } else if (toks[j] == "mil") {
          total += (c == 0 ? 1 : c) * 1000;
          c = 0;
        } else {
          total = (total + c == 0 ? 1 : total + c) * *s;
          c = 0;
        }
      } else {
        break;
      }
      ++j;
    }
    double v = 0;
    if (!digit_start || word_seen) {
      for (double r : readings) {
        if (r != 0) out.push_back(r);
      }
      out.push_back(total + c);
      v = total + c;
    } else {
      out.insert(out.end(), readings.begin(), readings.end());
      v = readings.empty() ? 0 : readings[0];
    }
    // "las tres y cuarto", "dos horas y media"
    std::size_t k = j;
    if (k < n && one_of(t.units, toks[k])) ++k;
    if (k + 1 < n && toks[k] == "y") {
      if (toks[k + 1] == "cuarto") {
        out.push_back(15);
      } else if (toks[k + 1] == "media" || toks[k + 1] == "medio") {
        const double h = (last_scale <= 1 ? 1 : last_scale) * 0.5;
        if (digit_start) {
          for (double r : readings) out.push_back(h + r);
        } else {
          out.push_back(h);
        }
        out.push_back(h + v);
        out.push_back(30);
      }
    }
    i = std::max(j, i + 1);
  }
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if ((toks[k] == "media" || toks[k] == "medio") && toks[k + 1] == "hora") {
      out.push_back(0.5);
      out.push_back(30);
    }
    if (toks[k] == "un" && toks[k + 1] == "par") out.push_back(2);
  }
  detail::drop_non_finite(out);
  return out;
}

}  // namespace lumra::numguard::lang::es
