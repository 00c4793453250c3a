#pragma once

// Signatures in minisign's form (Ed25519, the file itself or its BLAKE2b-512 hash), with
// the trusted comment that names the signed version.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/error.hpp"

namespace lumra::os::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 64> sig{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global{};
};

// The key file's text (an untrusted comment line and the key line), or the key line alone.
[[nodiscard]] std::expected<PublicKey, Error> parse_public_key(std::string_view text);
[[nodiscard]] std::expected<Signature, Error> parse_signature(std::string_view text);
// Standard base64 with padding.
std::optional<std::string> decode_base64(std::string_view text);

// Checks the file against the signature and the signature's trusted comment.
[[nodiscard]] std::expected<void, Error> verify_file(const PublicKey& key, const Signature& sig,
                                                     const std::filesystem::path& file);
// The "version:" the trusted comment names, if any.
std::optional<std::string> signed_version(const Signature& sig);

}  // namespace lumra::os::minisign
