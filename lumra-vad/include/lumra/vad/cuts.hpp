#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "lumra/vad/error.hpp"

namespace lumra::vad {

// A closed span of sample positions [start, end).
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const Span&) const = default;
};

// How the phone path cuts 16 kHz audio into units of speech.
class Cuts {
 public:
  virtual ~Cuts() = default;
  // One frame of exactly 512 samples; a span when a unit closed on it.
  [[nodiscard]] virtual std::expected<std::optional<Span>, Error> push(
      std::span<const float> frame) = 0;
  // The start of the unit being gathered.
  virtual std::optional<std::uint64_t> open() const = 0;
};

using CutsFactory = std::function<std::expected<std::unique_ptr<Cuts>, Error>()>;

}  // namespace lumra::vad
