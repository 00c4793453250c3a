#include "lumra/asr/korean_numbers.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>

#include "data.hpp"
#include "lumra/base/text.hpp"

namespace lumra::asr {

namespace text = lumra::base::text;

namespace {

enum class Kind { Digit, Zero, Small, Large, Point };

struct NumberWord {
  Kind kind;
  std::uint64_t value;
};

struct Tables {
  std::unordered_map<char32_t, NumberWord> numbers;
  char32_t point = 0;
  std::vector<std::u32string> counters;
  std::vector<std::u32string> decimal_units;
  std::vector<char32_t> particles;
  std::vector<std::string> version_words;
};

const Tables& tables() {
  static const Tables t = [] {
    Tables out;
    for (const std::string& line : data::lines("korean_number_words.txt")) {
      const std::vector<std::string_view> f = text::split_whitespace(line);
      if (f.size() != 3) continue;
      const std::u32string syllable = text::to_u32(f[1]);
      if (syllable.size() != 1) continue;
      std::uint64_t value = 0;
      std::from_chars(f[2].data(), f[2].data() + f[2].size(), value);
      Kind kind = Kind::Digit;
      if (f[0] == "zero") kind = Kind::Zero;
      if (f[0] == "small") kind = Kind::Small;
      if (f[0] == "large") kind = Kind::Large;
      if (f[0] == "point") {
        kind = Kind::Point;
        out.point = syllable[0];
      }
      out.numbers.emplace(syllable[0], NumberWord{kind, value});
    }
    for (const std::string& c : data::lines("korean_counters.txt")) {
      out.counters.push_back(text::to_u32(c));
    }
    for (const std::string& u : data::lines("korean_decimal_units.txt")) {
      out.decimal_units.push_back(text::to_u32(u));
    }
    for (const std::string& p : data::lines("korean_particles.txt")) {
      const std::u32string s = text::to_u32(p);
      if (s.size() == 1) out.particles.push_back(s[0]);
    }
    out.version_words = data::lines("korean_version_words.txt");
    return out;
  }();
  return t;
}

const NumberWord* number_word(char32_t c) {
  const auto& numbers = tables().numbers;
  const auto it = numbers.find(c);
  return it == numbers.end() ? nullptr : &it->second;
}

bool begins_with_any(std::u32string_view s, const std::vector<std::u32string>& list) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::u32string& entry) { return s.starts_with(entry); });
}

bool begins_with_counter(std::u32string_view s) { return begins_with_any(s, tables().counters); }

bool begins_with_decimal_unit(std::u32string_view s) {
  return begins_with_any(s, tables().decimal_units);
}

// 10^4 groups with 조, 억 and 만 between them.
std::string grouped(std::uint64_t v) {
  static constexpr std::uint64_t kJo = 1'000'000'000'000;
  static constexpr std::uint64_t kEok = 100'000'000;
  static constexpr std::uint64_t kMan = 10'000;
  std::string out;
  if (v >= kJo) {
    out += std::to_string(v / kJo) + "조";
    v %= kJo;
  }
  if (v >= kEok) {
    out += std::to_string(v / kEok) + "억";
    v %= kEok;
  }
  if (v >= kMan) {
    out += std::to_string(v / kMan) + "만";
    v %= kMan;
  }
  if (v != 0) out += std::to_string(v);
  return out;
}

bool is_version_word(std::string_view word) {
  std::size_t start = 0;
  while (start < word.size()) {
    std::size_t next = start;
    if (text::is_alphanumeric(text::next_char(word, next))) break;
    start = next;
  }
  std::size_t end = word.size();
  while (end > start) {
    std::size_t prev = end;
    if (text::is_alphanumeric(text::prev_char(word, prev))) break;
    end = prev;
  }
  const std::string lowered = text::lower(word.substr(start, end - start));
  const auto& versions = tables().version_words;
  return std::find(versions.begin(), versions.end(), lowered) != versions.end();
}

std::string utf8(std::u32string_view s) { return text::to_utf8(s); }

struct Decimal {
  std::string written;
  std::size_t words = 1;
};

std::optional<Decimal> decimal(std::u32string_view w, const std::vector<std::u32string>& all,
                               std::size_t n, bool version) {
  const Tables& t = tables();
  const std::size_t i = w.find(t.point);
  if (i == std::u32string_view::npos) return std::nullopt;

  std::string whole_part;
  if (i == 1 && w[0] == U'영') {
    whole_part = "0";
  } else {
    const std::optional<Leading> l = leading(w.substr(0, i));
    if (!l || l->read != i) return std::nullopt;
    whole_part = std::to_string(l->value);
  }

  Decimal out;
  std::string digits;
  std::u32string_view suffix;
  if (i + 1 < w.size()) {
    const std::optional<Fraction> f = fraction(w.substr(i + 1));
    if (!f) return std::nullopt;
    digits = f->digits;
    suffix = w.substr(i + 1 + f->read);
  } else {
    if (n + 1 >= all.size()) return std::nullopt;
    const std::u32string_view next = all[n + 1];
    const std::optional<Fraction> f = fraction(next);
    if (!f) return std::nullopt;
    digits = f->digits;
    suffix = next.substr(f->read);
    out.words = 2;
  }
  const std::optional<std::u32string_view> after =
      n + out.words < all.size() ? std::optional<std::u32string_view>(all[n + out.words])
                                 : std::nullopt;
  bool stands = false;
  if (!suffix.empty()) {
    stands = begins_with_decimal_unit(suffix) || (version && follows(suffix));
  } else {
    stands = version || (after && begins_with_decimal_unit(*after));
  }
  if (!stands) return std::nullopt;
  out.written = whole_part + "." + digits + utf8(suffix);
  return out;
}

}  // namespace

