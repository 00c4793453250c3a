#pragma once

// The stock voices' steps, open to the tests.

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/speech/bundled.hpp"

namespace lumra::speech::bundled::detail {

// Intra-op threads of the voice's session: a quarter of the cores, 2 to 4 of them.
std::size_t intra_op_threads(std::optional<std::size_t> cores);
// A session on the process's environment with the voice's thread counts, on the CPU.
[[nodiscard]] std::expected<Ort::Session, Error> session(const Path& model);

// The members of the tokenizer's "model" → "vocab" object that map one character to an id.
std::unordered_map<char32_t, std::int64_t> symbols(const base::Json& vocab);
// A style file's floats; refused unless its size is a non-zero multiple of 1024 bytes.
[[nodiscard]] std::expected<std::vector<float>, Error> styles(std::string_view bytes);
// The style row for a piece of `ids` symbols: that row, or the table's last.
std::span<const float> style_row(std::span<const float> table, std::size_t ids);
// Phonemes cut into pieces of at most 510 characters, each ending at the last sentence
// mark, else clause mark, else space that fits, trimmed.
std::vector<std::u32string> cut(std::u32string_view phonemes);
float clamped_speed(double speed);

}  // namespace lumra::speech::bundled::detail
