#include "lumra/speech/g2p/english.hpp"

#include <array>
#include <utility>
#include <vector>

#include "g2p/common.hpp"
#include "g2p/english_detail.hpp"
#include "lumra/base/json.hpp"
#include "lumra/base/text.hpp"

namespace lumra::speech::g2p {

namespace text = base::text;

namespace {

constexpr std::string_view kData = "en.tsv";
constexpr std::string_view kPrimary = "\u02C8";
constexpr std::string_view kSecondary = "\u02CC";

struct Tables {
  std::vector<Row> rules;
  std::array<std::string, 20> ones;
  std::array<std::string, 10> tens;
  std::vector<std::pair<std::uint64_t, std::string>> scales;  // largest first
  std::vector<Row> ordinals;
  std::u32string the_vowels;
  std::u32string stress_vowels;
};

const Tables& tables() {
  static const Tables t = [] {
    Tables t;
    t.rules = rows(kData, "rule");
    for (const Row& r : rows(kData, "ones")) t.ones.at(*parse_u64(r.key)) = r.value;
    for (const Row& r : rows(kData, "tens")) t.tens.at(*parse_u64(r.key)) = r.value;
    for (const Row& r : rows(kData, "scale")) t.scales.emplace_back(*parse_u64(r.key), r.value);
    t.ordinals = rows(kData, "ordinal");
    for (const Row& r : rows(kData, "vowels"))
      (r.key == "the" ? t.the_vowels : t.stress_vowels) = text::to_u32(r.value);
    return t;
  }();
  return t;
}

bool is_vowel_letter(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

bool one_of(char32_t c, std::u32string_view set) { return c != 0 && set.find(c) != set.npos; }

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::string ordinal(std::string words) {
  const std::size_t cut = words.rfind(' ') + 1;  // 0 when there is one word
  std::string last = words.substr(cut);
  words.resize(cut);
  for (const Row& r : tables().ordinals)
    if (last == r.key) return words + r.value;
  if (last.ends_with('y')) return words + last.substr(0, last.size() - 1) + "ieth";
  return words + last + "th";
}

bool has_ascii_digit(std::string_view word) {
  for (char c : word)
    if (is_ascii_digit(static_cast<unsigned char>(c))) return true;
  return false;
}

}  // namespace

namespace english {

std::string cardinal(std::uint64_t v) {
  const Tables& t = tables();
  if (v < 20) return t.ones[v];
  auto with_rest = [&](std::string head, std::uint64_t rest) {
    return rest == 0 ? head : head + " " + cardinal(rest);
  };
  if (v < 100) return with_rest(t.tens[v / 10], v % 10);
  if (v < 1000) return with_rest(cardinal(v / 100) + " hundred", v % 100);
  for (const auto& [scale, name] : t.scales)
    if (v >= scale) return with_rest(cardinal(v / scale) + " " + name, v % scale);
  return {};
}

std::string number_text(std::string_view word) {
  if (word.starts_with('-')) return std::string(text::trim("minus " + number_text(word.substr(1))));
  const auto [amount, percent, numeric, suffix] = number_word(word);
  const std::size_t dot = numeric.find('.');
  const std::string_view whole = numeric.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : numeric.substr(dot + 1);
  std::string digits;
  for (char c : whole)
    if (c != ',') digits += c;
  const std::string lower_suffix = text::lower(suffix);
  const bool is_ordinal =
      lower_suffix == "st" || lower_suffix == "nd" || lower_suffix == "rd" || lower_suffix == "th";

  std::string out;
  if (!digits.empty()) {
    const auto value = parse_u64(digits);
    if (!value) {
      out = digit_words(digits, tables().ones);
    } else if (fraction.empty() && whole.find(',') == whole.npos && !amount && !percent &&
               !is_ordinal && digits.size() == 4 && *value >= 1100 && *value <= 2099 &&
               (*value < 2000 || *value > 2009)) {
      const std::uint64_t high = *value / 100, low = *value % 100;
      out = cardinal(high);
      if (low == 0)
        out += " hundred";
      else
        out += (low < 10 ? " oh " : " ") + cardinal(low);
    } else {
      out = is_ordinal ? ordinal(cardinal(*value)) : cardinal(*value);
    }
  }
  if (!fraction.empty()) {
    if (amount && text::char_count(fraction) == 2) {
      const auto cents = parse_u64(fraction);
      return std::string(
          text::trim(out + " dollars and " + cardinal(cents.value_or(0)) + " cents"));
    }
    out += " point";
    for (char c : fraction)
      if (is_ascii_digit(static_cast<unsigned char>(c))) out += " " + cardinal(c - '0');
  }
  if (percent) out += " percent";
  if (amount) out += digits == "1" && fraction.empty() ? " dollar" : " dollars";
  if (!suffix.empty() && !is_ordinal) out += " " + std::string(suffix);
  return std::string(text::trim(out));
}

std::string rules(std::string_view word) {
  std::string letters;
  for (char c : word)
    if (is_ascii_letter(static_cast<unsigned char>(c))) letters += c;
  if (letters.size() > 2 && letters.back() == 'e' && !is_vowel_letter(letters[letters.size() - 2]))
    letters.pop_back();

  const Tables& t = tables();
  std::string out;
  bool stressed = false;
  for (std::size_t i = 0; i < letters.size();) {
    std::string_view rest = std::string_view(letters).substr(i);
    std::string_view sound = rest.substr(0, 1);
    std::size_t used = 1;
    for (const Row& r : t.rules) {
      if (rest.starts_with(r.key)) {
        sound = r.value;
        used = r.key.size();
        break;
      }
    }
    if (!stressed && !sound.empty()) {
      std::size_t pos = 0;
      if (one_of(text::next_char(sound, pos), t.stress_vowels)) {
        out += kPrimary;
        stressed = true;
      }
    }
    out += sound;
    // Doubled consonants sound once.
    if (used == 1 && i + 1 < letters.size() && letters[i + 1] == letters[i] &&
        !is_vowel_letter(letters[i]))
      ++used;
    i += used;
  }
  return out;
}

}  // namespace english

std::expected<English, Error> English::load(const std::filesystem::path& folder) {
  Map words;
  for (std::string_view name : {kSilver, kGold}) {
    const std::filesystem::path path = folder / name;
    auto fail = [&](const std::string& why) {
      return std::unexpected(Error(text::make_valid_utf8(path.string()) + ": " + why));
    };
    LUMRA_TRY(bytes, read_text(path));
    auto parsed = base::parse_json(*bytes);
    if (!parsed) return fail(parsed.error().message());
    if (!parsed->is_object()) return fail("not a JSON object");
    for (auto& [key, value] : parsed->items()) {
      const std::string* reading = nullptr;
      if (value.is_string()) {
        reading = value.get_ptr<const std::string*>();
      } else if (value.is_object()) {
        auto found = value.find("DEFAULT");
        if (found != value.end() && found->is_string()) {
          reading = found->get_ptr<const std::string*>();
        } else {
          // Members come in ascending byte order of their keys.
          for (const auto& member : value)
            if ((reading = member.get_ptr<const std::string*>())) break;
        }
      }
      if (reading && !reading->empty()) words.insert_or_assign(key, *reading);
    }
  }
  return English(std::move(words));
}

English::English(Map words) : words_(std::move(words)) {
  for (const auto& [key, _] : words_) longest_key_ = std::max(longest_key_, key.size());
}

const std::string* English::get(std::string_view word) const {
  if (auto it = words_.find(word); it != words_.end()) return &it->second;
  std::string lower = text::lower(word);
  if (auto it = words_.find(lower); it != words_.end()) return &it->second;
  if (!lower.empty() && lower[0] >= 'a' && lower[0] <= 'z') {
    lower[0] = static_cast<char>(lower[0] - 'a' + 'A');
    if (auto it = words_.find(lower); it != words_.end()) return &it->second;
  }
  return nullptr;
}

const std::string* English::stem(std::string_view cut) const {
  std::vector<std::string> candidates{std::string(cut), std::string(cut) + "e"};
  if (text::char_count(cut) >= 3) {
    std::size_t end = cut.size(), last = end;
    const char32_t a = text::prev_char(cut, last);
    std::size_t before = last;
    if (text::prev_char(cut, before) == a) candidates.emplace_back(cut.substr(0, last));
  }
  for (const std::string& c : candidates)
    if (c.size() >= 2)
      if (const std::string* found = get(c)) return found;
  return nullptr;
}

std::optional<std::string> English::inflected(std::string_view word) const {
  const std::string lower = text::lower(word);
  const std::string_view w = lower;
  if (w.ends_with('s')) {
    const std::string_view s = w.substr(0, w.size() - (w.ends_with("'s") ? 2 : 1));
    if (s.size() >= 2)
      if (const std::string* p = get(s)) {
        const char32_t last = last_char(*p);
        if (one_of(last, U"fkptθ")) return *p + "s";
        if (one_of(last, U"szʃʒʤʧ")) return *p + "ᵻz";
        return *p + "z";
      }
  }
  if (w.ends_with("es") && w.size() - 2 >= 2)
    if (const std::string* p = get(w.substr(0, w.size() - 2))) return *p + "ᵻz";
  if (w.ends_with("ed"))
    if (const std::string* p = stem(w.substr(0, w.size() - 2))) {
      const char32_t last = last_char(*p);
      if (one_of(last, U"fkpsʃʧθ")) return *p + "t";
      if (one_of(last, U"dt")) return *p + "ᵻd";
      return *p + "d";
    }
  if (w.ends_with("ing"))
    if (const std::string* p = stem(w.substr(0, w.size() - 3))) return *p + "ɪŋ";
  if (w.ends_with("ly") && w.size() - 2 >= 3)
    if (const std::string* p = get(w.substr(0, w.size() - 2))) return *p + "li";
  return std::nullopt;
}

std::optional<std::string> English::compound(std::string_view word) const {
  const std::string lower = text::lower(word);
  std::vector<std::size_t> bounds;  // byte offset of every character
  for (std::size_t pos = 0; pos < lower.size(); text::next_char(lower, pos)) bounds.push_back(pos);
  const std::size_t n = bounds.size();
  for (std::size_t k = n >= 6 ? n - 3 : 0; k >= 3; --k) {
    const std::string_view left = std::string_view(lower).substr(0, bounds[k]);
    const std::string_view right = std::string_view(lower).substr(bounds[k]);
    // Parts longer than every key (an inflection adds at most three bytes) cannot be
    // found, which keeps a long word from costing the square of its length.
    if (right.size() > longest_key_ + 3) break;
    if (left.size() > longest_key_) continue;
    const std::string* first = get(left);
    if (!first) continue;
    std::optional<std::string> second;
    if (const std::string* r = get(right))
      second = *r;
    else
      second = inflected(right);
    if (second) return *first + replace_all(std::move(*second), kPrimary, kSecondary);
  }
  return std::nullopt;
}

std::string English::spell(std::string_view word) const {
  std::string out;
  for (std::size_t pos = 0; pos < word.size();) {
    char32_t c = text::next_char(word, pos);
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (auto it = words_.find(text::to_utf8(c)); it != words_.end()) out += it->second;
  }
  return out;
}

std::string English::say_all(std::string_view words) const {
  std::string out;
  while (!words.empty()) {
    const std::size_t space = words.find(' ');
    const std::string_view part = words.substr(0, space);
    words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
    if (part.empty()) continue;
    // A silent part leaves no second space behind.
    std::string said = word(part);
    if (said.empty()) continue;
    if (!out.empty()) out += ' ';
    out += said;
  }
  return out;
}

std::string English::word(std::string_view w) const {
  if (starts_number(w)) return say_all(english::number_text(w));
  if (has_ascii_digit(w)) return say_all(split_digits(w));
  if (const std::string* found = get(w)) return *found;
  if (auto derived = inflected(w)) return *derived;
  const std::size_t chars = text::char_count(w);
  bool capitals = chars <= 5;
  for (char c : w) capitals = capitals && c >= 'A' && c <= 'Z';
  if (capitals) return spell(w);
  if (auto joined = compound(w)) return *joined;
  if (chars == 1) return spell(w);
  return english::rules(text::lower(w));
}

std::string English::phonemes(std::string_view input) const {
  std::vector<Piece> list = pieces(input);
  std::vector<std::string> said(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].is_word()) continue;
    const std::string& w = list[i].text;
    const std::string* next =
        i + 1 < list.size() && list[i + 1].is_word() ? &list[i + 1].text : nullptr;
    if (w == "the" || w == "The") {
      said[i] = "ðə";
      if (next) {
        const std::string after = word(*next);
        std::string_view rest = after;
        while (rest.starts_with(kPrimary) || rest.starts_with(kSecondary)) rest.remove_prefix(2);
        std::size_t pos = 0;
        if (!rest.empty() && one_of(text::next_char(rest, pos), tables().the_vowels))
          said[i] = "ði";
      }
    } else if ((w == "a" || w == "A") && next) {
      said[i] = "ɐ";
    } else {
      said[i] = word(w);
    }
  }
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].is_word()) list[i].text = std::move(said[i]);
  return join(std::move(list));
}

}  // namespace lumra::speech::g2p
