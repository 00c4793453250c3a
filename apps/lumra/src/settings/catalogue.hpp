#pragma once

// The model components the settings look for in the models folder: the turn model and the
// stock voices' model where setup installs them, and the Nemotron recogniser with its server.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumra::settings {

struct Component {
  std::string id;
  std::string role;  // "endpoint", "recognizer-nemotron", "voice-model", ...
  std::string dir;   // the folder's name under the models folder
  std::vector<std::string> files;
  bool phone = false;
};

// In lookup order.
std::span<const Component> catalogue();

// The installed folder under `models_dir` when every file of the component is there.
std::optional<std::filesystem::path> locate(const Component& c,
                                            const std::filesystem::path& models_dir);

const Component* catalogue_get(std::string_view id, std::span<const Component> in = catalogue());
// The first component of the role that is not for phones.
const Component* catalogue_role(std::string_view role, std::span<const Component> in = catalogue());

}  // namespace lumra::settings
