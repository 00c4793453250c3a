#pragma once

// The local model server as the translation thread sees it: a chat backend that can be
// checked, probed, given more time, measured and stopped, and started again through the
// session's starter. The real one wraps the shared llama server; tests use their own.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lumra/cloud/cloud_first.hpp"
#include "lumra/engine/core/events.hpp"
#include "lumra/engine/core/services.hpp"
#include "lumra/engine/orchestrate/error.hpp"
#include "lumra/translate/translator/chat.hpp"

namespace lumra::engine::orchestrate {

namespace tr = lumra::translate::translator;

// What the ready notice reports of a server.
struct ServerFacts {
  std::optional<std::string> device, model, backend;
  std::optional<core::Fallback> fallback;
  // Shown after "translation: not as configured: " when `fallback` is present.
  std::string fallback_text;
  bool operator==(const ServerFacts&) const = default;
};

// A look at a server whose request timed out.
struct ProbeOutcome {
  enum class Kind : std::uint8_t { HealthFailed, Answered, Unclear, NoLoop };
  Kind kind = Kind::Unclear;
  std::string text;  // HealthFailed, NoLoop
};

class Server;

// Starts (or restarts) the session's server, watching the stop flag; a start the flag
// ended fails as stopped.
using Starter =
    std::function<std::expected<std::shared_ptr<Server>, Error>(const core::Flag& stop)>;

class Server : public tr::Chat {
 public:
  // Why the server is not usable.
  [[nodiscard]] virtual std::expected<void, Error> check() = 0;
  virtual ProbeOutcome probe() = 0;
  // Doubles the request time budget up to its cap; false when it could not grow.
  virtual bool allow_more_time() = 0;
  // Tokens per second of the last answer.
  virtual std::optional<float> generation_speed() = 0;
  // The model runs inside the application, not in a server child.
  virtual bool in_process() const = 0;
  virtual ServerFacts facts() const = 0;
  virtual core::SharedStopper stopper() const = 0;
  // Starts this server again; empty when the session's own starter does it.
  virtual Starter restarter() const { return {}; }
};
using ServerBox = std::shared_ptr<Server>;

// The servers and the translator's handle forward the translation library's way.
template <class Base>
using Forwarding = tr::Forwarding<Base>;

// The backend of a translator: the cloud-first chat over the local server. Both can be
// swapped after a restart while the translator keeps its own state; threads that borrow
// the translator keep the pair they started a request with.
class Backend final : public tr::Forwarding<> {
 public:
  // No cloud: every request goes to the server.
  explicit Backend(ServerBox server);
  Backend(ServerBox server, std::shared_ptr<lumra::cloud::CloudFirst> cloud);

  // Read and replaced on the translation thread only.
  const ServerBox& server() const { return server_; }
  std::shared_ptr<lumra::cloud::CloudFirst> cloud() const;
  void replace(ServerBox server, std::shared_ptr<lumra::cloud::CloudFirst> cloud);

 protected:
  // A call keeps the cloud-first chat it started with, whatever a restart swaps in.
  tr::ChatRef inner() override { return std::shared_ptr<tr::Chat>(cloud()); }

 private:
  ServerBox server_;
  mutable std::mutex mutex_;
  std::shared_ptr<lumra::cloud::CloudFirst> cloud_;
};

}  // namespace lumra::engine::orchestrate
