#include "lumra/translate/checks/gloss.hpp"

#include <algorithm>
#include <cstdlib>

#include "checks/util.hpp"

namespace lumra::translate::checks::gloss {
namespace {

bool is_open(char32_t c) { return c == U'(' || c == U'（'; }
bool is_close(char32_t c) { return c == U')' || c == U'）'; }

bool has_non_ascii(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

template <class Pred>
bool any_char(std::string_view s, Pred p) {
  std::size_t pos = 0;
  while (pos < s.size())
    if (p(text::next_char(s, pos))) return true;
  return false;
}

std::vector<double> digit_run_values(std::string_view s) {
  std::vector<double> out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] < '0' || s[i] > '9') {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    out.push_back(std::strtod(std::string(s.substr(i, j - i)).c_str(), nullptr));
    i = j;
  }
  return out;
}

bool has_value(const std::vector<double>& values, double v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

struct Source {
  std::string_view text;
  std::vector<std::string> words;
  std::vector<double> values;
  std::string lower;
  bool ends_sentence = false;

  bool item(const std::string& w) const {
    if (one_of(w, words)) return true;
    if (has_non_ascii(w) && contains(lower, w)) return true;
    auto v = number(w);
    return v && has_value(values, *v);
  }
  bool begins_a_word(const std::string& w) const {
    if (w.size() < 2) return false;
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& s) { return s.starts_with(w); });
  }
};

bool is_gloss(const Source& src, std::string_view inner, std::string_view part,
              std::string_view context) {
  auto in = words(inner);
  std::size_t m = in.size();
  if (!std::any_of(in.begin(), in.end(),
                   [](const std::string& w) { return any_char(w, text::is_alphabetic); }))
    return false;

  bool echo = false;
  std::size_t n = src.words.size();
  if (n >= 2 && !src.ends_sentence && m >= 2) {
    for (std::size_t k = 2; k <= m && !echo; ++k) {
      if (in[k - 2] != src.words[n - 2] || in[k - 1] != src.words[n - 1]) continue;
      echo = std::all_of(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(k),
                         [&](const std::string& w) { return src.item(w); });
    }
  }
  bool repetition = true;
  for (std::size_t i = 0; i < m && repetition; ++i)
    repetition = src.item(in[i]) || (i + 1 == m && src.begins_a_word(in[i]));
  if (!echo && !repetition) return false;

  if (contains(src.text, text::trim(part))) return false;

  std::vector<double> context_values;
  bool context_read = false;
  for (const auto& w : in) {
    if (!any_char(w, text::is_numeric)) continue;
    if (contains(context, w)) continue;
    if (!context_read) {
      context_values = digit_run_values(context);
      context_read = true;
    }
    auto v = number(w);
    if (!v || !has_value(context_values, *v)) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> words(std::string_view t) { return lower_alnum_words(t); }

std::optional<double> number(std::string_view word) {
  for (std::string_view suffix : {"st", "nd", "rd", "th"}) {
    if (word.ends_with(suffix)) {
      word.remove_suffix(2);
      break;
    }
  }
  if (word.empty() ||
      !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::strtod(std::string(word).c_str(), nullptr);
}

std::optional<std::string> stripped(std::string_view source, std::string_view answer) {
  Source src{source, words(source), source_values(source), text::lower(source)};
  std::string_view tail = text::trim_end(source);
  for (std::string_view end : {".", "?", "!", "。", "？", "！"})
    src.ends_sentence = src.ends_sentence || tail.ends_with(end);

  std::string out;
  bool changed = false;
  std::string_view rest = answer;
  while (true) {
    std::size_t open = std::string_view::npos, inner_start = 0;
    for (std::size_t pos = 0; pos < rest.size();) {
      std::size_t at = pos;
      if (is_open(text::next_char(rest, pos))) {
        open = at;
        inner_start = pos;
        break;
      }
    }
    if (open == std::string_view::npos) break;
    std::size_t inner_end = rest.size(), after = rest.size();
    for (std::size_t pos = inner_start; pos < rest.size();) {
      std::size_t at = pos;
      if (is_close(text::next_char(rest, pos))) {
        inner_end = at;
        after = pos;
        break;
      }
    }
    std::string context = out;
    context.append(rest.substr(0, open));
    context.append(rest.substr(after));
    std::string_view inner = rest.substr(inner_start, inner_end - inner_start);
    std::string_view part = rest.substr(open, after - open);
    if (is_gloss(src, inner, part, context)) {
      out.append(text::trim_end(rest.substr(0, open)));
      changed = true;
    } else {
      out.append(rest.substr(0, after));
    }
    rest = rest.substr(after);
  }
  if (!changed) return std::nullopt;
  out.append(rest);
  std::string_view result = text::trim(out);
  if (result.empty()) return std::nullopt;
  return std::string(result);
}

std::string strip(std::string_view source, std::string_view answer) {
  if (auto s = stripped(source, answer)) return *std::move(s);
  return std::string(answer);
}

}  // namespace lumra::translate::checks::gloss
