#pragma once

#include <string>
#include <utility>

#include "lumra/runtime/runtime.hpp"

namespace lumra::separate {

// A failure of the separator: its own refusal, or the model runtime's.
class [[nodiscard]] Error {
 public:
  enum class Kind { Message, Runtime };

  [[nodiscard]] static Error message_error(std::string text) {
    return Error(Kind::Message, std::move(text));
  }
  [[nodiscard]] static Error runtime_error(const runtime::Error& error) {
    return Error(Kind::Runtime, error.message());
  }

  Kind kind() const { return kind_; }
  // The message or the runtime's text, without the display prefix.
  const std::string& text() const { return text_; }
  // "separation model: {}" or "separation model failed: {}".
  std::string message() const {
    return (kind_ == Kind::Message ? "separation model: " : "separation model failed: ") + text_;
  }
  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace lumra::separate
