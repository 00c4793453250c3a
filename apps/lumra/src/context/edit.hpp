#pragma once

// Changes of the user's own glossary text (settings key `glossary`) made on the user's
// behalf: a kept correction, an added suggestion. The new text is worked out from the text
// as stored, under the settings' one writer, so two changes at the same time both land.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "settings/apply.hpp"

namespace lumra::context {

// The new glossary text made from the stored one, or none to leave it.
using GlossaryChange = std::function<std::optional<std::string>(const std::string& glossary)>;
// Applies a change; answers the glossary text stored afterwards, or the writer's error text.
using GlossaryEdit =
    std::function<std::expected<std::string, std::string>(const GlossaryChange& change)>;

GlossaryEdit edit_through(settings::Writer& writer);

// The text without its trailing white space, a line feed unless that leaves it empty, and
// the line.
std::string with_line(std::string_view glossary, std::string_view line);

}  // namespace lumra::context
