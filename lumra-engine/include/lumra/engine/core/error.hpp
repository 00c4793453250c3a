#pragma once

// The session core's failure: a user-facing text shown in notices and failed states.

#include "lumra/asr/recognizer.hpp"
#include "lumra/base/error.hpp"

namespace lumra::engine::core {

class [[nodiscard]] Error : public base::Error {
 public:
  using base::Error::Error;
  bool operator==(const Error&) const = default;
};

// A recogniser's failure, its text passed on unchanged.
inline Error recognition_error(const asr::Error& error) { return Error(error.message()); }

}  // namespace lumra::engine::core
