#pragma once

// The listening side's failure: a user-facing text, with a refused permission to listen
// told apart.

#include <string>
#include <utility>

#include "lumra/base/error.hpp"

namespace lumra::engine::listen {

class [[nodiscard]] Error : public base::Error {
 public:
  using base::Error::Error;
  // The system's permission to listen is missing.
  static Error permission(std::string message = {}) {
    Error e(std::move(message));
    e.permission_ = true;
    return e;
  }
  bool permission_missing() const { return permission_; }
  bool operator==(const Error&) const = default;

 private:
  bool permission_ = false;
};

}  // namespace lumra::engine::listen
