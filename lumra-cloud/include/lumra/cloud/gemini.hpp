#pragma once

// The generative-language API with the user's own API key, and the request and
// answer pieces the token-granted client shares with it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lumra/base/clock.hpp"
#include "lumra/base/json.hpp"
#include "lumra/cloud/http.hpp"
#include "lumra/cloud/thinking.hpp"
#include "lumra/translate/translator/chat.hpp"

namespace lumra::cloud {

using translate::translator::Error;
using translate::translator::Message;
using translate::translator::Messages;
using translate::translator::OnPiece;

inline constexpr std::string_view kGenerativeLanguageBase =
    "https://generativelanguage.googleapis.com";
inline constexpr std::string_view kGenerate = "generateContent";
inline constexpr std::string_view kStreamGenerate = "streamGenerateContent?alt=sse";

struct CloudConfig {
  std::string api_key;
  std::string base_url{kGenerativeLanguageBase};  // scheme and host, no trailing "/"
  std::string model = "gemini-flash-lite-latest";
  std::optional<std::string> stronger_model = "gemini-flash-latest";
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds response_timeout{8000};
  std::chrono::milliseconds total_timeout{15000};
  // Certificates trusted instead of the system's (PEM); empty for the system's.
  std::string ca_pem;
  // Measures the pause before a retry.
  const base::Clock* clock = &base::real_clock();

  static CloudConfig with_key(std::string api_key);
};

// The JSON body of a request: compact, keys in ascending order.
std::string request_body_with(bool thinking, std::uint32_t budget, Messages messages,
                              std::uint32_t max_tokens);

// The joined texts of the first candidate's parts; empty when anything is missing.
std::string text_of(const base::Json& answer);

// Reads a "streamGenerateContent?alt=sse" answer, handing each piece on as its line
// arrives; the whole text, trimmed.
[[nodiscard]] std::expected<std::string, Error> read_stream(http::Answer& answer,
                                                            const OnPiece& on_piece);

// Statuses that get one more try after a pause.
bool is_busy_status(unsigned status);
inline constexpr std::chrono::milliseconds kRetryPause{800};

// Copies share the settings' agent and its connections.
class Cloud {
 public:
  // Fails with the server error "no API key" when the key is blank.
  [[nodiscard]] static std::expected<Cloud, Error> create(CloudConfig config);

  const CloudConfig& config() const { return config_; }

  // The answer with status 200, or the request's error.
  [[nodiscard]] std::expected<http::Answer, Error> post(std::string_view model,
                                                        std::string_view verb, Messages messages,
                                                        std::uint32_t max_tokens) const;
  // The answer's text, trimmed.
  [[nodiscard]] std::expected<std::string, Error> complete(std::string_view model,
                                                           Messages messages,
                                                           std::uint32_t max_tokens) const;

 private:
  Cloud(CloudConfig config, http::Agent agent)
      : config_(std::move(config)), agent_(std::move(agent)) {}
  CloudConfig config_;
  http::Agent agent_;
};

}  // namespace lumra::cloud
