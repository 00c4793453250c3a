#include <algorithm>
#include <unordered_set>

#include "lumra/base/text.hpp"
#include "lumra/translate/terms/matched.hpp"
#include "lumra/translate/terms/terms.hpp"
#include "terms/word_lists.hpp"

namespace lumra::translate::terms {

namespace text = base::text;

std::string Selection::text() const {
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += ", ";
    out += line;
  }
  return out;
}

std::size_t line_cost(std::string_view line) {
  std::size_t ascii = 0;
  std::size_t other = 0;
  std::size_t pos = 0;
  while (pos < line.size()) {
    const char32_t c = text::next_char(line, pos);
    if (c < 0x80) {
      ++ascii;
    } else {
      ++other;
    }
  }
  return other + (ascii + 3) / 4 + 1;
}

TargetFilter Terms::filter(TargetFilter when_on) const { return targets_ ? when_on : no_targets; }

namespace {

std::vector<Entry> without_by_sound(std::vector<Entry> entries) {
  for (auto& e : entries) {
    if (e.name) e.name->by_sound = false;
  }
  return entries;
}

}  // namespace

void Terms::set_user(std::string_view glossary) {
  user_ = Compiled(user_entries(glossary), filter(all_targets));
}

void Terms::set_team(std::string_view glossary) {
  team_ = Compiled(without_by_sound(user_entries(glossary)), filter(pack_targets));
}

void Terms::set_packs(std::span<const Pack> packs) {
  std::vector<Entry> entries;
  for (const auto& pack : packs) {
    entries.insert(entries.end(), pack.entries.begin(), pack.entries.end());
  }
  packs_ = Compiled(std::move(entries), filter(pack_targets));
}

void Terms::set_material(std::vector<Entry> entries) {
  material_ = Compiled(std::move(entries), filter(all_targets));
}

void Terms::set_screen(std::vector<Entry> entries) {
  screen_ = Compiled(without_by_sound(std::move(entries)), filter(all_targets));
}

void Terms::match_targets(bool on) {
  if (on == targets_) return;
  targets_ = on;
  user_ = Compiled(user_.entries(), filter(all_targets));
  team_ = Compiled(team_.entries(), filter(pack_targets));
  packs_ = Compiled(packs_.entries(), filter(pack_targets));
  material_ = Compiled(material_.entries(), filter(all_targets));
  screen_ = Compiled(screen_.entries(), filter(all_targets));
}

namespace {

struct Layer {
  const Compiled* compiled;
  Origin origin;
};

struct LayerHit {
  bool not_heard;
  std::uint32_t n;
  Origin origin;
  std::size_t layer;
  std::uint32_t pattern;
  std::uint32_t p;
};

bool blank(std::string_view s) { return text::trim(s).empty(); }

// Similarity of two lower-case texts by their matched characters.
double similarity(const std::u32string& a, const std::u32string& b) {
  if (a.empty() && b.empty()) return 1.0;
  const auto m = matched(std::u32string_view(a), std::u32string_view(b));
  return 2.0 * static_cast<double>(m) / static_cast<double>(a.size() + b.size());
}

// Chooses the glossary lines of one prompt: the entries whose patterns the words
// match, longest and most trusted first, then names that only sound alike, ranked and
// cut to the budget.
class Selector {
 public:
  Selector(std::span<const Layer> layers, std::vector<Word> tokens)
      : layers_(layers), tokens_(std::move(tokens)), claimed_(tokens_.size(), false) {}

  Selection select() {
    claim(pattern_hits());
    names_by_sound();
    rank();
    return fill();
  }

 private:
  // The lookup keys of every token (its forms and Korean stems), shared by all layers.
  std::vector<std::vector<std::string>> keys() const {
    std::vector<std::vector<std::string>> out(tokens_.size());
    for (std::size_t p = 0; p < tokens_.size(); ++p) {
      out[p] = forms(tokens_[p].lower);
      for (auto& stem : korean_stems(tokens_[p].lower)) out[p].push_back(std::move(stem));
    }
    return out;
  }

  // Every pattern of every layer that matches at a token, in claiming order: spelled
  // before heard, longer first, then by layer and position.
  std::vector<LayerHit> pattern_hits() const {
    const auto token_keys = keys();
    std::vector<LayerHit> hits;
    std::unordered_set<std::uint32_t> tried;
    for (std::size_t l = 0; l < layers_.size(); ++l) {
      const Compiled& c = *layers_[l].compiled;
      if (c.patterns().empty()) continue;
      for (std::size_t p = 0; p < tokens_.size(); ++p) {
        tried.clear();
        for (const auto& key : token_keys[p]) {
          for (std::uint32_t idx : c.lookup(key)) {
            if (!tried.insert(idx).second) continue;
            const Pattern& pat = c.patterns()[idx];
            if (!c.matches_at(pat, tokens_, p)) continue;
            hits.push_back(LayerHit{!pat.heard, static_cast<std::uint32_t>(pat.words.size()),
                                    layers_[l].origin, l, idx, static_cast<std::uint32_t>(p)});
          }
        }
      }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const LayerHit& a, const LayerHit& b) {
      if (a.not_heard != b.not_heard) return !a.not_heard;
      if (a.n != b.n) return a.n > b.n;
      if (a.origin != b.origin) return a.origin < b.origin;
      return a.p < b.p;
    });
    return hits;
  }

