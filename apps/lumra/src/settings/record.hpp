#pragma once

// The user's settings: one flat record of typed keys with their defaults, plus every
// key it does not know, kept unchanged. Read strictly by type, never by range: each
// reader of a key treats a value it does not know as its default choice.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/json.hpp"
#include "settings/error.hpp"

namespace lumra::settings {

using Json = base::Json;
using OrderedJson = base::OrderedJson;

// A window's remembered place; negative x and y are screens left of or above the main one.
struct Geometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Geometry&) const = default;
};

// The user's consent to a copy of their own voice.
struct VoiceConsent {
  std::uint32_t version = 0;
  std::string agreed_at;
  bool operator==(const VoiceConsent&) const = default;
};

namespace kind {
using Bool = bool;
using Text = std::string;
using U32 = std::uint32_t;
using U64 = std::uint64_t;
using F64 = double;
using Texts = std::vector<std::string>;
using TextMap = std::map<std::string, std::string>;
using GeometryMap = std::map<std::string, Geometry>;
using OptGeometry = std::optional<Geometry>;
using OptConsent = std::optional<VoiceConsent>;
using OptBool = std::optional<bool>;
}  // namespace kind

// Which writer: the file and the pages never see the cloud API key; a merge does.
enum class Form : std::uint8_t { File, Pages, Merge };

inline constexpr std::string_view kApiKey = "cloud_api_key";

struct Settings {
#define LUMRA_SETTINGS_KEY(k, name, ...) kind::k name = __VA_ARGS__;
#include "settings/keys.inc"
#undef LUMRA_SETTINGS_KEY
  // Keys of a read object that are none of the above, with their values as read.
  std::map<std::string, Json> unknown_keys;

  bool operator==(const Settings&) const;

  // The record as one object in declaration order, unknown keys after in byte order.
  OrderedJson to_ordered(Form form) const;
  // The same as a document value (members in byte order of their keys).
  Json to_json(Form form = Form::Merge) const;
  // Pretty text: two-space indent, no final line break.
  std::string to_text(Form form) const;

  // Strict reading; the error is the reader's message, without the key it stood under.
  [[nodiscard]] static std::expected<Settings, Error> from_json(const Json& value);
};

// The 136 keys in declaration order.
std::span<const std::string_view> keys();
bool is_key(std::string_view key);

// The quick phrases tidied: at most six, white space collapsed and trimmed, each at most
// 120 characters, empty phrases at the end dropped.
void tidy_phrases(std::vector<std::string>& phrases);

}  // namespace lumra::settings
