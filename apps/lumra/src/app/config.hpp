#pragma once

// What the application is before its first window opens: its identity, the table of its
// twelve windows, the content security policy every page runs under, which windows may
// use the web-view layer's own operations, and the update feed. One document carried in
// the program holds it; `build_config` reads it once, at start-up, on a thread of its own.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/error.hpp"
#include "lumra/platform/webview/app.hpp"

namespace lumra::app {

using Error = base::Error;

inline constexpr std::string_view kProductName = "Lumra";
// The policy every page of the program runs under, before the script digests.
inline constexpr std::string_view kPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src "
    "'self'";

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string text;  // "0.1.6"
};

// A material behind a window's page (the macOS material number). X11 has nothing of
// the kind: it is kept as the window's look and has no effect on the screen.
struct Effect {
  int material = 0;
  std::optional<int> state;
  std::optional<double> radius;
  std::optional<std::array<std::uint8_t, 4>> color;
  bool operator==(const Effect&) const = default;
};

// One window of the table. `spec` holds what the web-view layer builds the window from;
// the rest is what the layer has no use for on this platform but the window code reads.
struct WindowEntry {
  platform::webview::WindowSpec spec;
  std::vector<Effect> effects;
  bool background_throttling = false;  // the page slows down while hidden or covered
  // Alike in every entry.
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_below = false;
  bool all_workspaces = false;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
};

struct Grant {
  std::vector<std::string> windows;      // labels, matched exactly
  std::vector<std::string> permissions;  // "plugin:window|close", ...
};

struct Security {
  std::string policy;            // kPolicy
  std::string policy_additions;  // directives added after the script digests
  std::vector<std::string> script_hashes;
  bool freeze_prototype = false;
  bool asset_protocol = false;
  std::vector<std::string> asset_scope;
  Grant grant;
  std::vector<std::string> opener_scope;  // "https://*", ...
};

struct Updater {
  std::vector<std::string> endpoints;  // with "{{current_version}}" in place of the version
  std::string pubkey;                  // Base64 of a minisign public key file
  std::string windows_install_mode;
};

struct AppConfig {
  std::string product_name;
  Version version;
  std::string identifier;
  std::vector<std::string> icons;
  bool private_api = false;
  bool global_interface = false;
  std::vector<WindowEntry> windows;
  Security security;
  Updater updater;

  const WindowEntry* window(std::string_view label) const;
  // The policy text sent with every page: the policy, each script's digest, then the
  // additions ("default-src 'self'; … script-src 'self' 'sha256-…' …; form-action 'none'; …").
  std::string content_security_policy() const;
  // The update address for this version.
  std::vector<std::string> update_endpoints() const;
};

// The configuration from the document carried in the program and the packed pages'
// script digests. Fails with what is wrong in the document.
[[nodiscard]] std::expected<AppConfig, Error> build_config();
// The same from a document given as text (tests).
[[nodiscard]] std::expected<AppConfig, Error> build_config(
    std::string_view document, std::span<const std::string_view> hashes);

// Whether `base64` is a minisign public key file: a comment line, then a line of the
// Base64 of 42 bytes ("Ed", an 8-byte key id, a 32-byte Ed25519 key).
bool minisign_public_key(std::string_view base64);

// The configuration document the program carries.
std::string_view carried_document();

// "0.1.6" read as major, minor and patch; nothing for anything else.
std::optional<Version> parse_version(std::string_view text);

// The default window icon: 32 x 32 pixels of red, green, blue and alpha.
std::span<const std::uint8_t> default_window_icon();

}  // namespace lumra::app
