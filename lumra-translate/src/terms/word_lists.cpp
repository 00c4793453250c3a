#include "terms/word_lists.hpp"

#include <string_view>

#include "lumra/base/text.hpp"
#include "lumra_translate_embedded.hpp"

namespace lumra::translate::terms {
namespace {

WordSet load(std::string_view file_name) {
  WordSet set;
  std::string_view data = embedded_file(file_name);
  while (!data.empty()) {
    const auto nl = data.find('\n');
    std::string_view line = base::text::trim(data.substr(0, nl));
    data = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
    if (!line.empty()) set.words.emplace_back(line);
  }
  // Views into the vector: it is complete before any is taken.
  for (const auto& w : set.words) set.lookup.insert(w);
  return set;
}

}  // namespace

const WordSet& everyday_words() {
  static const WordSet set = load("terms-everyday-words.txt");
  return set;
}
const WordSet& korean_particles() {
  static const WordSet set = load("terms-korean-particles.txt");
  return set;
}
const WordSet& stop_terms() {
  static const WordSet set = load("terms-stop-terms.txt");
  return set;
}
const WordSet& skip_abbreviations() {
  static const WordSet set = load("terms-skip-abbreviations.txt");
  return set;
}
const WordSet& name_connectors() {
  static const WordSet set = load("terms-name-connectors.txt");
  return set;
}

}  // namespace lumra::translate::terms
