#pragma once

// The session core's failure: a user-facing text shown in notices and failed states.

#include <string>
#include <utility>

#include "lumra/asr/recognizer.hpp"

namespace lumra::engine::core {

class [[nodiscard]] Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

// A recogniser's failure, its text passed on unchanged.
inline Error recognition_error(const asr::Error& error) { return Error(error.message()); }

}  // namespace lumra::engine::core
