#pragma once

// What the setup back end needs of the running application: its settings, its events to
// the windows, its folders and its windows. The application state implements it; tests
// give their own.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "lumra/base/error.hpp"
#include "lumra/base/json.hpp"
#include "settings/record.hpp"

namespace lumra::setup {

using Error = base::Error;
using Json = base::Json;

class App {
 public:
  virtual ~App() = default;

  // A copy of the current settings.
  virtual settings::Settings settings() const = 0;
  // Merges a partial settings object (the administrator's locked keys dropped), saves it
  // and tells every window; the error text when that fails.
  [[nodiscard]] virtual std::expected<void, Error> apply_settings(const Json& patch) = 0;
  // A named event to every window; failures to deliver are ignored.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // The application's data folder, when it can be resolved.
  virtual std::optional<std::filesystem::path> data_dir() const = 0;

  virtual bool window_exists(std::string_view label) const = 0;
  // Creates the window of that label when missing, then shows and focuses it.
  [[nodiscard]] virtual std::expected<void, Error> open_window(std::string_view label) = 0;
  // Shows the window the user works in (captions or room).
  [[nodiscard]] virtual std::expected<void, Error> open_main() = 0;
  virtual void close_window(std::string_view label) = 0;
  // Setup is done: the phone recogniser is fetched for phone sharing.
  virtual void fetch_phone_recognizer(const settings::Settings& settings) = 0;
};

// The text of a lock left broken by a holder that failed.
inline constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

}  // namespace lumra::setup
