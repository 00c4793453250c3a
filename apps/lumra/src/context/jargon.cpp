#include "context/jargon.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "context/glossary.hpp"
#include "lumra/base/text.hpp"
#include "lumra_context_embedded.hpp"

namespace lumra::context::jargon {
namespace {

namespace text = base::text;
using translate::terms::Entry;
using translate::terms::PackKind;

bool has_hangul_syllable(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (text::is_hangul_syllable(text::next_char(s, pos))) return true;
  }
  return false;
}

void add_extras(const Entry& e, std::vector<std::string>& out) {
  out.insert(out.end(), e.variants.begin(), e.variants.end());
  out.insert(out.end(), e.misheard.begin(), e.misheard.end());
}

// The forms a Hangul term is shown in: the English terms whose rendering is it (or, for a
// term of three characters or more, begins with it).
std::vector<std::string> shown_for_hangul(const std::string& term,
                                          const std::vector<const Pack*>& packs) {
  const bool prefix = text::char_count(term) > 2;
  std::vector<std::string> out;
  for (const Pack* p : packs) {
    for (const Entry& e : p->entries) {
      if (e.target != term && !(prefix && e.target.starts_with(term))) continue;
      if (std::find(out.begin(), out.end(), e.source) != out.end()) continue;
      out.push_back(e.source);
      add_extras(e, out);
    }
  }
  return out;
}

}  // namespace

std::vector<Meaning> parse(std::string_view source) {
  std::vector<Meaning> out;
  std::string section;
  bool in_section = false;
  std::size_t pos = 0;
  while (pos <= source.size()) {
    const auto nl = source.find('\n', pos);
    std::string_view raw = source.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    pos = nl == std::string_view::npos ? source.size() + 1 : nl + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = text::trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      section = std::string(text::trim(line.substr(1, line.size() - 2)));
      in_section = true;
      continue;
    }
    const auto bar = line.find('|');
    if (!in_section || bar == std::string_view::npos) return {};
    const std::string_view term = text::trim(line.substr(0, bar));
    const std::string_view meaning = text::trim(line.substr(bar + 1));
    if (term.empty() || meaning.empty() || meaning.find('|') != std::string_view::npos) return {};
    out.push_back(Meaning{section, std::string(term), std::string(meaning)});
  }
  return out;
}

std::vector<Meaning> meanings(std::string_view lang) {
  static constexpr std::array<std::string_view, 4> kOthers = {"ko", "ja", "zh", "es"};
  const bool known = std::find(kOthers.begin(), kOthers.end(), lang) != kOthers.end();
  const std::string file = "meanings-" + std::string(known ? lang : "en") + ".txt";
  return parse(embedded_file(file));
}

std::vector<Term> terms(std::span<const Pack> chosen, std::span<const Pack> all) {
  std::vector<const Pack*> consulted;
  for (const auto* list : {&chosen, &all}) {
    for (const Pack& p : *list) {
      if (p.speech == "en" && p.kind != PackKind::Names) consulted.push_back(&p);
    }
  }
  std::vector<Term> out;
  for (Meaning& m : meanings("en")) {
    const bool wanted =
        m.section == "always" ||
        std::any_of(chosen.begin(), chosen.end(), [&](const Pack& p) { return p.id == m.section; });
    if (!wanted) continue;
    Term t{std::move(m.term), {}, {}};
    if (has_hangul_syllable(t.term)) {
      t.shown_forms = shown_for_hangul(t.term, consulted);
    } else {
      for (const Pack* p : consulted) {
        auto it = std::find_if(p->entries.begin(), p->entries.end(),
                               [&](const Entry& e) { return e.source == t.term; });
        if (it == p->entries.end()) continue;
        add_extras(*it, t.said_forms);
        if (!it->target.empty() && it->target != it->source) t.shown_forms.push_back(it->target);
        break;
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<Term> session_terms(std::span<const Pack> chosen) {
  return terms(chosen, glossary::bundled());
}

std::vector<Pack> for_preview(std::span<const Pack> packs) {
  std::vector<Pack> out;
  for (const Pack& p : packs) {
    if (p.id == "business" || p.id == "idioms" || p.id == "ko-slang") out.push_back(p);
  }
  return out;
}

base::Json term_meanings(std::string_view lang) {
  std::map<std::string, std::string> by_term;
  for (Meaning& m : meanings("en")) by_term[std::move(m.term)] = std::move(m.meaning);
  if (lang != "en") {
    for (Meaning& m : meanings(lang)) by_term[std::move(m.term)] = std::move(m.meaning);
  }
  base::Json out = base::Json::object();
  for (auto& [term, meaning] : by_term) out[term] = std::move(meaning);
  return out;
}

}  // namespace lumra::context::jargon
