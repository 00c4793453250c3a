#pragma once

// The credential source: short-lived grants instead of long-lived secrets. It lives
// outside the cloud clients; they only ask it for a grant before they connect.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/cloud/thinking.hpp"
#include "lumra/translate/translator/error.hpp"

namespace lumra::cloud::tokens {

using Error = translate::translator::Error;

// Carried by every error of a credential source, and by no other error.
inline constexpr std::string_view kMarker = "cloud sign-in";

struct Grant {
  std::string token;  // sent as "Bearer {token}"
  std::string model;
  std::optional<std::string> endpoint;  // the chat model's URL
  std::optional<std::string> safety_identifier;
  Thinking thinking;
  std::uint64_t seconds = 0;  // valid this long from its receipt
};

class Tokens {
 public:
  virtual ~Tokens() = default;
  // For diagnostics; never the token.
  virtual std::string describe() const = 0;
  // May reach the network and take seconds.
  [[nodiscard]] virtual std::expected<Grant, Error> grant() = 0;
};

// An error of a credential source: "{marker}: {text}" as a request error.
[[nodiscard]] Error credential_error(std::string_view text);
// Whether an error text came from a credential source.
bool is_credential_text(std::string_view text);

}  // namespace lumra::cloud::tokens
