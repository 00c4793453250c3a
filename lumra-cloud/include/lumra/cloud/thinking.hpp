#pragma once

#include <cstdint>

#include "lumra/base/json.hpp"

namespace lumra::cloud {

// The thinking setting of one generative-language request.
struct Thinking {
  enum class Kind : std::uint8_t { None, Budget, Unspecified };
  Kind kind = Kind::Unspecified;
  std::uint32_t budget = 0;  // only with Kind::Budget

  static Thinking none() { return {Kind::None, 0}; }
  static Thinking with_budget(std::uint32_t n) { return {Kind::Budget, n}; }
  static Thinking unspecified() { return {}; }
  // "none", or {"budget": n} with nothing else; anything else is unspecified.
  static Thinking from_answer(const base::Json& value);

  bool operator==(const Thinking&) const = default;
};

}  // namespace lumra::cloud
