#pragma once

// What the pages get when they read the settings (the record with facts about this build,
// this machine and this moment) and when they save a partial record.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "settings/apply.hpp"

namespace lumra::settings {

// The facts `get_settings` takes from outside the record.
struct Facts {
  bool listening = false;        // a run is present, not ended and not failed
  Json screens = Json::array();  // the displays, primary first
  std::filesystem::path path;    // the settings file
  bool gpu_recognition = false;
  std::string server_build;                 // the translation server build chosen for this machine
  std::optional<std::string> error;         // why the file could not be read at start-up
  bool updates = false;                     // self-update is set up for this build
  Json policy = Json::object();             // the administrator's policy as the pages see it
  Policy switches;                          // its cloud switches, for the advice
  bool usage_offered = false;               // the online service has an address
  std::string camera_support = "missing";   // "ready", "not-set-up" or "missing"
  std::optional<std::string> system_theme;  // "dark" or "light"
  std::filesystem::path models_dir;
  std::string platform = "linux";
  bool app_capture = true;  // one application's sound can be captured
  std::string version;
};

// The 40 members of the answer, for this record and these facts.
Json get_settings(const Settings& s, const Facts& f);

// Whether the record translates with a local server that runs on the CPU while this
// machine would have a faster build.
bool cpu_translation_build(const Settings& s, const std::string& chosen_build);

// The meeting pairs offered, in their order.
Json meeting_pairs();

// The "save_settings" command: the locked keys dropped without a word, the rest applied,
// a contributor id made when improvement is turned on without one; answers the record and
// whether the change restarts the running session.
[[nodiscard]] std::expected<Json, Error> save_settings(
    Writer& writer, const Json& patch,
    const std::function<std::expected<std::string, Error>()>& contributor_id);

}  // namespace lumra::settings