std::optional<Leading> leading(std::u32string_view chars) {
  static constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t sum = 0;
  std::uint64_t group = 0;
  std::uint64_t pending = 0;  // a digit waiting for its unit; 0 when none
  std::uint64_t last_small = kUnbounded;
  std::uint64_t last_large = kUnbounded;
  bool small = false;
  std::size_t read = 0;
  for (const char32_t c : chars) {
    const NumberWord* word = number_word(c);
    if (!word) break;
    if (word->kind == Kind::Digit) {
      if (pending != 0) break;
      pending = word->value;
    } else if (word->kind == Kind::Small) {
      if (word->value >= last_small) break;
      group += word->value * (pending != 0 ? pending : 1);
      pending = 0;
      small = true;
      last_small = word->value;
    } else if (word->kind == Kind::Large) {
      if (word->value >= last_large) break;
      const std::uint64_t m = group + pending;
      sum += word->value * (m <= 1 ? 1 : m);
      group = 0;
      pending = 0;
      last_large = word->value;
      last_small = kUnbounded;
    } else {
      break;
    }
    ++read;
  }
  if (read == 0) return std::nullopt;
  return Leading{sum + group + pending, read, small};
}

std::optional<Fraction> fraction(std::u32string_view chars) {
  Fraction out;
  for (const char32_t c : chars) {
    const NumberWord* word = number_word(c);
    if (!word || (word->kind != Kind::Digit && word->kind != Kind::Zero)) break;
    out.digits += static_cast<char>('0' + word->value);
    ++out.read;
  }
  if (out.read == 0) return std::nullopt;
  // A trailing 이 that ends the word is taken for the particle.
  if (out.read == chars.size() && out.read >= 2 && chars[out.read - 1] == U'이') {
    out.digits.pop_back();
    --out.read;
  }
  return out;
}

bool follows(std::u32string_view rest) {
  if (rest.empty() || begins_with_counter(rest)) return true;
  const auto& particles = tables().particles;
  return std::find(particles.begin(), particles.end(), rest[0]) != particles.end();
}

std::optional<Whole> whole(std::u32string_view word, std::optional<std::u32string_view> next) {
  const std::optional<Leading> l = leading(word);
  if (!l || l->value < 10 || l->read < 2) return std::nullopt;
  if (word.starts_with(U"천만에")) return std::nullopt;
  const std::u32string_view rest = word.substr(l->read);
  bool stands = false;
  if (l->small) {
    stands = follows(rest);
  } else {
    stands = begins_with_counter(rest) ||
             (rest.empty() && next && (begins_with_counter(*next) || whole(*next).has_value()));
  }
  if (!stands) return std::nullopt;
  return Whole{grouped(l->value), l->read};
}

std::vector<TimedWord> written_numbers(const std::vector<TimedWord>& words) {
  std::vector<std::u32string> all;
  all.reserve(words.size());
  for (const TimedWord& w : words) all.push_back(text::to_u32(w.text));

  std::vector<TimedWord> out;
  out.reserve(words.size());
  std::size_t n = 0;
  while (n < words.size()) {
    const std::u32string_view chars = all[n];
    std::size_t lead_len = 0;
    while (lead_len < chars.size() && !text::is_alphanumeric(chars[lead_len])) ++lead_len;
    const std::u32string_view lead = chars.substr(0, lead_len);
    const std::u32string_view w = chars.substr(lead_len);
    const bool version = n > 0 && is_version_word(words[n - 1].text);

    if (const std::optional<Decimal> d = decimal(w, all, n, version)) {
      out.push_back({utf8(lead) + d->written, words[n].start});
      n += d->words;
      continue;
    }
    const std::optional<std::u32string_view> next =
        n + 1 < all.size() ? std::optional<std::u32string_view>(all[n + 1]) : std::nullopt;
    if (const std::optional<Whole> number = whole(w, next)) {
      out.push_back({utf8(lead) + number->digits + utf8(w.substr(number->read)), words[n].start});
    } else {
      out.push_back(words[n]);
    }
    ++n;
  }
  return out;
}

}  // namespace lumra::asr
