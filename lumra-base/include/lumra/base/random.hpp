#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumra::base {

// `chars` lowercase hexadecimal digits from the kernel's random source.
std::string random_hex(std::size_t chars);

// Fills `n` bytes from getrandom; aborts the process if the kernel cannot.
void random_bytes(void* out, std::size_t n);

std::uint64_t random_u64();

}  // namespace lumra::base
