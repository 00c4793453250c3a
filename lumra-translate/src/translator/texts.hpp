#pragma once

// The prompt texts of the language pairs and the translator's fixed texts, read once
// from the data carried inside the program.

#include <span>
#include <string_view>

namespace lumra::translate::translator::texts {

struct Prompts {
  std::string_view system;
  std::string_view strict;
  std::string_view recap;
  std::string_view notes;
  std::string_view question;
  std::string_view reply;
};

// The six prompts of a row of the pair table; empty texts for an unknown key.
const Prompts& prompts(std::string_view key);

// A fixed text by name ("condensed_rule", "tone_casual", ...); empty when unknown.
std::string_view text(std::string_view name);

// A per-language phrase list of the pair table ("topic_openers" or "credits") for a
// two-letter code; empty when unknown.
std::span<const std::string_view> phrases(std::string_view list, std::string_view code);

}  // namespace lumra::translate::translator::texts
