#pragma once

// The translation side's failure: a user-facing text, with a failure that the session's
// stop caused told apart.

#include <string>
#include <utility>

#include "lumra/base/error.hpp"

namespace lumra::engine::orchestrate {

class [[nodiscard]] Error : public base::Error {
 public:
  using base::Error::Error;
  // The stop flag ended what failed.
  static Error stopped(std::string message) {
    Error e(std::move(message));
    e.stopped_ = true;
    return e;
  }
  bool by_stop() const { return stopped_; }
  bool operator==(const Error&) const = default;

 private:
  bool stopped_ = false;
};

}  // namespace lumra::engine::orchestrate
