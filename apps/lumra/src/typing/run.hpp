#pragma once

// The selection tool's runs on the device: the translation model is joined once and kept
// between runs, so that a tab switch or an edit does not load it again, and let go three
// minutes after the latest run.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lumra/base/clock.hpp"
#include "lumra/base/thread.hpp"
#include "lumra/engine/core/config.hpp"
#include "lumra/llama/hub.hpp"
#include "typing/work.hpp"

namespace lumra::typing {

using ChatPtr = std::shared_ptr<tr::Chat>;

class Runs {
 public:
  class Surroundings {
   public:
    virtual ~Surroundings() = default;
    // The run's configuration: the user's pair, model, glossaries and packs, under the
    // policy, without cloud services; "models-missing" when the models are not there.
    virtual std::expected<engine::core::EngineConfig, Error> config() = 0;
    // A live session holds a model now.
    virtual bool session_exists() = 0;
    // "no-room: …" when the model does not fit beside what is resident.
    virtual std::expected<void, Error> room(const engine::core::EngineConfig& config) = 0;
    // The window is told that the model is being made ready.
    virtual void loading() = 0;
    // Joins (or starts) the shared server of the configuration; tests give a fake chat.
    virtual std::expected<ChatPtr, Error> join(const llama::ServerConfig& config,
                                               const std::atomic<bool>& stop);
    virtual bool running(const llama::ServerConfig& config);
    virtual const base::Clock& clock() { return base::real_clock(); }
    // How long the model is kept after the latest run.
    virtual std::chrono::seconds keep() { return std::chrono::seconds{180}; }
  };

  explicit Runs(std::shared_ptr<Surroundings> around) : around_(std::move(around)) {}

  // Blocking; errors are the page's codes or the translation error's text.
  [[nodiscard]] std::expected<Done, Error> run(bool polish, std::string_view text,
                                               std::optional<tr::Tone> tone);
  // Whether a model is kept now.
  bool holds_model();

 private:
  void release_when_idle(std::uint64_t generation);

  struct Loaded {
    llama::ServerConfig config;
    ChatPtr chat;
  };
  std::shared_ptr<Surroundings> around_;
  std::mutex loaded_mu_;  // guards loaded_
  std::optional<Loaded> loaded_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> join_stop_{false};
  base::Crew crew_;
};

}  // namespace lumra::typing
