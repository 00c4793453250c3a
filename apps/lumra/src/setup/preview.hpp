#pragma once

// Preview mode: the whole application shown with scripted sessions, without audio and
// without models. The switches come from the environment, read on every call.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumra/base/json.hpp"
#include "settings/record.hpp"

namespace lumra::setup::preview {

// LUMRA_PREVIEW set to anything but empty, "0" or "false" (any case), trimmed.
bool enabled();

enum class Theme : std::uint8_t { Light, Dark };
// LUMRA_PREVIEW_THEME, exactly "light" or "dark", while preview mode is on.
std::optional<Theme> theme();

// The windows LUMRA_PREVIEW_WINDOWS names, in order and with repeats, of "settings",
// "setup", "start", "saved", "ended" and "speak".
std::vector<std::string> windows();

// LUMRA_PREVIEW_DOWNLOAD_SECS: whole seconds from 1 to 3600.
std::optional<std::uint32_t> download_secs();

using Json = base::Json;

// One step of a script: an engine event object as the engine host sends it, and the wait
// before it is played.
struct Step {
  Json event;
  std::uint64_t delay_ms = 0;
  bool operator==(const Step&) const = default;
};

// Steps in playing order. Every line id inside is the base plus the line's number.
class Script {
 public:
  explicit Script(std::uint64_t base = 0) : base_(base) {}
  std::uint64_t base() const { return base_; }
  const std::vector<Step>& steps() const { return steps_; }

  // A line record with its defaults: "en" → "ko", latency 0.6, translated on the device.
  static Json plain(std::uint64_t base, std::uint64_t n, std::string_view source,
                    std::string_view target, std::optional<std::uint32_t> speaker);
  // Appends a line record, with the numbers of its translation that are checked.
  void line(std::uint64_t delay, Json record);
  // A draft of speaker 1 with its last word masked.
  void draft(std::uint64_t delay, std::uint64_t n, std::string_view source,
             std::string_view target);
  void partial(std::uint64_t delay, std::uint64_t n, std::string_view source, std::string_view tail,
               std::optional<std::uint32_t> speaker);
  void notice(std::uint64_t delay, Json notice);
  // Any other event object, as it stands.
  void push(std::uint64_t delay, Json event);
  // The last step's event, for a script that changes what a builder made.
  Json& back() { return steps_.back().event; }

 private:
  std::uint64_t base_;
  std::vector<Step> steps_;
};

// The script of a live run: the same-language captions when the captions are in the
// spoken language outside a talk, else the meeting with translation and its trouble.
Script script_for(const settings::Settings& s, std::uint64_t base);
// Appends the sequence of trouble that follows the meeting.
void trouble(Script& script);
// My speech and speak-to-type: Korean speech in English, ids from 1.
Script my_speech_script();

// The prepared answer to a question: "no-lines", "found" (line 4 of the run, or the last
// line shown before it) or "not-said".
Json answer(std::uint64_t id, std::string_view question, bool shown, std::uint64_t last_line);
Json recall(bool shown, std::uint64_t last_line);
Json reply(std::string_view text);
// The sample notes of the end card, with line ids 1 and 2.
Json ended_notes();
// A copy of the played steps' first notes when their summary ends at or before the last
// line shown.
std::optional<Json> final_notes(const std::vector<Step>& played, std::uint64_t last_line);

}  // namespace lumra::setup::preview
