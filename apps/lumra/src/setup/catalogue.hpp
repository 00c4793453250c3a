#pragma once

// The model catalogue built into the program: every model, voice, word list and program
// that can be downloaded, where its files lie under the models folder, whether it is in
// place, what it weighs and where each file is fetched from.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/error.hpp"

namespace lumra::setup {

using Path = std::filesystem::path;

enum class Role : std::uint8_t {
  Endpoint,
  Recognizer,
  RecognizerFallback,
  RecognizerCpu,
  RecognizerNemotron,
  RecognizerRuntime,
  Translator,
  Speaker,
  Server,
  VoiceModel,
  Voice,
  OwnVoice,
};

// "endpoint", "recognizer-fallback", ...
std::string_view role_text(Role role);
std::optional<Role> role_from_text(std::string_view text);

struct FileSpec {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hexadecimal characters
  std::string url;
  std::optional<std::string> store;       // path in the model store
  std::optional<std::string> unpacks_to;  // a file that stands for the unpacked archive

  // Whether the file is in place in the component's folder (not hashed).
  bool present(const Path& folder) const;
  // The address the file is fetched from.
  std::string source() const;
};

struct Component {
  std::string id;
  Role role = Role::Endpoint;
  bool optional = false;
  bool phone = false;
  std::string dir;
  std::optional<std::string> build;
  std::optional<std::string> platform;
  std::optional<std::string> language;
  std::optional<std::string> executable;
  bool unpack = false;
  std::string name;
  std::string license;
  std::string license_url;
  std::string credit;
  std::vector<FileSpec> files;

  // The component's main thing: its one file, its program, or its folder.
  Path path(const Path& models) const;
  // The installed path, or nothing when it is not installed.
  std::optional<Path> locate(const Path& models) const;
  std::uint64_t size() const;
  // Room needed while installing: archives count three times.
  std::uint64_t disk_size() const;
  // The page's name for the component's role.
  std::string role_name() const;
};

// Which model-server build this machine runs.
struct ServerChoice {
  struct Gpu {
    std::string name;
    std::optional<std::uint64_t> memory_mb;
    bool operator==(const Gpu&) const = default;
  };
  std::optional<Gpu> gpu;
  std::string build;
  bool operator==(const ServerChoice&) const = default;
};

class Manifest {
 public:
  Manifest() = default;
  explicit Manifest(std::vector<Component> components) : components_(std::move(components)) {}

  // Strict reading: duplicate keys, missing or ill-typed fields, an unknown role or text
  // after the document make it unreadable; unknown keys are ignored.
  [[nodiscard]] static std::expected<Manifest, base::Error> parse(std::string_view text);
  // The built-in catalogue, read on first use.
  static const Manifest& embedded();
  // The built-in document's text.
  static std::string_view embedded_text();

  const std::vector<Component>& components() const { return components_; }

  const Component* get(std::string_view id) const;
  // The first component of the role that is not for phones.
  const Component* role(Role role) const;
  const Component* voice(std::string_view language) const;
  // The server of that build for this platform.
  const Component* server(std::string_view build) const;
  std::vector<const Component*> servers() const;
  const Component* voice_model(bool full) const;
  const Component* fallback_cpu() const;
  const Component* korean_recognizer() const;
  const Component* korean_recognizer_cpu() const;
  // Only when a CPU recogniser runtime is catalogued for this platform.
  const Component* nemotron() const;
  const Component* nemotron_runtime(std::string_view build) const;

 private:
  std::vector<Component> components_;
};

// Where files with a store path are fetched from: an https address, or a folder of the
// user's own.
struct Store {
  std::string base;  // the address or the folder's absolute path, without a final "/"
  bool folder = false;
  bool named = false;  // named by LUMRA_MODEL_STORE rather than built in
  bool operator==(const Store&) const = default;
};

// LUMRA_MODEL_STORE (trimmed, final "/" removed) when set, else the built-in store: an
// https address, or a folder as a "file://" address or a plain path; nothing otherwise.
std::optional<Store> model_store();
// The built-in store's base address.
std::string_view builtin_store();

// Bytes needed to install the components that are not located yet.
std::uint64_t space_needed(const std::vector<const Component*>& components, const Path& models);

// A regular file of that name in the folder or up to `depth` folders below it (sub-folders
// in byte order of their paths; symbolic links to folders are not followed).
std::optional<Path> find_named(const Path& folder, std::string_view name, unsigned depth);

// The server build of this machine; no graphics processor is probed here.
ServerChoice choose_server();

}  // namespace lumra::setup
