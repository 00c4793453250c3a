#include "lumra/speech/g2p/spanish.hpp"

#include <array>
#include <optional>
#include <unordered_set>
#include <vector>

#include "g2p/common.hpp"
#include "g2p/spanish_detail.hpp"
#include "lumra/base/text.hpp"

namespace lumra::speech::g2p {

namespace text = base::text;

namespace {

constexpr std::string_view kData = "es.tsv";

struct Tables {
  std::unordered_set<std::string> unstressed;
  std::array<std::string, 30> small;
  std::array<std::string, 10> tens;
  std::array<std::string, 10> hundreds;
};

const Tables& tables() {
  static const Tables t = [] {
    Tables t;
    for (const Row& r : rows(kData, "unstressed")) t.unstressed.insert(r.key);
    for (const Row& r : rows(kData, "small")) t.small.at(*parse_u64(r.key)) = r.value;
    for (const Row& r : rows(kData, "tens")) t.tens.at(*parse_u64(r.key)) = r.value;
    for (const Row& r : rows(kData, "hundreds")) t.hundreds.at(*parse_u64(r.key)) = r.value;
    return t;
  }();
  return t;
}

struct Seg {
  bool vowel = false;
  std::string consonant;  // one or two symbols
  char letter = 0;        // a, e, i, o or u
  bool strong = false;
  bool accent = false;
};

struct Nucleus {
  std::size_t index;
  bool strong;
  bool accent;
};

Seg consonant(std::string symbols) { return {false, std::move(symbols)}; }
Seg vowel(char letter, bool strong, bool accent = false) {
  return {true, {}, letter, strong, accent};
}

// The vowel of a vowel letter (accent dropped), and whether it is strong or accented.
std::optional<Seg> vowel_of(char32_t c) {
  switch (c) {
    case U'a':
    case U'e':
    case U'o':
      return vowel(static_cast<char>(c), true);
    case U'i':
    case U'u':
      return vowel(static_cast<char>(c), false);
    case U'ü':
      return vowel('u', false);
    case U'á':
      return vowel('a', true, true);
    case U'é':
      return vowel('e', true, true);
    case U'í':
      return vowel('i', true, true);
    case U'ó':
      return vowel('o', true, true);
    case U'ú':
      return vowel('u', true, true);
    default:
      return std::nullopt;
  }
}

bool front(char32_t c) { return c == U'e' || c == U'i' || c == U'é' || c == U'í'; }

std::vector<Seg> segments(const std::u32string& w) {
  std::vector<Seg> out;
  auto at = [&](std::size_t i) -> char32_t { return i < w.size() ? w[i] : 0; };
  for (std::size_t i = 0; i < w.size(); ++i) {
    const char32_t c = w[i];
    const char32_t next = at(i + 1);
    if (auto v = vowel_of(c)) {
      out.push_back(*v);
      continue;
    }
    switch (c) {
      case U'y':
        out.push_back(vowel_of(next) ? consonant("ʝ") : vowel('i', false));
        break;
      case U'b':
      case U'v':
        out.push_back(consonant("b"));
        break;
      case U'c':
        if (next == U'h') {
          out.push_back(consonant("ʧ"));
          ++i;
        } else {
          out.push_back(consonant(front(next) ? "s" : "k"));
        }
        break;
      case U'g':
        if (front(next)) {
          out.push_back(consonant("x"));
        } else {
          out.push_back(consonant("ɡ"));
          if (next == U'u' && front(at(i + 2))) ++i;  // the u of gue, gui is silent
        }
        break;
      case U'j':
        out.push_back(consonant("x"));
        break;
      case U'l':
        if (next == U'l') {
          out.push_back(consonant("ʝ"));
          ++i;
        } else {
          out.push_back(consonant("l"));
        }
        break;
      case U'ñ':
        out.push_back(consonant("ɲ"));
        break;
      case U'q':
        out.push_back(consonant("k"));
        if (next == U'u') ++i;
        break;
      case U'r': {
        const char32_t prev = i > 0 ? w[i - 1] : 0;
        const bool trill = next == U'r' || i == 0 || prev == U'l' || prev == U'n' || prev == U's';
        out.push_back(consonant(trill ? "r" : "ɾ"));
        if (next == U'r') ++i;
        break;
      }
      case U's':
      case U'z':
        out.push_back(consonant("s"));
        break;
      case U'x':
        out.push_back(consonant("ks"));
        break;
      case U'd':
      case U'f':
      case U'k':
      case U'm':
      case U'n':
      case U'p':
      case U't':
      case U'w':
        out.push_back(consonant(text::to_utf8(c)));
        break;
      default:
        break;  // h, apostrophes and every other sign are silent
    }
  }
  return out;
}

std::vector<Nucleus> nuclei(const std::vector<Seg>& segs, bool ends_in_y) {
  std::vector<Nucleus> out;
  std::optional<std::size_t> previous;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const Seg& s = segs[i];
    if (!s.vowel) continue;
    if (previous && *previous + 1 == i && !out.empty()) {
      Nucleus& last = out.back();
      if (!last.strong) {
        // muy, hoy: a final y leaves the stress on the vowel before it.
        const bool final_y = ends_in_y && !s.strong && i + 1 == segs.size();
        if (!final_y) {
          last.index = i;
          if (s.strong) last = {i, true, s.accent};
        }
      } else if (s.strong) {
        out.push_back({i, true, s.accent});  // hiatus
      }
    } else {
      out.push_back({i, s.strong, s.accent});
    }
    previous = i;
  }
  return out;
}

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_ascii_digit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Thousands groups separated by `sep`, the first of one to three digits without a
// leading zero ("1.000", "2.500.000", not "0.125"), optionally followed by the other
// separator and decimals ("1.000,50"). Gives the integer digits and the decimals.
std::optional<std::pair<std::string, std::string_view>> grouped(std::string_view numeric,
                                                                char sep) {
  const char other = sep == '.' ? ',' : '.';
  const std::size_t cut = numeric.find(other);
  const std::string_view head = numeric.substr(0, cut);
  const std::string_view decimals =
      cut == std::string_view::npos ? std::string_view() : numeric.substr(cut + 1);
  if (head.find(sep) == head.npos || decimals.find_first_of(".,") != decimals.npos) return {};
  std::string digits;
  std::size_t from = 0;
  for (bool first = true;; first = false) {
    const std::size_t to = head.find(sep, from);
    const std::string_view group = head.substr(from, to - from);
    const bool fits =
        first ? !group.empty() && group.size() <= 3 && group[0] != '0' : group.size() == 3;
    if (!fits || !all_ascii_digits(group)) return {};
    digits += group;
    if (to == std::string_view::npos) break;
    from = to + 1;
  }
  return std::pair{std::move(digits), decimals};
}

}  // namespace

