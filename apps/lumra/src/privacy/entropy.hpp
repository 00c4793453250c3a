#pragma once

// Random identifiers from the system's entropy source: 16 bytes as 32 lowercase
// hexadecimal digits. Tests may put a failing source in place.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "privacy/error.hpp"

namespace lumra::privacy {

using EntropySource = std::function<std::expected<void, Error>(std::span<std::uint8_t>)>;

// The system's source (getrandom), unless a test has put another in place.
[[nodiscard]] std::expected<void, Error> entropy(std::span<std::uint8_t> out);
// nullptr puts the system's source back.
void set_entropy_source(EntropySource source);

// 32 hexadecimal digits, or the source's error.
[[nodiscard]] std::expected<std::string, Error> random_hex_id();

}  // namespace lumra::privacy
