#pragma once

// The notes' failure: a user-facing text.

#include "lumra/base/error.hpp"

namespace lumra::engine::notes {

class [[nodiscard]] Error : public base::Error {
 public:
  using base::Error::Error;
  bool operator==(const Error&) const = default;
};

}  // namespace lumra::engine::notes
