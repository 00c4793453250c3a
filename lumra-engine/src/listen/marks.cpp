#include "lumra/engine/listen/marks.hpp"

#include <algorithm>

#include "lumra/base/regex.hpp"
#include "lumra/base/text.hpp"

namespace lumra::engine::listen::marks {

namespace text = base::text;

const std::array<std::string_view, 80> kBackChannelWords = {
    "yeah", "yes", "yep", "yup", "ya", "no", "nope", "ok", "okay", "right",
    "sure", "uh-huh", "uh", "huh", "um", "umm", "mm", "mmm", "mm-hmm", "mhm",
    "hmm", "oh", "ah", "aha", "wow", "cool", "nice", "great", "exactly", "true",
    "really", "alright", "thanks", "i see", "got it", "all right", "of course", "sounds good",
    "thank you", "makes sense",
    "네", "넹", "넵", "예", "응", "어", "아", "음", "오", "와",
    "아하", "네네", "그래", "그래요", "그럼요", "그렇죠", "그쵸", "그죠", "그렇구나", "그렇군요",
    "맞아", "맞아요", "맞죠", "맞습니다", "좋아요", "좋습니다", "알겠어요", "알겠습니다", "알았어",
    "알았어요", "오케이", "진짜", "진짜요", "정말", "정말요", "감사합니다", "고맙습니다", "그렇네요",
    "그러네요", "그렇습니다"};

namespace {

bool ascii_alnum(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool word_char(char32_t c) {
  return ascii_alnum(c) || text::is_alphabetic(c) || text::is_numeric(c) || c == '-' || c == '\'';
}

bool cjk(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF66 && c <= 0xFF9D) || (c >= 0x20000 && c <= 0x3134F);
}

std::vector<std::u32string> split_white(std::u32string_view s) {
  std::vector<std::u32string> pieces;
  std::u32string piece;
  for (char32_t c : s) {
    if (text::is_white_space(c)) {
      if (!piece.empty()) pieces.push_back(std::exchange(piece, {}));
    } else {
      piece.push_back(c);
    }
  }
  if (!piece.empty()) pieces.push_back(piece);
  return pieces;
}

std::string strip_white(std::string_view s) {
  std::u32string out;
  for (char32_t c : text::to_u32(s))
    if (!text::is_white_space(c)) out.push_back(c);
  return text::to_utf8(out);
}

bool in_table(std::string_view word) {
  return std::ranges::find(kBackChannelWords, word) != kBackChannelWords.end();
}

const base::Regex& names_pattern() {
  static const base::Regex pattern =
      *base::Regex::compile(R"(\b([A-Z][a-z]+(?:[-'][A-Z]?[a-z]+)?)\s*\(([^)]+)\))");
  return pattern;
}

}  // namespace

std::size_t words(std::string_view s) {
  std::size_t count = 0;
  for (const auto& piece : split_white(text::to_u32(s))) {
    std::size_t n = 0;
    bool other = false;
    for (char32_t c : piece) {
      if (cjk(c))
        ++n;
      else if (word_char(c) && c != '-' && c != '\'')
        other = true;
    }
    count += (n + 1) / 2 + (other ? 1 : 0);
  }
  return count;
}

bool is_back_channel(std::string_view s) {
  std::vector<std::string> found;
  std::u32string piece;
  auto flush = [&] {
    std::size_t a = 0, b = piece.size();
    while (a < b && (piece[a] == '-' || piece[a] == '\'')) ++a;
    while (b > a && (piece[b - 1] == '-' || piece[b - 1] == '\'')) --b;
    if (a < b) found.push_back(text::lower(text::to_utf8(std::u32string_view(piece).substr(a, b - a))));
    piece.clear();
  };
  for (char32_t c : text::to_u32(s)) {
    if (word_char(c))
      piece.push_back(c);
    else
      flush();
  }
  flush();
  if (found.empty()) return false;
  for (std::size_t i = 0; i < found.size();) {
    if (i + 1 < found.size() && in_table(found[i] + " " + found[i + 1]))
      i += 2;
    else if (in_table(found[i]))
      i += 1;
    else
      return false;
  }
  return true;
}

bool worth_checking(std::string_view word) {
  auto u = text::to_u32(word);
  if (u.size() != 1) return true;
  char32_t c = u[0];
  bool letter = (c < 0x80 && ascii_alnum(c) && !(c >= '0' && c <= '9')) ||
                (c >= 0xAA && text::is_alphabetic(c));
  return !letter || cjk(c);
}

std::vector<std::string> unsure_words(const asr::Transcript& transcript, std::size_t upto,
                                      std::string_view line) {
  if (transcript.text_of(upto) != line) return {};
  if (words(line) < 2 || is_back_channel(line)) return {};
  std::vector<std::string> kept;
  for (auto& word : transcript.unsure_words(upto, -0.5f))
    if (worth_checking(word)) kept.push_back(std::move(word));
  return kept;
}

std::vector<std::string> UnsureCap::admit(std::vector<std::string> words) {
  if (std::ranges::find(recent_, true) != recent_.end()) words.clear();
  if (recent_.size() == 9) recent_.pop_front();
  recent_.push_back(!words.empty());
  return words;
}

std::vector<GlossaryMiss> glossary_misses(std::string_view source, std::string_view translation,
                                          std::string_view glossary) {
  std::vector<GlossaryMiss> misses;
  std::string compact = strip_white(translation);

  // The source's words, as the names are compared with them.
  std::vector<std::string> runs;
  std::u32string run;
  auto flush = [&] {
    std::u32string_view r = run;
    while (r.size() >= 2 && r.substr(r.size() - 2) == U"'s") r.remove_suffix(2);
    while (!r.empty() && r.front() == '\'') r.remove_prefix(1);
    while (!r.empty() && r.back() == '\'') r.remove_suffix(1);
    runs.push_back(text::lower(text::to_utf8(r)));
    run.clear();
  };
  for (char32_t c : text::to_u32(source)) {
    if (word_char(c))
      run.push_back(c);
    else if (!run.empty())
      flush();
  }
  if (!run.empty()) flush();

  for (const auto& match : names_pattern().find_all(glossary)) {
    std::string name(match.str(glossary, 1));
    std::string inside(match.str(glossary, 2));
    if (inside.empty()) continue;
    std::vector<std::string> forms;
    for (std::size_t start = 0;;) {
      auto slash = inside.find('/', start);
      auto form = strip_white(std::string_view(inside).substr(start, slash - start));
      if (!form.empty()) forms.push_back(std::move(form));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (forms.empty()) continue;
    if (std::ranges::find(runs, text::lower(name)) == runs.end()) continue;
    if (std::ranges::any_of(forms, [&](const auto& f) { return compact.find(f) != std::string::npos; }))
      continue;
    if (std::ranges::any_of(misses, [&](const auto& m) { return m.name == name; })) continue;
    misses.push_back(
        {name, std::string(base::text::trim(std::string_view(inside).substr(0, inside.find('/'))))});
  }
  return misses;
}

std::vector<GlossaryMiss> still_missed(const std::vector<GlossaryMiss>& misses,
                                       std::string_view refined) {
  std::string compact = strip_white(refined);
  std::vector<GlossaryMiss> kept;
  for (const auto& miss : misses)
    if (compact.find(strip_white(miss.expected)) == std::string::npos) kept.push_back(miss);
  return kept;
}

}  // namespace lumra::engine::listen::marks
