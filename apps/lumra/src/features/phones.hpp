#pragma once

// Phone sharing (captions served to phones, with the final lines kept for phones that
// missed them) and the phone's link to a computer. The commands and the engine host's
// runs call the same object. Every member may be called from any thread and must not
// block the window thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/engine/core/engine.hpp"
#include "settings/record.hpp"

namespace lumra::features {

using Json = base::Json;
using Settings = settings::Settings;

class Phones {
 public:
  virtual ~Phones() = default;

  // --- the commands
  // The refusal is the page's text.
  virtual std::expected<Json, std::string> start(const Json& labels) = 0;
  // `phones_stop` and the nearby stop-all: stops and tells the windows.
  virtual void stop_and_announce() = 0;
  // Quitting: stops without a word.
  virtual void stop() = 0;
  virtual Json status() = 0;
  virtual bool remove(std::uint32_t number) = 0;
  virtual std::expected<bool, std::string> copy_app_link(bool by_address) = 0;
  virtual Json missed_lines(std::optional<std::uint64_t> had) = 0;
  virtual Json connection_status() = 0;
  virtual std::expected<void, std::string> connect(std::string link) = 0;
  virtual void disconnect() = 0;
  // The window shell stops listening: leaves the computer, the own session left as it is.
  virtual void leave_for_stop() = 0;
  virtual void recognizer_fetch(const Settings& settings, bool asked) = 0;
  virtual Json selfcheck_last() = 0;
  virtual void set_theme(const std::string& theme) = 0;
  virtual void set_on_server(bool cloud) = 0;
  // The extra languages the phones read, for the engine's audience.
  virtual std::vector<engine::core::PairPack> packs() = 0;
  // After start-up: renews the trusted local-network name now and then, until quitting.
  virtual void keep_renewing() = 0;

  // --- the engine host's runs
  // Every event of a run, in order; may add "device" (the phone that spoke). `heard` is
  // the fed audio the run's session listens to: null for any other input and the preview.
  virtual void feed_event(Json& object, bool mask, const engine::listen::FeedQueue* heard) = 0;
  // A new run begins: its line ids start again.
  virtual void run_started() = 0;
  virtual void add_to_config(engine::core::EngineConfig& config,
                             const std::optional<std::filesystem::path>& whisper_dir) = 0;
  // A new run of missed lines; answers its number.
  virtual std::uint64_t missed_begin() = 0;
  // Stamps a line event with its run ("run") and keeps a copy.
  virtual void missed_record(std::uint64_t run, Json& object) = 0;
};

}  // namespace lumra::features
