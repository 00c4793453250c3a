#pragma once

// The fixed word lists of the glossary, carried as data files.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lumra::translate::terms {

struct WordSet {
  std::vector<std::string> words;  // in file order
  std::unordered_set<std::string_view> lookup;
  bool contains(std::string_view w) const { return lookup.contains(w); }
};

const WordSet& everyday_words();
const WordSet& korean_particles();  // longest first
const WordSet& stop_terms();
const WordSet& skip_abbreviations();
const WordSet& name_connectors();

}  // namespace lumra::translate::terms
