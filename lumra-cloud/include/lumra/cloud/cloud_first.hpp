#pragma once

// The chat backend behind every live translation: requests that may leave the device
// try a cloud model first and fall back to the local model server. Cloud failures
// never reach the caller; they are recorded for the session's health watcher.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lumra/base/clock.hpp"
#include "lumra/base/poisonable.hpp"
#include "lumra/cloud/gemini.hpp"
#include "lumra/cloud/routes.hpp"
#include "lumra/cloud/vertex.hpp"
#include "lumra/translate/translator/chat.hpp"

namespace lumra::cloud {

using translate::translator::Answer;
using translate::translator::Chat;
using translate::translator::MaybeAnswer;
using translate::translator::Until;

// The cloud chat client of a backend: token-granted or with the user's API key.
class Remote {
 public:
  explicit Remote(vertex::Vertex v) : client_(std::move(v)) {}
  explicit Remote(Cloud c) : client_(std::move(c)) {}

  [[nodiscard]] Answer chat(Messages messages, std::uint32_t max_tokens);
  [[nodiscard]] Answer chat_streaming(Messages messages, std::uint32_t max_tokens,
                                      const OnPiece& on_piece);
  vertex::Vertex* vertex() { return std::get_if<vertex::Vertex>(&client_); }
  const vertex::Vertex* vertex() const { return std::get_if<vertex::Vertex>(&client_); }
  // The client with the user's API key, when it is that one.
  const Cloud* api_key() const { return std::get_if<Cloud>(&client_); }

 private:
  std::variant<vertex::Vertex, Cloud> client_;
};

struct Failure {
  std::string message;  // the error's display text
  base::Duration took;  // from the start of the cloud call to its failure
  // "http-{n}", "token-http-{n}", "token", "timeout", "closed" or "network".
  std::string kind() const;
};

enum class LastAnswer : std::uint8_t { Device = 0, Cloud = 1, FellBack = 2 };

// Drafts and the device-only operations go straight to the server.
class CloudFirst final : public translate::translator::Forwarding<> {
 public:
  static constexpr std::size_t kKeptFailures = 64;

  // `routes` comes only with the token-granted client.
  CloudFirst(std::optional<Remote> remote, std::shared_ptr<Chat> server,
             std::optional<routes::RouteTable> routes = std::nullopt,
             const base::Clock& clock = base::real_clock());

  [[nodiscard]] Answer chat(Messages messages, std::uint32_t max_tokens) override;
  // Never asked of this backend; streams from the cloud first like chat_streaming_for.
  [[nodiscard]] Answer chat_streaming(Messages messages, std::uint32_t max_tokens,
                                      const OnPiece& on_piece) override;
  [[nodiscard]] Answer chat_for(std::string_view pair, Messages messages,
                                std::uint32_t max_tokens) override;
  [[nodiscard]] Answer chat_streaming_for(std::string_view pair, Messages messages,
                                          std::uint32_t max_tokens,
                                          const OnPiece& on_piece) override;
  bool keeps_on_device(std::string_view pair) override;
  [[nodiscard]] Answer chat_on_device(Messages messages, std::uint32_t max_tokens) override;
  [[nodiscard]] MaybeAnswer chat_remote(Messages messages, std::uint32_t max_tokens) override;

  // Every failure recorded so far; the list is empty afterwards.
  std::vector<Failure> take_failures();
  void fell_back(const Error& error, base::Instant started);

  const std::optional<Remote>& remote() const { return remote_; }
  const std::shared_ptr<Chat>& server() const { return server_; }
  const std::optional<routes::RouteTable>& routes() const { return routes_; }
  std::uint32_t in_a_row() const { return in_a_row_.load(std::memory_order_relaxed); }
  LastAnswer last() const { return last_.load(std::memory_order_relaxed); }

 protected:
  translate::translator::ChatRef inner() override { return *server_; }

 private:
  bool kept_here(std::string_view pair) const;

  std::optional<Remote> remote_;
  std::shared_ptr<Chat> server_;
  std::optional<routes::RouteTable> routes_;
  const base::Clock* clock_;
  base::Poisonable<std::vector<Failure>> failures_;
  std::atomic<std::uint32_t> in_a_row_{0};
  std::atomic<LastAnswer> last_{LastAnswer::Device};
};

}  // namespace lumra::cloud
