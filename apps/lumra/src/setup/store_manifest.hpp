#pragma once

// The manifest a model store of the user's own carries at its root, "manifest.json": for
// each catalogue file, by its store path, its size and SHA-256, and where the store keeps
// it when that is not its store path. Its values stand in for the catalogue's, whose
// sizes and digests are only those of files the built-in store does not publish yet.
//
//   {"files": {"parakeet-v3/vocab.txt": {"size": 93939, "sha256": "…",
//                                        "path": "parakeet-tdt-0.6b-v3/vocab.txt"}}}

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/error.hpp"
#include "setup/catalogue.hpp"

namespace lumra::setup {

inline constexpr std::string_view kStoreManifest = "manifest.json";
// Far more than a manifest of every catalogue file needs.
inline constexpr std::size_t kLargestStoreManifest = 4u << 20;

struct StoreFile {
  std::uint64_t size = 0;
  std::string sha256;               // 64 lowercase hexadecimal characters
  std::optional<std::string> path;  // inside the store; its store path when absent
  bool operator==(const StoreFile&) const = default;
};

// By store path.
using StoreFiles = std::map<std::string, StoreFile>;

// Strict: duplicate keys, text after the document, a missing or ill-typed value, a digest
// that is not 64 lowercase hexadecimal characters and a path that is not a plain relative
// one inside the store (absolute, "..", empty parts, a backslash) refuse it. Other keys
// are ignored.
[[nodiscard]] std::expected<StoreFiles, base::Error> parse_store_manifest(std::string_view text);

struct StoreFailure {
  base::Error error;
  bool network = false;  // the store could not be reached, rather than read
};

// The store's manifest; nothing when it has none. `ca_pem` is trusted instead of the
// system's certificates when it is not empty.
[[nodiscard]] std::expected<std::optional<StoreFiles>, StoreFailure> read_store_manifest(
    const Store& store, const std::string& ca_pem = {});

// The catalogue with the manifest's sizes and digests, and the manifest's places as store
// paths.
Manifest stocked(const Manifest& catalogue, const StoreFiles& files);

// The names of the files of `components` that the store cannot give: those its manifest
// does not list, and in a folder those not there at the size it names. Components that
// are in place in `models` need nothing.
std::vector<std::string> lacking(const std::vector<const Component*>& components,
                                 const Path& models, const Store& store, const StoreFiles& files);

}  // namespace lumra::setup
