#pragma once

// Every engine event as one JSON object: "kind" first in meaning, keys sorted when
// written, every listed key present (null for a value the event lacks), non-finite
// numbers as null. Pages, phones, saved notes and the trace read these objects, so
// their form is a file format. All functions are pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/json.hpp"
#include "lumra/engine/core/events.hpp"
#include "settings/record.hpp"

namespace lumra::host {

using Json = base::Json;

Json to_json(const engine::core::Event& event);

// {"source": code, "target": code}
Json lang(std::string_view source, std::string_view target);
// The pair the settings select now: {"source", "target", "as_heard"}.
Json pair_json(const settings::Settings& settings);
// The "notes" object, without "final".
Json notes_json(const engine::core::Notes& notes);
// {"kind": "state", "state": "permission", "source": "system"|"mic", "denied", "phone": false}
Json permission_json(bool system_sound, bool denied);
// The listening state of a session held through the phone connection.
Json held_json();
// Puts "recognizer" into a failed state object when a name is given.
void name_recognizer(const std::optional<std::string>& name, Json& object);

// A number, or null when it is not finite.
Json number(double value);
// {"kind": "notice", "notice": code}
Json notice(std::string_view code);
// {"kind": "state", "state": "failed", "code": code, "error": error}
Json failed_json(std::string_view code, std::string_view error);

// Reads of an object's members that never throw.
bool is_kind(const Json& object, std::string_view kind);
std::optional<std::string> text_at(const Json& object, std::string_view key);
// A non-negative integer (never a float), and such a member.
std::optional<std::uint64_t> as_id(const Json& value);
std::optional<std::uint64_t> id_at(const Json& object, std::string_view key);

}  // namespace lumra::host
