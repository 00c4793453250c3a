#include "lumra/translate/translator/outside.hpp"

#include <algorithm>

#include "lumra/base/error.hpp"
#include "lumra/base/text.hpp"

namespace lumra::translate::translator {
namespace {

namespace text = base::text;

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

bool has_non_ascii(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A text lower-cased one character at a time, with where each character of it came from,
// so that a hit in the folded text maps back onto whole characters of the original.
struct Folded {
  std::string text;
  std::vector<std::size_t> folded_at;    // start of each character's folding in `text`
  std::vector<std::size_t> original_at;  // start of each character in the original
};

Folded fold(std::string_view s) {
  Folded f;
  for (std::size_t pos = 0; pos < s.size();) {
    f.folded_at.push_back(f.text.size());
    f.original_at.push_back(pos);
    for (char32_t c : text::lower_char(text::next_char(s, pos))) text::append_utf8(f.text, c);
  }
  f.folded_at.push_back(f.text.size());
  f.original_at.push_back(s.size());
  return f;
}

std::string fold_text(std::string_view s) { return fold(s).text; }

// The index of the character whose folding starts at `at`, or nothing.
std::optional<std::size_t> char_at(const Folded& f, std::size_t at) {
  auto it = std::lower_bound(f.folded_at.begin(), f.folded_at.end(), at);
  if (it == f.folded_at.end() || *it != at) return std::nullopt;
  return static_cast<std::size_t>(it - f.folded_at.begin());
}

struct Range {
  std::size_t begin;
  std::size_t end;
};

bool alnum_before(std::string_view s, std::size_t at) {
  if (at == 0) return false;
  std::size_t p = at;
  return text::is_alphanumeric(text::prev_char(s, p));
}

bool alnum_after(std::string_view s, std::size_t at) {
  if (at >= s.size()) return false;
  std::size_t p = at;
  return text::is_alphanumeric(text::next_char(s, p));
}

// The next hit of `form` in `line` at or after byte `from`, whole characters only.
std::optional<Range> find_folded(std::string_view folded_form, std::size_t from, const Folded& f) {
  auto it = std::lower_bound(f.original_at.begin(), f.original_at.end(), from);
  std::size_t search = f.folded_at[static_cast<std::size_t>(it - f.original_at.begin())];
  while (search <= f.text.size()) {
    const std::size_t hit = f.text.find(folded_form, search);
    if (hit == std::string::npos) return std::nullopt;
    auto first = char_at(f, hit);
    auto last = char_at(f, hit + folded_form.size());
    if (first && last) return Range{f.original_at[*first], f.original_at[*last]};
    search = hit + 1;
  }
  return std::nullopt;
}

// Particle choice after an inserted Korean word, by whether its last syllable ends in a
// consonant (and in ㄹ, which takes 로).
struct Particle {
  std::string_view forms[2];  // as found, longer first
  std::string_view after_consonant;
  std::string_view after_vowel;
};

constexpr Particle kParticles[] = {
    {{"으로", "로"}, "으로", "로"}, {{"이랑", "랑"}, "이랑", "랑"}, {{"은", "는"}, "은", "는"},
    {{"이", "가"}, "이", "가"},     {{"을", "를"}, "을", "를"},     {{"과", "와"}, "과", "와"},
};

// Fits the particle at `at` to the word that ends there.
void fit_particle(std::string& s, std::size_t at, char32_t last_syllable) {
  const unsigned final_consonant = (last_syllable - 0xAC00) % 28;
  const std::string_view rest = std::string_view(s).substr(at);
  for (const auto& p : kParticles) {
    for (std::string_view form : p.forms) {
      if (form.empty() || !rest.starts_with(form) || alnum_after(rest, form.size())) continue;
      std::string_view fitted = final_consonant == 0 ? p.after_vowel : p.after_consonant;
      if (final_consonant == 8 && p.after_consonant == "으로") fitted = "로";
      s.replace(at, form.size(), fitted);
      return;
    }
  }
}

}  // namespace

bool SystemTranslate::covers(Languages) const { return true; }

bool Marks::marked(std::string_view s) { return ascii_upper(s).find("LRZ") != std::string::npos; }

std::vector<TermPair> shield_terms(std::span<const terms::Entry> entries, ScriptFn target_script) {
  std::vector<TermPair> out;
  for (const auto& e : entries) {
    std::string_view target = e.target;
    target = text::trim(target.substr(0, target.find('/')));
    if (target.empty() || target == e.source || !target_script(target)) continue;
    out.emplace_back(std::string(text::trim(e.source)), std::string(target));
    for (const auto& v : e.variants) {
      const std::string_view variant = text::trim(v);
      if (!variant.empty()) out.emplace_back(std::string(variant), std::string(target));
    }
  }
  return out;
}

Shielded Shielded::make(std::string_view line, std::span<const TermPair> pairs, Marks marks) {
  Shielded out{std::string(line), {}, marks};
  if (Marks::marked(line)) return out;
  std::vector<const TermPair*> order;
  for (const auto& p : pairs) {
    if (!p.first.empty() && !Marks::marked(p.first)) order.push_back(&p);
  }
  std::stable_sort(order.begin(), order.end(), [](const TermPair* a, const TermPair* b) {
    return text::char_count(a->first) > text::char_count(b->first);
  });

  std::vector<Range> replaced;
  for (const TermPair* pair : order) {
    if (out.slots.size() >= Marks::kMost) break;
    const std::string& form = pair->first;
    const std::string folded_form = fold_text(form);
    const bool loose_end = has_non_ascii(form);
    std::string marker;
    for (const auto& slot : out.slots) {
      if (slot.target == pair->second) marker = slot.marker;
    }
    const bool fresh = marker.empty();
    if (fresh) marker = "LRZ" + std::string(1, static_cast<char>('A' + out.slots.size()));
    // A fresh marker that fills the last slot stops the search after its first use.
    const bool only_one = fresh && out.slots.size() + 1 >= Marks::kMost;

    // One folding of the text serves every hit of this term: the hits are found left to
    // right and all replaced at the end, which is what replacing each as it is found gives.
    const Folded folded = fold(out.text);
    std::vector<Range> hits;
    std::size_t from = 0;
    while (!(only_one && !hits.empty())) {
      auto hit = find_folded(folded_form, from, folded);
      if (!hit) break;
      std::size_t next = hit->begin;
      text::next_char(out.text, next);  // one character further on a refused hit
      // Right after a marker of this pass the character before is the marker's letter.
      const bool after_marker = !hits.empty() && hits.back().end == hit->begin;
      const bool bounded = !after_marker && !alnum_before(out.text, hit->begin) &&
                           (loose_end || !alnum_after(out.text, hit->end));
      const bool overlaps = std::any_of(replaced.begin(), replaced.end(), [&](const Range& r) {
        return hit->begin < r.end && r.begin < hit->end;
      });
      if (!bounded || overlaps) {
        from = next;
        continue;
      }
      hits.push_back(*hit);
      from = hit->end;
    }
    if (hits.empty()) continue;

    std::string text;
    text.reserve(out.text.size());
    std::size_t copied = 0;
    std::ptrdiff_t shift = 0;
    std::vector<Range> added;
    for (const Range& h : hits) {
      text.append(out.text, copied, h.begin - copied);
      const std::size_t at = text.size();
      text += marker;
      copied = h.end;
      added.push_back({at, at + marker.size()});
    }
    text.append(out.text, copied);
    for (auto& r : replaced) {
      shift = 0;
      for (const Range& h : hits) {
        if (h.end <= r.begin) {
          shift += static_cast<std::ptrdiff_t>(marker.size()) -
                   static_cast<std::ptrdiff_t>(h.end - h.begin);
        }
      }
      r.begin = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(r.begin) + shift);
      r.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(r.end) + shift);
    }
    replaced.insert(replaced.end(), added.begin(), added.end());
    out.text = std::move(text);
    if (fresh) out.slots.push_back({marker, pair->second});
  }
  return out;
}

