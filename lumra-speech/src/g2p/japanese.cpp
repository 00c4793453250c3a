#include "lumra/speech/g2p/japanese.hpp"

#include <array>
#include <optional>
#include <unordered_map>
#include <vector>

#include "g2p/analyser.hpp"
#include "g2p/common.hpp"
#include "g2p/japanese_detail.hpp"
#include "lumra/base/text.hpp"

namespace lumra::speech::g2p {

namespace text = base::text;
using japanese::all_kana;
using japanese::hiragana;

namespace {

constexpr std::string_view kData = "ja.tsv";
// The analyser's time grows with the square of a run of unknown characters, so longer
// runs go to it in pieces, cut after a space or a mark where there is one.
constexpr std::size_t kLongestRun = 1024;

struct Tables {
  std::unordered_map<char32_t, std::string> single;
  std::unordered_map<std::u32string, std::string> pairs;
  std::unordered_map<char32_t, std::string> punctuation;
  std::unordered_map<char32_t, std::string> skip;
  std::unordered_map<std::string, std::string> counters;
  std::unordered_map<char32_t, std::string> signs;
  std::array<std::string, 10> digits;
  std::unordered_map<char32_t, char32_t> voiced;

  const std::string* one(char32_t c) const {
    auto it = single.find(c);
    return it == single.end() ? nullptr : &it->second;
  }
  const std::string* pair(char32_t a, char32_t b) const {
    auto it = pairs.find(std::u32string{a, b});
    return it == pairs.end() ? nullptr : &it->second;
  }
};

const Tables& tables() {
  static const Tables t = [] {
    Tables t;
    for (const Row& r : rows(kData, "single")) t.single.emplace(first_char(r.key), r.value);
    for (const Row& r : rows(kData, "pair")) t.pairs.emplace(text::to_u32(r.key), r.value);
    for (const Row& r : rows(kData, "punctuation"))
      t.punctuation.emplace(first_char(r.key), r.value);
    for (const Row& r : rows(kData, "skip")) t.skip.emplace(first_char(r.key), r.value);
    for (const Row& r : rows(kData, "counter")) t.counters.emplace(r.key, r.value);
    for (const Row& r : rows(kData, "sign")) t.signs.emplace(first_char(r.key), r.value);
    for (const Row& r : rows(kData, "digit")) t.digits.at(*parse_u64(r.key)) = r.value;
    for (const Row& r : rows(kData, "voiced"))
      t.voiced.emplace(first_char(r.key), first_char(r.value));
    return t;
  }();
  return t;
}

bool is_kana(char32_t c) {
  return (c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E ||
         (c >= 0x30A1 && c <= 0x30FA) || (c >= 0x30FC && c <= 0x30FE);
}

bool is_small(char32_t c) {
  return std::u32string_view(U"ぁぃぅぇぉゃゅょ").find(c) != std::u32string_view::npos;
}

std::string digit_kana(char32_t c) { return tables().digits[is_ascii_digit(c) ? c - U'0' : 0]; }

// The moraic nasal by the sound after it.
std::string_view nasal(char32_t next) {
  const std::string* entry = next ? tables().one(next) : nullptr;
  if (!entry || entry->empty()) return "ɴ";
  switch (first_char(*entry)) {
    case U'm':
    case U'p':
    case U'b':
      return "m";
    case U'k':
    case U'ɡ':
      return "ŋ";
    case U'ɲ':
    case U'ʨ':
    case U'ʥ':
      return "ɲ";
    case U'n':
    case U't':
    case U'd':
    case U'ɾ':
    case U'z':
      return "n";
    default:
      return "ɴ";
  }
}

bool replace_ending(std::string& s, std::string_view from, std::string_view to) {
  if (!s.ends_with(from)) return false;
  s.replace(s.size() - from.size(), from.size(), to);
  return true;
}

// The number before a counter with its last sound doubled (いち gives いっ), when it
// ends in one of the first `endings` of these.
std::optional<std::string> geminated(std::string r, std::size_t endings) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kEndings{
      {{"いち", "いっ"},
       {"はち", "はっ"},
       {"じゅー", "じゅっ"},
       {"ろく", "ろっ"},
       {"ひゃく", "ひゃっ"}}};
  for (std::size_t i = 0; i < endings; ++i)
    if (replace_ending(r, kEndings[i].first, kEndings[i].second)) return r;
  return std::nullopt;
}

std::string counter_word(std::string_view surface) {
  auto it = tables().counters.find(std::string(surface));
  return it == tables().counters.end() ? std::string() : it->second;
}

bool is_digit_char(char32_t c) { return (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９'); }

std::u32string normalised(std::string_view input) {
  const std::u32string in = text::to_u32(input);
  std::u32string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char32_t c = in[i];
    if ((c == U'〜' || c == U'～') && i + 1 < in.size() && is_digit_char(in[i + 1]))
      out += U"から";
    else
      out += narrow(c);
  }
  return out;
}

}  // namespace

namespace japanese {

bool all_kana(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();)
    if (!is_kana(text::next_char(s, pos))) return false;
  return true;
}

std::string hiragana(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t c = text::next_char(s, pos);
    if ((c >= 0x30A1 && c <= 0x30F6) || c == 0x30FD || c == 0x30FE) c -= 0x60;
    text::append_utf8(out, c);
  }
  return out;
}

std::string number_kana(std::string_view t) {
  if (is_minus(first_char(t))) {
    std::size_t pos = 0;
    text::next_char(t, pos);
    return tables().signs.at(U'-') + number_kana(t.substr(pos));
  }
  std::string s;
  for (char c : t)
    if (c != ',') s += c;
  const std::size_t dot = s.find('.');
  const std::string_view whole = std::string_view(s).substr(0, dot);
  const std::string_view fraction =
      dot == std::string::npos ? std::string_view() : std::string_view(s).substr(dot + 1);

  std::string out;
  if (whole.size() > 16) {
    for (char c : whole) out += digit_kana(static_cast<unsigned char>(c));
  } else if (const auto v = parse_u64(whole); !v || *v == 0) {
    out = digit_kana(U'0');
  } else {
    static constexpr std::array<std::string_view, 4> kGroups{"", "まん", "おく", "ちょー"};
    std::array<std::uint64_t, 4> groups{};
    std::size_t count = 0;
    for (std::uint64_t rest = *v; rest > 0; rest /= 10000) groups[count++] = rest % 10000;
    for (std::size_t g = count; g-- > 0;) {
      const std::uint64_t value = groups[g];
      if (value == 0) continue;
      const auto thousands = value / 1000, hundreds = value / 100 % 10, tens = value / 10 % 10,
                 units = value % 10;
      auto digit = [](std::uint64_t d) { return digit_kana(U'0' + static_cast<char32_t>(d)); };
      if (thousands == 1)
        out += g == 0 ? "せん" : "いっせん";
      else if (thousands == 3)
        out += "さんぜん";
      else if (thousands == 8)
        out += "はっせん";
      else if (thousands != 0)
        out += digit(thousands) + "せん";
      if (hundreds == 1)
        out += "ひゃく";
      else if (hundreds == 3)
        out += "さんびゃく";
      else if (hundreds == 6)
        out += "ろっぴゃく";
      else if (hundreds == 8)
        out += "はっぴゃく";
      else if (hundreds != 0)
        out += digit(hundreds) + "ひゃく";
      if (tens == 1)
        out += "じゅー";
      else if (tens != 0)
        out += digit(tens) + "じゅー";
      if (units != 0) out += digit(units);
      out += kGroups[g];
    }
  }
  if (!fraction.empty()) {
    out += "てん";
    for (char c : fraction)
      out += c == '.' ? std::string("てん") : digit_kana(static_cast<unsigned char>(c));
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> counter(std::string_view n, std::string_view c) {
  std::string r = number_kana(n);
  const auto full = geminated(r, 5);
  const auto short_form = geminated(r, 3);
  if (c == "人") {
    if (n == "1") return std::pair{std::string(), std::string("ひとり")};
    if (n == "2") return std::pair{std::string(), std::string("ふたり")};
    replace_ending(r, "よん", "よ") || replace_ending(r, "なな", "しち");
    return std::pair{r, std::string("にん")};
  }
  if (c == "時" || c == "時間") {
    replace_ending(r, "よん", "よ") || replace_ending(r, "なな", "しち") ||
        replace_ending(r, "きゅー", "く");
    return std::pair{r, std::string(c == "時" ? "じ" : "じかん")};
  }
  if (c == "年" || c == "年間") {
    replace_ending(r, "よん", "よ");
    return std::pair{r, std::string(c == "年" ? "ねん" : "ねんかん")};
  }
  if (c == "月") {
    replace_ending(r, "よん", "し") || replace_ending(r, "なな", "しち") ||
        replace_ending(r, "きゅー", "く");
    return std::pair{r, std::string("がつ")};
  }
  if (c == "分" || c == "分間") {
    const bool p = full || r.ends_with("ん");
    return std::pair{full.value_or(r),
                     std::string(p ? "ぷん" : "ふん") + (c == "分間" ? "かん" : "")};
  }
  if (c == "回" || c == "個" || c == "件") return std::pair{full.value_or(r), counter_word(c)};
  if (c == "階")
    return std::pair{full.value_or(r), std::string(!full && r.ends_with("さん") ? "がい" : "かい")};
  if (c == "歳" || c == "週" || c == "点" || c == "週間")
    return std::pair{short_form.value_or(r), counter_word(c)};
  std::string word = counter_word(c);
  if (word.empty()) return std::nullopt;
  return std::pair{r, std::move(word)};
}

std::string ipa(std::string_view reading) {
  const Tables& t = tables();
  const std::u32string r = text::to_u32(reading);
  std::string out;
  for (std::size_t k = 0; k < r.size(); ++k) {
    const char32_t c = r[k];
    const char32_t p = k > 0 ? r[k - 1] : 0;
    const char32_t q = k + 1 < r.size() ? r[k + 1] : 0;
    const std::string* one = t.one(c);
    if (c == U'ゝ') {
      if (const std::string* e = p ? t.one(p) : nullptr) out += *e;
    } else if (c == U'ゞ') {
      if (auto it = t.voiced.find(p); p && it != t.voiced.end()) out += *t.one(it->second);
    } else if (c == U'〃' || c == U'々') {
    } else if (const std::string* e = p ? t.pair(p, c) : nullptr) {
      out += *e;
    } else if (q && t.pair(c, q)) {
      // said with the small kana after it
    } else if (is_small(q) && c == U'っ') {
    } else if (is_small(q) && one && t.one(q)) {
      std::size_t cut = one->size();
      text::prev_char(*one, cut);
      out += one->substr(0, cut) + *t.one(q);
    } else if (c == U'ー') {
      out += "ː";
    } else if (is_small(c)) {
    } else if (c == U'っ') {
      out += "ʔ";
    } else if (c == U'ん') {
      out += nasal(q);
    } else if (one) {
      out += *one;
    }
  }
  return out;
}

}  // namespace japanese

struct Japanese::Word {
  enum class Kind { Reading, Punctuation, Latin, Skip };
  std::string surface;
  Kind kind = Kind::Skip;
  std::string text;  // the reading in hiragana, the punctuation mark or the Latin word
};

Japanese::Japanese(std::unique_ptr<Analyser> analyser, std::filesystem::path dictionary,
                   std::unordered_set<std::string> word_list)
    : analyser_(std::move(analyser)),
      dictionary_(std::move(dictionary)),
      word_list_(std::move(word_list)) {
  for (const std::string& w : word_list_) longest_entry_ = std::max(longest_entry_, w.size());
}
Japanese::Japanese(Japanese&&) noexcept = default;
Japanese::~Japanese() = default;

std::expected<Japanese, Error> Japanese::load(const std::filesystem::path& folder,
                                              const std::filesystem::path& system_dictionary) {
  std::error_code ec;
  const std::filesystem::path own = folder / kDictionaryFolder;
  const bool use_own = std::filesystem::is_regular_file(folder / kDictionaryMarker, ec) ||
                       !std::filesystem::is_regular_file(system_dictionary / "sys.dic", ec);
  const std::filesystem::path dictionary = use_own ? own : system_dictionary;
  auto analyser = Analyser::load(dictionary);
  if (!analyser)
    return std::unexpected(
        Error(text::make_valid_utf8(dictionary.string()) + ": " + analyser.error()));
  LUMRA_TRY(list, read_text(folder / kWordList));
  std::unordered_set<std::string> words;
  for (std::string_view line : lines(*list))
    if (!text::trim(line).empty()) words.emplace(text::trim(line));
  return Japanese(std::make_unique<Analyser>(std::move(*analyser)), dictionary, std::move(words));
}

std::vector<Japanese::Word> Japanese::words(std::string_view input) const {
  using Kind = Word::Kind;
  const Tables& t = tables();
  const std::u32string s = normalised(input);
  auto ascii_alnum = [](char32_t c) { return is_ascii_digit(c) || is_ascii_letter(c); };
  auto digit_at = [&](std::size_t i) {
    const char32_t c = s[i];
    if (is_ascii_digit(c)) return true;
    const bool between =
        i > 0 && i + 1 < s.size() && is_ascii_digit(s[i - 1]) && is_ascii_digit(s[i + 1]);
    // A minus sign is read with the number it starts ("-5度"), never between two.
    return ((c == U',' || c == U'.') && between) ||
           (is_minus(c) && i + 1 < s.size() && is_ascii_digit(s[i + 1]) &&
            (i == 0 || !ascii_alnum(s[i - 1])));
  };

  auto token_word = [&](const Token& token) -> std::optional<Word> {
    const std::string& surface = token.surface;
    if (text::trim(surface).empty()) return Word{surface, Kind::Skip, {}};
    const std::u32string chars = text::to_u32(surface);
    if (chars.size() == 1) {
      if (auto it = t.punctuation.find(chars[0]); it != t.punctuation.end())
        return Word{surface, Kind::Punctuation, it->second};
      if (t.skip.contains(chars[0])) return Word{surface, Kind::Skip, {}};
      // The analyser knows no ASCII "%", which the full-width one becomes.
      if (auto it = t.signs.find(chars[0]); it != t.signs.end() && chars[0] == U'%')
        return Word{surface, Kind::Reading, it->second};
    }
    bool latin = true;
    for (char32_t c : chars) latin = latin && (ascii_alnum(c) || c == U'\'');
    if (latin) {
      std::string lower = surface;
      for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return Word{surface, Kind::Latin, std::move(lower)};
    }
    if (token.unknown) {
      if (all_kana(surface)) return Word{surface, Kind::Reading, hiragana(surface)};
      std::string reading;
      for (char32_t c : chars) {
        const std::string one = text::to_utf8(c);
        if (is_kana(c)) {
          reading += hiragana(one);
          continue;
        }
        const auto alone = analyser_->segment(one);
        if (!alone || alone->empty()) return std::nullopt;
        const Token& first = alone->front();
        if (first.unknown || first.fields.size() < 9 || first.fields[8] == "*" ||
            !all_kana(first.fields[8]))
          return std::nullopt;
        reading += hiragana(first.fields[8]);
      }
      return Word{surface, Kind::Reading, std::move(reading)};
    }
    const std::vector<std::string>& f = token.fields;
    auto from_reading = [&]() -> std::string {
      const std::string& r = f[7];
      if (r.empty()) return {};
      return r != "*" && all_kana(r) ? r : surface;
    };
    std::string candidate;
    if (f.size() > 8)
      candidate = f[8] != "*" && all_kana(f[8]) ? f[8] : from_reading();
    else if (f.size() == 8)
      candidate = from_reading();
    else
      candidate = surface;
    if (!all_kana(candidate)) return std::nullopt;
    return Word{surface, Kind::Reading, hiragana(candidate)};
  };

  std::vector<Word> out;
  std::optional<std::string> pending;  // the digit run just before
  for (std::size_t i = 0; i < s.size();) {
    const bool digits = digit_at(i);
    const std::size_t start = i;
    std::size_t end = i + 1;
    while (end < s.size() && digit_at(end) == digits) ++end;
    i = end;
    if (digits) {
      const std::string run = text::to_utf8(std::u32string_view(s).substr(start, end - start));
      out.push_back({run, Kind::Reading, japanese::number_kana(run)});
      pending = run;
      continue;
    }
    const std::size_t k = out.size();
    for (std::u32string_view rest = std::u32string_view(s).substr(start, end - start);
         !rest.empty();) {
      std::size_t cut = std::min(rest.size(), kLongestRun);
      if (cut < rest.size()) {
        std::size_t soft = cut;
        while (soft > 0 && !text::is_white_space(rest[soft - 1]) &&
               !t.punctuation.contains(rest[soft - 1]))
          --soft;
        if (soft > 0) cut = soft;
      }
      if (auto tokens = analyser_->segment(text::to_utf8(rest.substr(0, cut)))) {
        for (const Token& token : *tokens)
          if (auto w = token_word(token)) out.push_back(std::move(*w));
      }
      rest.remove_prefix(cut);
    }
    if (pending && out.size() > k) {
      if (auto pair = japanese::counter(*pending, out[k].surface)) {
        out[k - 1].kind = out[k].kind = Kind::Reading;
        out[k - 1].text = std::move(pair->first);
        out[k].text = std::move(pair->second);
      }
    }
    pending.reset();
  }
  join_compounds(out);
  return out;
}

void Japanese::join_compounds(std::vector<Word>& words) const {
  if (word_list_.empty()) return;
  std::vector<Word> out;
  out.reserve(words.size());
  std::size_t j = 0;  // the first word at or after i that has no reading
  for (std::size_t i = 0; i < words.size();) {
    if (j <= i)
      for (j = i; j < words.size() && words[j].kind == Word::Kind::Reading;) ++j;
    // No entry is longer than the longest one, so longer runs need no look.
    std::string surfaces;
    std::vector<std::size_t> ends{0};
    for (std::size_t e = i; e < j && surfaces.size() + words[e].surface.size() <= longest_entry_;
         ++e) {
      surfaces += words[e].surface;
      ends.push_back(surfaces.size());
    }
    std::size_t joined = 0;
    for (std::size_t n = ends.size() - 1; n >= 2 && !joined; --n)
      if (word_list_.contains(surfaces.substr(0, ends[n]))) joined = n;
    if (joined == 0) {
      out.push_back(std::move(words[i]));
      ++i;
      continue;
    }
    Word w{surfaces.substr(0, ends[joined]), Word::Kind::Reading, {}};
    for (std::size_t e = i; e < i + joined; ++e) w.text += words[e].text;
    out.push_back(std::move(w));
    i += joined;
  }
  words = std::move(out);
}

std::string Japanese::phonemes(std::string_view input) const {
  using Kind = Word::Kind;
  struct Part {
    std::string text;
    bool space = false;
  };
  std::vector<Part> parts;
  // Marks attach to the last piece that says something: a skipped token or an empty
  // reading must not leave a space between a word and its full stop.
  auto previous = [&]() -> Part* {
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
      if (!it->text.empty()) return &*it;
    return nullptr;
  };
  for (Word& w : words(text::make_valid_utf8(input))) {
    switch (w.kind) {
      case Kind::Reading:
        parts.push_back({japanese::ipa(w.text), true});
        break;
      case Kind::Latin:
        parts.push_back({std::move(w.text), true});
        break;
      case Kind::Skip:
        break;
      case Kind::Punctuation:
        if (w.text == "“") {
          if (Part* p = previous()) p->space = true;
          parts.push_back({std::move(w.text), false});
        } else if (w.text == "—" || w.text == "…") {
          parts.push_back({std::move(w.text), true});
        } else {
          if (Part* p = previous()) p->space = false;
          parts.push_back({std::move(w.text), true});
        }
        break;
    }
  }
  std::string joined;
  for (const Part& p : parts) {
    joined += p.text;
    if (p.space) joined += ' ';
  }
  std::string out;
  for (std::string_view token : text::split_whitespace(joined)) {
    if (!out.empty()) {
      if (out.ends_with("ʔ")) {
        if (token.starts_with('"') || token.starts_with("“")) out += ' ';
      } else {
        bool after_mark = false;
        for (std::string_view mark : {"!", ",", ".", ":", ";", "?", "—", "…", "”", "\""})
          after_mark = after_mark || out.ends_with(mark);
        if (!token.starts_with("ʔ") || after_mark) out += ' ';
      }
    }
    out += token;
  }
  return out;
}

}  // namespace lumra::speech::g2p
