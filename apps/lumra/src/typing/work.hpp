#pragma once

// The selection tool's work on a text: translation into the other language of the pair,
// sentence by sentence with the sentences before as context, or a polish in English or
// Korean, optionally in a tone.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/translate/translator/translator.hpp"
#include "typing/error.hpp"

namespace lumra::typing {

namespace tr = translate::translator;

struct Done {
  std::string text;
  std::vector<std::string> check;  // "negation", "numbers", "untranslated"; sorted
  std::string language;            // of the result
  base::Json json() const;
};

// Whether the text is written in the script of the language `code`.
bool writes(std::string_view code, std::string_view text);

// The text's lines ("\r\n" or "\n"; a final break adds no line) and a line's sentences.
std::vector<std::string> lines_of(std::string_view text);
std::vector<std::string> sentences_of(std::string_view line);

// The pair a translation uses: the reverse when the text is in the pair's target script
// and not in its source script.
tr::PairPack pair_for(const tr::PairPack& pair, std::string_view text);

// Errors are the translation error's text.
[[nodiscard]] std::expected<Done, Error> translate_text(tr::TranslatorCore& translator,
                                                        std::string_view text);
// "language" for a text that is neither English nor Korean.
[[nodiscard]] std::expected<Done, Error> polish_text(tr::Chat& chat, std::string_view text,
                                                     std::optional<tr::Tone> tone);

// The fixed answers of preview mode.
Done preview(bool polish, std::string_view text);

}  // namespace lumra::typing