std::optional<std::string> Shielded::restore(std::string_view translation,
                                             std::string_view target_code) const {
  std::string work(translation);
  for (const auto& slot : slots) {
    std::size_t expected = 0;
    for (std::size_t at = text.find(slot.marker); at != std::string::npos;
         at = text.find(slot.marker, at + slot.marker.size())) {
      ++expected;
    }
    std::size_t found = 0;
    for (;;) {
      const std::size_t at = ascii_upper(work).find(slot.marker);
      if (at == std::string::npos) break;
      if (++found > expected) return std::nullopt;
      work.replace(at, slot.marker.size(), slot.target);
      const std::size_t end = at + slot.target.size();
      std::size_t p = end;
      const char32_t last = slot.target.empty() ? 0 : text::prev_char(work, p);
      if (target_code == "ko" && text::is_hangul_syllable(last)) fit_particle(work, end, last);
    }
    if (found < expected) return std::nullopt;
  }
  if (Marks::marked(work)) return std::nullopt;
  return work;
}

std::expected<OutsideTranslation, Error> translate_checked(SystemTranslate& translator,
                                                           const PairPack& pack,
                                                           std::string_view source,
                                                           std::span<const terms::Entry> entries) {
  const auto pairs = shield_terms(entries, pack.target_script);
  const Shielded shielded = Shielded::make(source, pairs);
  OutsideTranslation out;
  std::string obtained;
  if (!shielded.slots.empty()) {
    LUMRA_TRY(answer, translator.translate(shielded.text, pack.languages));
    if (auto restored = shielded.restore(*answer, pack.languages.target)) {
      obtained = std::move(*restored);
    } else {
      LUMRA_TRY(plain, translator.translate(source, pack.languages));
      obtained = std::move(*plain);
      out.unshielded = true;
    }
  } else {
    LUMRA_TRY(plain, translator.translate(source, pack.languages));
    obtained = std::move(*plain);
  }
  const std::string t = text::make_valid_utf8(text::trim(obtained));
  if (t.empty() || !pack.target_script(t)) {
    out.text = std::string(source);
    out.untranslated = true;
    return out;
  }
  out.flags = pack.check_numbers(source, t);
  if (!numguard::names_currency(source)) {
    std::erase_if(out.flags,
                  [](const numguard::Flag& f) { return f.kind == numguard::FlagKind::Money; });
  }
  out.negation_flipped = pack.negation_flipped(source, t);
  out.text = t;
  return out;
}

}  // namespace lumra::translate::translator
