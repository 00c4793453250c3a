#pragma once

// The camera's failures: a short lower-case text that the pages show as it is.

#include <string>
#include <utility>

namespace lumra::camera {

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

}  // namespace lumra::camera
