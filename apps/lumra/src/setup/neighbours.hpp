#pragma once

// What the setup needs of other subsystems (reading aloud's devices and voices, the
// preview's jargon terms), the microphone authorisation (no Linux counterpart) and the
// machine's warnings. Each can be replaced.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lumra/base/error.hpp"
#include "lumra/base/json.hpp"
#include "lumra/translate/terms/jargon.hpp"
#include "settings/record.hpp"

namespace lumra::setup {

struct Voice {
  std::string id;
  std::string name;
  bool system = false;                // a voice of the operating system
  std::optional<std::string> gender;  // "female", "male" or none
  bool operator==(const Voice&) const = default;
};

enum class MicAuthorization : std::uint8_t { Authorized, NotDetermined, Denied, Restricted };

struct Neighbours {
  std::function<std::optional<std::string>()> default_output;
  std::function<std::expected<std::vector<std::string>, base::Error>()> output_devices;
  // The voices that can read the language; stock voices only with their folder.
  std::function<std::vector<Voice>(const std::string& language,
                                   const std::optional<std::filesystem::path>& stock_folder)>
      voice_list;
  std::function<MicAuthorization()> mic_authorization;
  // The machine's warnings (their JSON objects) for the volume of the models folder.
  std::function<base::Json(const std::filesystem::path& models)> system_warnings;
  // The term meanings of the packs preview mode uses.
  std::function<std::vector<translate::terms::jargon::Term>()> preview_jargon;
};

// The ones in force; tests replace them with `set_neighbours` and restore with nullptr.
const Neighbours& neighbours();
void set_neighbours(const Neighbours* replacement);
Neighbours standard_neighbours();

}  // namespace lumra::setup
