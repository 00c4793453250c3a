#pragma once

#include <string>
#include <utility>

#include "lumra/runtime/runtime.hpp"

namespace lumra::speakers {

// A failure of the speaker-embedding model: its own refusal or the model runtime's.
class [[nodiscard]] Error {
 public:
  enum class Kind { Message, Model };

  [[nodiscard]] static Error message_error(std::string text) {
    return Error(Kind::Message, std::move(text));
  }
  [[nodiscard]] static Error model_error(const runtime::Error& error) {
    return Error(Kind::Model, error.message());
  }

  Kind kind() const { return kind_; }
  // The message or the runtime's text, without the display prefix.
  const std::string& text() const { return text_; }
  // "speaker model: {}" or "speaker model failed: {}".
  std::string message() const {
    return (kind_ == Kind::Message ? "speaker model: " : "speaker model failed: ") + text_;
  }
  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace lumra::speakers
