#pragma once

// Built-in one-line meanings of industry terms and acronyms in the five interface
// languages, and the jargon terms a session looks for, with the forms they are said and
// shown in taken from the glossary packs. Nothing is looked up online and nothing is kept:
// every call reads the built-in texts again.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/translate/terms/jargon.hpp"
#include "lumra/translate/terms/pack.hpp"

namespace lumra::context::jargon {

using translate::terms::Pack;
using Term = translate::terms::jargon::Term;

struct Meaning {
  std::string section;  // "always" or a glossary pack id
  std::string term;
  std::string meaning;
  bool operator==(const Meaning&) const = default;
};

// The meanings of one meaning text in text order; none at all when the text breaks its
// format anywhere.
std::vector<Meaning> parse(std::string_view text);
// The built-in meanings of "ko", "ja", "zh" or "es", else the English ones.
std::vector<Meaning> meanings(std::string_view lang);

// The terms explained always and for the chosen packs, in meaning order, with their forms
// from the chosen packs and then `all` (English speech, no names packs).
std::vector<Term> terms(std::span<const Pack> chosen, std::span<const Pack> all);
// The session's jargon terms: `terms` of its term packs and every built-in pack.
std::vector<Term> session_terms(std::span<const Pack> chosen);
// Copies of the business, idioms and ko-slang packs, in list order.
std::vector<Pack> for_preview(std::span<const Pack> packs);

// The `term_meanings` answer: every English term with its meaning in `lang`, or in
// English where that language has none; keys in byte order.
base::Json term_meanings(std::string_view lang);

}  // namespace lumra::context::jargon
