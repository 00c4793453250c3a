#pragma once

// The selection tool's runs on the device: the translation model is joined once and kept
// between runs, so that a tab switch or an edit does not load it again, and let go three
// minutes after the latest run.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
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
  struct Wiring {
    // The run's configuration: the user's pair, model, glossaries and packs, under the
    // policy, without cloud services; "models-missing" when the models are not there.
    std::function<std::expected<engine::core::EngineConfig, Error>()> config;
    // A live session holds a model now.
    std::function<bool()> session_exists;
    // "no-room: …" when the model does not fit beside what is resident.
    std::function<std::expected<void, Error>(const engine::core::EngineConfig&)> room;
    // The window is told that the model is being made ready.
    std::function<void()> loading;
    // Joins (or starts) the shared server of the configuration; tests give a fake chat.
    std::function<std::expected<ChatPtr, Error>(const llama::ServerConfig&,
                                                const std::atomic<bool>& stop)>
        join;
    std::function<bool(const llama::ServerConfig&)> running;
    const base::Clock* clock = &base::real_clock();
    std::chrono::seconds keep{180};
  };

  explicit Runs(Wiring wiring);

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
  Wiring w_;
  std::mutex loaded_mu_;  // guards loaded_
  std::optional<Loaded> loaded_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> join_stop_{false};
  base::Crew crew_;
};

}  // namespace lumra::typing