  // Hits whose tokens are all still free claim them and are chosen.
  void claim(const std::vector<LayerHit>& hits) {
    for (const LayerHit& h : hits) {
      bool free = true;
      for (std::size_t k = h.p; k < h.p + h.n && free; ++k) free = !claimed_[k];
      if (!free) continue;
      for (std::size_t k = h.p; k < h.p + h.n; ++k) claimed_[k] = true;
      const Compiled& c = *layers_[h.layer].compiled;
      const Pattern& pat = c.patterns()[h.pattern];
      Chosen ch;
      ch.entry = &c.entries()[pat.entry];
      ch.end = h.p + h.n - 1;
      ch.origin = h.origin;
      if (pat.heard) {
        std::string heard;
        for (std::size_t k = h.p; k < h.p + h.n; ++k) {
          if (!heard.empty()) heard += ' ';
          heard += tokens_[k].written;
        }
        ch.heard = std::move(heard);
      }
      chosen_.push_back(std::move(ch));
    }
  }

  // Unclaimed capitalised words that sound like a name of a layer (the most similar
  // spelling wins); these claim nothing.
  void names_by_sound() {
    std::vector<std::u32string> lowers;
    for (const Layer& layer : layers_) {
      const Compiled& c = *layer.compiled;
      if (c.names().empty()) continue;
      if (lowers.empty()) {
        lowers.reserve(tokens_.size());
        for (const auto& t : tokens_) lowers.push_back(text::to_u32(t.lower));
      }
      for (std::size_t i = 0; i < tokens_.size(); ++i) {
        if (claimed_[i]) continue;
        const Word& t = tokens_[i];
        if (!begins_upper(t.written) || lowers[i].size() < 3 || is_everyday_word(t.lower) ||
            is_acronym(t.written)) {
          continue;
        }
        const std::string key = sound_key(t.lower);
        if (key.size() < 2) continue;
        const auto& candidates = c.names_with_key(key);
        if (candidates.empty()) continue;
        const SoundName* best = nullptr;
        double best_score = -1.0;
        for (std::uint32_t idx : candidates) {
          const SoundName& name = c.names()[idx];
          const double score = similarity(lowers[i], text::to_u32(name.lower));
          if (score >= best_score) {  // the later name wins a tie
            best_score = score;
            best = &name;
          }
        }
        Chosen ch;
        ch.heard = t.written;
        ch.entry = &c.entries()[best->entry];
        ch.end = i;
        ch.origin = layer.origin;
        chosen_.push_back(std::move(ch));
      }
    }
  }

  // The user's entries first, then heard ones, then the rest; later words first.
  void rank() {
    auto rank_class = [](const Chosen& c) {
      if (c.origin == Origin::User) return 0;
      return c.heard ? 1 : 2;
    };
    std::stable_sort(chosen_.begin(), chosen_.end(), [&](const Chosen& a, const Chosen& b) {
      const int ca = rank_class(a);
      const int cb = rank_class(b);
      if (ca != cb) return ca < cb;
      return a.end > b.end;
    });
  }

  // "source(target; first name; note; heard as "…")".
  static std::string rendered(const Chosen& ch) {
    const Entry& e = *ch.entry;
    std::vector<std::string> parts;
    if (!e.target.empty() && e.target != e.source) parts.push_back(e.target);
    if (e.name) {
      if (e.name->first && !e.name->last) parts.emplace_back("first name");
      if (e.name->last && !e.name->first) parts.emplace_back("last name");
    }
    if (!e.note.empty()) parts.push_back(e.note);
    if (ch.heard) parts.push_back("heard as \"" + *ch.heard + "\"");
    std::string out = e.source;
    if (!parts.empty()) {
      out += '(';
      for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) out += "; ";
        out += parts[k];
      }
      out += ')';
    }
    return out;
  }

  // Each entry once, as long as the lines fit the budget and their most; a name also
  // gives its renderings.
  Selection fill() const {
    Selection out;
    std::size_t budget = Terms::kBudget;
    std::unordered_set<const Entry*> taken;
    for (const Chosen& ch : chosen_) {
      if (out.lines.size() >= Terms::kMaxLines) break;
      if (!taken.insert(ch.entry).second) continue;
      const Entry& e = *ch.entry;
      std::string line = rendered(ch);
      const std::size_t cost = line_cost(line);
      if (cost > budget) continue;
      budget -= cost;
      out.lines.push_back(std::move(line));
      if (e.name) {
        std::vector<std::string> renderings;
        if (!blank(e.target)) renderings.push_back(e.target);
        if (!blank(e.source)) renderings.push_back(e.source);
        for (const auto& v : e.variants) {
          if (!blank(v)) renderings.push_back(v);
        }
        out.names.push_back(std::move(renderings));
      }
    }
    return out;
  }

  std::span<const Layer> layers_;
  const std::vector<Word> tokens_;
  std::vector<bool> claimed_;
  std::vector<Chosen> chosen_;
};

}  // namespace

Selection Terms::select(std::string_view context, std::string_view line) const {
  const Layer layers[] = {{&user_, Origin::User},
                          {&team_, Origin::Team},
                          {&packs_, Origin::Packs},
                          {&material_, Origin::Meeting},
                          {&screen_, Origin::Meeting}};
  if (std::all_of(std::begin(layers), std::end(layers),
                  [](const Layer& l) { return l.compiled->entries().empty(); })) {
    return {};
  }
  std::vector<Word> tokens = words(context);
  for (auto& w : words(line)) tokens.push_back(std::move(w));
  return Selector(layers, std::move(tokens)).select();
}

}  // namespace lumra::translate::terms
