#pragma once

// Readers of what the server child answers: pure functions over its text.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lumra::llama::answers {

using Json = nlohmann::json;

// The parser's own words when the text is not JSON.
[[nodiscard]] std::expected<Json, std::string> parse_json(std::string_view text);

// "timings" / "predicted_per_second" when positive and finite as a float.
std::optional<float> speed_in(const Json& body);

// "choices"[0] / "message" / "content" when it is text.
const std::string* content_in(const Json& body);

// One line of a streamed answer.
struct StreamLine {
  enum class Kind { Skip, Piece, Done, Bad };
  Kind kind = Kind::Skip;
  std::string text;  // the piece, or the parser's words for Bad
};
StreamLine stream_line(std::string_view line);

// Whether some slot is processing; none when the list cannot be read.
std::optional<bool> slots_processing(std::string_view body);

// Without "<end_of_turn>", trimmed.
std::string cleaned(std::string_view answer);

}  // namespace lumra::llama::answers
