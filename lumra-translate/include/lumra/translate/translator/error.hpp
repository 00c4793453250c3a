#pragma once

// The failure of every operation of the translation core and of the chat backends.

#include <cstdint>
#include <string>
#include <utility>

namespace lumra::translate::translator {

class [[nodiscard]] Error {
 public:
  enum class Kind : std::uint8_t { Server, Request, Stopped };

  // The model server could not be started, reached or kept running.
  [[nodiscard]] static Error server(std::string message);
  // One request failed, or was refused.
  [[nodiscard]] static Error request(std::string message);
  // The request or the server was stopped.
  [[nodiscard]] static Error stopped();

  Kind kind() const { return kind_; }
  // The message of `Server` and `Request`; empty for `Stopped`.
  const std::string& detail() const { return detail_; }

  // "translation server: {}", "translation request: {}" or "translation server: stopped".
  std::string message() const;

  // A `Request` whose message begins with "timeout" or contains "timed out".
  bool is_timeout() const;

  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_ = Kind::Stopped;
  std::string detail_;
};

}  // namespace lumra::translate::translator
