#pragma once

// Word lists carried inside the program, one entry a line.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lumra::asr::data {

// The non-empty lines of an embedded file, in order. Empty for an unknown name.
std::vector<std::string> lines(std::string_view file_name);

struct WordList {
  std::vector<std::string> in_order;
  std::unordered_set<std::string> members;

  bool contains(std::string_view word) const { return members.contains(std::string(word)); }
};

// Loaded once; the reference stays valid for the life of the program.
const WordList& list(std::string_view file_name);

}  // namespace lumra::asr::data
