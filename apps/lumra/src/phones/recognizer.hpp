#pragma once

// The phone's speech recogniser as the pages ask about it: the choice in the setting
// `phone_recognizer`, how the on-device model stands, whether its download is wanted, and
// the last self-check. The model service belongs to a phone platform; without one (as
// here) its status reads empty, so the model is "unsupported" and never wanted.

#include <optional>
#include <string>
#include <string_view>

#include "lumra/base/json.hpp"
#include "settings/record.hpp"

namespace lumra::phones::recognizer {

using base::Json;

enum class Mode : std::uint8_t { Auto, Coreml, System, Parakeet, Whisper };

Mode mode_of(std::string_view setting);
std::string_view name_of(Mode mode);

struct ModelStatus {
  std::string state = "unsupported";
  bool capable = false;
  bool ready = false;
  double progress = 0;  // 0 … 1
  std::string reason{};
  bool active = false;  // the running session recognises with the model
};

// Read from the platform's status object; a missing or mistyped key takes its default.
ModelStatus status_from(const Json& platform);
// The platform's status; this build has no model service.
ModelStatus status();

// Whether the on-device model handles the language of this code.
bool model_language(std::string_view code);

Json state_json(const settings::Settings& settings, const ModelStatus& status, bool running);

// Whether the model download is wanted; when it is, one diagnostic line says so.
bool fetch(const settings::Settings& settings, const ModelStatus& status, bool asked);

// The last self-check's result; none until one ran (never on this platform).
std::optional<Json> last_selfcheck();

}  // namespace lumra::phones::recognizer
