#include <algorithm>

#include "lumra/base/text.hpp"
#include "lumra/engine/notes/notebook.hpp"

namespace lumra::engine::notes {

namespace text = base::text;

namespace {

std::vector<std::string_view> split_any(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || separators.find(s[i]) != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool ascii_equal_fold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return fold(x) == fold(y);
  });
}

// The owner and the spellings the glossary pairs with it.
std::vector<std::string> aliases(std::string_view owner, std::string_view glossary) {
  std::string name(text::trim(owner));
  std::vector<std::string> out{name};
  for (auto entry : split_any(glossary, "\n,;")) {
    std::vector<std::string_view> pieces;
    for (auto piece : split_any(entry, "()=:")) {
      auto t = text::trim(piece);
      if (!t.empty()) pieces.push_back(t);
    }
    if (pieces.size() < 2) continue;
    if (ascii_equal_fold(pieces[0], name) || ascii_equal_fold(pieces[1], name)) {
      out.emplace_back(pieces[0]);
      out.emplace_back(pieces[1]);
    }
  }
  return out;
}

bool names(translate::checks::owners::NamesRule rule, std::string_view s,
           std::string_view name) {
  return rule ? rule(s, name) : translate::checks::owners::any_names(s, name);
}

}  // namespace

bool owner_stated(std::string_view owner, std::span<const NoteLine* const> lines,
                  std::string_view glossary, const PairPack& pack) {
  auto all = aliases(owner, glossary);
  for (const NoteLine* line : lines) {
    if (line->speaker) {
      std::string label = text::lower(text::trim(*line->speaker));
      for (const auto& alias : all) {
        if (text::lower(text::trim(alias)) != label) continue;
        if (pack.source_commits && pack.source_commits(line->text)) return true;
        break;
      }
    }
    std::string said = text::lower(line->text);
    std::string rendered = text::lower(line->translation);
    for (const auto& alias : all) {
      std::string folded = text::lower(alias);
      if (said.find(folded) != std::string::npos) {
        if (names(pack.source_names, line->text, alias)) return true;
      } else if (rendered.find(folded) != std::string::npos) {
        if (names(pack.target_names, line->translation, alias)) return true;
      }
    }
  }
  return false;
}

}  // namespace lumra::engine::notes