namespace spanish {

std::string apocope(std::string words) {
  if (words.ends_with("veintiuno")) return words.substr(0, words.size() - 3) + "ún";
  if (words.ends_with("uno")) return words.substr(0, words.size() - 1);
  return words;
}

std::string cardinal(std::uint64_t v) {
  const Tables& t = tables();
  auto with_rest = [](std::string head, std::uint64_t rest) {
    return rest == 0 ? head : head + " " + cardinal(rest);
  };
  if (v < 30) return t.small[v];
  if (v < 100) return v % 10 == 0 ? t.tens[v / 10] : t.tens[v / 10] + " y " + t.small[v % 10];
  if (v == 100) return "cien";
  if (v < 1000) return with_rest(t.hundreds[v / 100], v % 100);
  if (v < 1'000'000) {
    const std::uint64_t k = v / 1000;
    return with_rest(k == 1 ? "mil" : apocope(cardinal(k)) + " mil", v % 1000);
  }
  const std::uint64_t m = v / 1'000'000;
  return with_rest(m == 1 ? "un millón" : apocope(cardinal(m)) + " millones", v % 1'000'000);
}

std::string number_words(std::string_view word) {
  if (word.starts_with('-'))
    return std::string(text::trim("menos " + number_words(word.substr(1))));
  const auto [amount, percent, numeric, suffix] = number_word(word);

  std::string digits;
  std::string_view fraction;
  if (auto g = grouped(numeric, '.'); g || (g = grouped(numeric, ','))) {
    digits = std::move(g->first);
    fraction = g->second;
  } else {
    const std::size_t split = numeric.find_first_of(".,");
    digits = numeric.substr(0, split);
    if (split != std::string_view::npos) fraction = numeric.substr(split + 1);
  }

  std::string out;
  if (!digits.empty()) {
    // A number too long for one reading is read digit by digit rather than lost.
    auto value = parse_u64(digits);
    out = value ? cardinal(*value) : digit_words(digits, tables().small);
  }
  if (!fraction.empty()) {
    out += " punto";
    for (char c : fraction)
      if (is_ascii_digit(static_cast<unsigned char>(c)))
        out += " " + tables().small[static_cast<std::size_t>(c - '0')];
  }
  if (percent) out += " por ciento";
  if (amount) {
    if (digits == "1" && fraction.empty())
      out = "un dólar";
    else
      out = apocope(std::move(out)) + " dólares";
  }
  if (!suffix.empty()) out += " " + std::string(suffix);
  return std::string(text::trim(out));
}

std::string word_phonemes(std::string_view word, char32_t before) {
  const std::u32string w = text::to_u32(word);
  const std::vector<Seg> segs = segments(w);
  const std::vector<Nucleus> nuc = nuclei(segs, !w.empty() && w.back() == U'y');

  std::optional<std::size_t> stressed;
  if (!nuc.empty() && !tables().unstressed.contains(std::string(word))) {
    for (const Nucleus& n : nuc)
      if (n.accent && !stressed) stressed = n.index;
    if (!stressed) {
      const char32_t last = w.back();
      const bool penult =
          nuc.size() > 1 && std::u32string_view(U"aeinosu").find(last) != std::u32string_view::npos;
      stressed = penult ? nuc[nuc.size() - 2].index : nuc.back().index;
    }
  }

  std::string out;
  char32_t prev = before;
  std::size_t next_nucleus = 0;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const Seg& s = segs[i];
    std::string written;
    if (!s.vowel) {
      const std::string& c = s.consonant;
      if (c == "b" || c == "d" || c == "ɡ") {
        const bool stop = prev == 0 || prev == U'm' || prev == U'n' || prev == U'ŋ' ||
                          prev == U'ɲ' || (c == "d" && prev == U'l');
        written = stop ? c : c == "b" ? "β" : c == "d" ? "ð" : "ɣ";
      } else if (c == "n" && i + 1 < segs.size() && !segs[i + 1].vowel &&
                 (segs[i + 1].consonant == "b" || segs[i + 1].consonant == "m" ||
                  segs[i + 1].consonant == "p")) {
        written = "m";
      } else {
        written = c;
      }
    } else if (next_nucleus < nuc.size() && nuc[next_nucleus].index == i) {
      ++next_nucleus;
      if (stressed == i) written = "ˈ";
      written += s.letter;
    } else {
      written = s.letter == 'i' ? "j" : "w";
    }
    prev = last_char(written);
    out += written;
  }
  return out;
}

}  // namespace spanish

std::string Spanish::phonemes(std::string_view input) const {
  std::vector<Piece> out;
  char32_t context = 0;
  auto say = [&](std::string_view part) {
    std::string p = spanish::word_phonemes(text::lower(part), context);
    context = last_char(p);
    out.push_back(Piece::word(std::move(p)));
  };
  for (Piece& piece : pieces(input)) {
    if (!piece.is_word()) {
      context = 0;
      out.push_back(std::move(piece));
      continue;
    }
    const std::string rewritten =
        starts_number(piece.text) ? spanish::number_words(piece.text) : split_digits(piece.text);
    for (std::string_view part : text::split_whitespace(rewritten)) {
      if (!all_ascii_digits(part)) {
        say(part);
        continue;
      }
      const std::string words = spanish::number_words(part);
      for (std::string_view w : text::split_whitespace(words)) say(w);
    }
  }
  return join(std::move(out));
}

}  // namespace lumra::speech::g2p
