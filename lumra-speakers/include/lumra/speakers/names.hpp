#pragma once

// Names in recognised text: a listed name heard (called or only mentioned), a speaker's
// self-introduction, the chat model's answer about one, and the glossary person a heard
// name stands for. Pure functions, safe on any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/regex.hpp"

namespace lumra::speakers {

struct NameHeard {
  std::string name;   // the listed name, trimmed
  std::string heard;  // the stretch of the line as written
  bool passing = false;
  bool operator==(const NameHeard&) const = default;
};

struct GlossaryName {
  std::string name;
  std::string entry;  // "Orvel(오벨)"
  bool operator==(const GlossaryName&) const = default;
};

struct NameAnswer {
  enum class Kind { Unusable, NoName, Name };
  Kind kind = Kind::Unusable;
  std::string name;  // for Kind::Name
  bool operator==(const NameAnswer&) const = default;
};

std::optional<NameHeard> hears_name(std::string_view text, const std::vector<std::string>& names);
std::optional<std::string> intro_name(std::string_view text);
bool sounds_like_intro(std::string_view text);
NameAnswer parse_name_answer(std::string_view answer);
std::vector<GlossaryName> glossary_names(std::string_view glossary);
// The closest glossary entry not yet handed out, or the heard name unchanged.
std::string match_glossary(std::string_view heard, std::string_view glossary,
                           const std::vector<std::string>& taken);
double name_similarity(std::string_view a, std::string_view b);
bool is_name(std::string_view word, std::string_view name);
// Whether a neighbouring word makes the window [first, last) of `words` part of a
// longer listed name.
bool inside_another_name(std::string_view text, const std::vector<base::Span>& words,
                         std::size_t first, std::size_t last,
                         const std::vector<std::string>& names);

}  // namespace lumra::speakers
