#pragma once

// The settings' one error type: a user-facing text (a reader's message, a path with the
// system's error, or a short code the pages turn into words).

#include <string>
#include <utility>

namespace lumra::settings {

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

}  // namespace lumra::settings
