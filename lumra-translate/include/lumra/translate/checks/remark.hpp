#pragma once

// Notes, bracketed alternatives and cut marks that a chat model adds to a translation,
// and answers that talk to the user instead of translating. Pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::translate::checks {

namespace remark {

// The answer without its remarks; the answer unchanged when stripping would empty it.
std::string strip(std::string_view source, std::string_view answer);

// True when the piece is English prose about the translation that the source lacks.
// `source_words` are the lowercased alphanumeric words of the source sentence.
bool is_remark(std::string_view piece, const std::vector<std::string>& source_words);

}  // namespace remark

namespace aside {

// True when the answer apologises and talks about translating or not hearing, and the
// source did not speak of that itself.
bool addresses_user(std::string_view source_language, std::string_view answer_language,
                    std::string_view source, std::string_view answer);

// Whether the lowercased text holds the verb: by substring for a verb with characters
// other than ASCII letters, else as a whole word not directly followed by `excluded`.
bool has_verb(std::string_view text, std::string_view verb,
              std::optional<std::string_view> excluded = std::nullopt);

}  // namespace aside

}  // namespace lumra::translate::checks
