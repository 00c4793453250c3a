#pragma once

// How far other applications' sound goes down while dubbed lines are read (the setting
// "dub_level"), and the application's one ducker slot: set at most once, by the start-up
// recovery of levels an earlier run left lowered. The slot is filled by a maker that
// this platform does not have, so it stays empty and nothing here touches audio.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "lumra/base/thread.hpp"
#include "lumra/duck/ducker.hpp"

namespace lumra::duck {

inline constexpr std::string_view kStateFileName = "ducked.json";

// "slight" 0.5, "lower" 0.2, "quiet" 0.1, "almost_silent" 0.03, anything else 0.2;
// compared exactly.
float level_factor(std::string_view dub_level);

class Dub {
 public:
  // Makes the ducker for a state file; this platform has none to make.
  using Maker = std::function<std::shared_ptr<Ducker>(const std::filesystem::path& state_file)>;

  // `settings_file`: where "config.json" is, when that is known.
  explicit Dub(std::optional<std::filesystem::path> settings_file, Maker maker = {});

  // "ducked.json" beside the settings file.
  std::optional<std::filesystem::path> state_file() const;
  // Passes the factor of `dub_level` to the ducker; nothing before the slot was set.
  void set_level(std::string_view dub_level);
  // When "ducked.json" exists, sets the slot on a thread of its own and restores what
  // it records; answers whether that thread was started.
  bool recover();
  // At quit: restores what the ducker still holds lowered.
  void quit();

 private:
  std::shared_ptr<Ducker> slot() const;

  std::optional<std::filesystem::path> settings_file_;
  Maker maker_;
  std::once_flag once_;
  std::atomic<bool> set_{false};
  std::shared_ptr<Ducker> ducker_;  // written once, before `set_`
  base::Crew crew_;                 // last: joined before the ducker goes
};

}  // namespace lumra::duck
