#pragma once

// Small pure measures of texts that the notes share: how much a text says, whether a
// heard line is clear enough for the notes, whether a proposed item is too thin, and
// sentence cutting.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::engine::notes {

struct NoteLine;

// 3 for each alphanumeric Hangul, kana or CJK ideograph, 1 for any other alphanumeric
// character, 0 for the rest.
std::uint64_t weight(std::string_view text);

// Whether the found terms make up at most 0.4 of the line's weight.
bool heard_clearly(std::string_view text, std::span<const std::string> found);

enum class Weakness : std::uint8_t { TooFewWords, ShortLines };

std::optional<Weakness> weak(std::string_view text, std::span<const std::uint64_t> cited,
                             std::span<const NoteLine> batch);

// The cited numbers that are in the batch, ascending, without repeats.
std::vector<std::uint64_t> cited(std::span<const std::uint64_t> numbers,
                                 std::span<const std::uint64_t> batch);

// Trimmed sentences; an end mark counts only before white space or the end.
std::vector<std::string> sentences(std::string_view text);

// The trimmed text with a full stop added unless it already ends like a sentence.
std::string sentence_of(std::string_view text);

}  // namespace lumra::engine::notes
