#include "lumra/asr/written_in.hpp"

#include <algorithm>
#include <unordered_set>

#include "data.hpp"
#include "lumra/asr/recognizer.hpp"
#include "lumra/base/text.hpp"

namespace lumra::asr {

namespace text = lumra::base::text;

namespace {

const data::WordList& english() {
  static const data::WordList& list = data::list("english_markers.txt");
  return list;
}

const data::WordList& spanish() {
  static const data::WordList& list = data::list("spanish_markers.txt");
  return list;
}

bool on(std::span<const std::string> list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool is_spanish(std::string_view tag) { return primary_subtag(tag) == "es"; }

bool romanized_marker(std::string_view word) {
  static const data::WordList& beginnings = data::list("romanized_beginnings.txt");
  static const data::WordList& endings = data::list("romanized_endings.txt");
  if (word.size() < 4) return false;
  for (const std::string& b : beginnings.in_order) {
    if (word.starts_with(b)) return true;
  }
  for (const std::string& e : endings.in_order) {
    if (word.ends_with(e)) return true;
  }
  return false;
}

std::size_t piece_count(std::string_view s) { return text::split_whitespace(s).size(); }

}  // namespace

std::span<const std::string> english_markers() { return english().in_order; }
std::span<const std::string> spanish_markers() { return spanish().in_order; }

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  for (std::string_view piece : text::split_whitespace(s)) {
    std::string kept;
    std::size_t pos = 0;
    while (pos < piece.size()) {
      const char32_t c = text::next_char(piece, pos);
      if (text::is_alphanumeric(c) || c == U'\'') text::append_utf8(kept, c);
    }
    if (!kept.empty()) out.push_back(text::lower(kept));
  }
  return out;
}

MarkerCounts counts(std::string_view s, std::span<const std::string> markers) {
  const std::vector<std::string> w = words(s);
  MarkerCounts out;
  if (w.size() < 5) return out;
  for (const std::string& word : w) {
    const bool is_english = english().contains(word);
    const bool listed = on(markers, word);
    if (is_english && !listed) ++out.english;
    if (listed && !is_english) ++out.listed;
  }
  return out;
}

bool checks_language(std::string_view tag) { return is_spanish(tag); }

bool written_in(std::string_view s, std::string_view tag) {
  if (!is_spanish(tag)) return false;
  const MarkerCounts c = counts(s, spanish_markers());
  return c.english < c.listed && c.listed > 1;
}

bool written_in_english(std::string_view s, std::string_view tag) {
  if (!is_spanish(tag)) return false;
  const MarkerCounts c = counts(s, spanish_markers());
  return c.english > 1 && c.english >= 3 * c.listed;
}

bool may_be_written_in(std::string_view s, std::string_view tag) {
  static const data::WordList& letters = data::list("spanish_letters.txt");
  static const data::WordList& everyday = data::list("spanish_everyday.txt");
  if (romanized(s, tag)) return true;
  if (!is_spanish(tag)) return false;
  if (written_in(s, tag)) return true;
  const std::vector<std::string> w = words(s);
  for (const std::string& word : w) {
    if (english().contains(word) && !spanish().contains(word)) return false;
  }
  const std::string lowered = text::lower(s);
  for (const std::string& letter : letters.in_order) {
    if (lowered.find(letter) != std::string::npos) return true;
  }
  for (const std::string& word : w) {
    if (spanish().contains(word) && !english().contains(word)) return true;
    if (everyday.contains(word)) return true;
  }
  return false;
}

bool romanized(std::string_view s, std::string_view tag) {
  if (primary_subtag(tag) != "ja") return false;
  const std::vector<std::string> w = words(s);
  if (w.empty()) return false;
  for (const std::string& word : w) {
    if (english().contains(word) && word != "no" && word != "to") return false;
  }
  return std::any_of(w.begin(), w.end(),
                     [](const std::string& word) { return romanized_marker(word); });
}

bool prefer_spoken_language(std::string_view first, std::string_view alternative,
                            std::string_view tag) {
  const std::size_t n = words(first).size();
  const std::size_t c = words(alternative).size();
  if (c == 0 || 2 * c < n || 2 * n + 3 < c) return false;
  if (is_spanish(tag)) {
    const MarkerCounts m = counts(alternative, spanish_markers());
    if (m.english > 1) return m.english < 3 * m.listed;
  }
  return true;
}

bool outside_latin(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = text::next_char(s, pos);
    if (c < 0xAA || !text::is_alphabetic(c)) continue;
    if (c >= 0xC0 && c <= 0x24F) continue;
    if (c >= 0x1E00 && c <= 0x1EFF) continue;
    return true;
  }
  return false;
}

bool looks_sparse(std::string_view s, std::size_t samples) {
  if (samples < kSampleRate) return false;
  const float seconds = static_cast<float>(samples) / static_cast<float>(kSampleRate);
  return seconds * 1.2f > static_cast<float>(piece_count(s));
}

bool prefer_latin(std::string_view first, std::string_view alternative) {
  const std::size_t b = piece_count(first);
  const std::size_t c = piece_count(alternative);
  if (c == 0 || c + 1 < b) return false;
  return !outside_latin(alternative);
}

bool prefer_alternative(std::string_view first, std::string_view alternative) {
  const std::size_t c = piece_count(first);
  const std::size_t e = piece_count(alternative);
  return static_cast<float>(e) * 0.6f > static_cast<float>(c) && e >= c + 2;
}

std::string join_voices(std::string_view first, std::string_view second) {
  const std::vector<std::string> a = words(first);
  const std::vector<std::string> b = words(second);
  const std::unordered_set<std::string> seen(a.begin(), a.end());
  const std::size_t fresh = static_cast<std::size_t>(
      std::count_if(b.begin(), b.end(), [&](const std::string& w) { return !seen.contains(w); }));
  const std::string_view one = text::trim(first);
  const std::string_view two = text::trim(second);
  if (!one.empty() && b.size() < 2 * fresh) return std::string(one) + " " + std::string(two);
  return std::string(one.empty() ? two : one);
}

}  // namespace lumra::asr
