#pragma once

#include <string>
#include <utility>

namespace lumra::base {

// A failure with the user-facing sentence it shows. Modules with richer failures
// define their own error types; this one serves the base helpers.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

}  // namespace lumra::base
